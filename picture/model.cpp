/*
 * Runs the editor's own file routines on a modelled machine whose drive is a small directory in
 * memory. Model::start must succeed before anything else: it builds the machine, gives it the
 * directory and runs the program's start-up, which assigns the planes. After that, get and put
 * copy a document out of and into the machine's planes and palette. Loading places bytes in the
 * directory for the editor to read; saving and exporting let the editor write there and then copy
 * the result out. The editor's calls take no machine argument, so they depend on the scope that
 * start sets up.
 */
#include "picture/model.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "machine/host_files.h"
#include "machine/machine.h"

namespace picture {

// The model's DOS directory: a few regular files by name, kept in memory. An open file is the
// file itself, as on a disk: a rename or a removal while it is open leaves it readable and
// writable through the handle (a removed one goes at its close). The editor's file code uses at
// most a picture, a bitmap and their two copies each.
class PrivateFiles final : public pc98::HostFiles {
  public:
    // Replaces the file of that name or takes a free slot; false means every slot is taken. A
    // replaced file gets a new inode but keeps its count of open handles.
    bool put(const std::string& name, const std::vector<uint8_t>& bytes) {
        File* f = named(name);
        if (f == nullptr) {
            f = free_slot();
        }
        if (f == nullptr) {
            return false;
        }
        f->name = name;
        f->bytes = bytes;
        f->inode = ++inodes_;
        return true;
    }
    // The pointer leads into the slot itself, so it must be used before the file is next changed
    // or removed.
    const std::vector<uint8_t>* get(const std::string& name) {
        const File* f = named(name);
        return f == nullptr ? nullptr : &f->bytes;
    }

    int list(std::vector<std::string>& names) override {
        names.clear();
        for (const File& f : files_) {
            if (!f.name.empty()) {
                names.push_back(f.name);
            }
        }
        return 0;
    }
    int stat(const std::string& name, bool, pc98::HostEntry& out) override {
        const File* f = named(name);
        if (f == nullptr) {
            return -ENOENT;
        }
        out = entry(*f);
        return 0;
    }
    // The handle is the slot's number, so two opens of one file give the same handle and the count
    // tells when the last is closed. No position is kept: reads and writes bring their own offset.
    int open(const std::string& name, bool, bool, int& file, pc98::HostEntry& opened) override {
        File* f = named(name);
        if (f == nullptr) {
            return -ENOENT;
        }
        opened = entry(*f);
        ++f->opened;
        file = static_cast<int>(f - files_);
        return 0;
    }
    // A name already present is refused, not emptied. The new file starts with one handle open,
    // the one returned here.
    int create(const std::string& name, int& file) override {
        if (named(name) != nullptr) {
            return -EEXIST;
        }
        File* f = free_slot();
        if (f == nullptr) {
            return -ENFILE;
        }
        *f = File{name, {}, ++inodes_, 1};
        file = static_cast<int>(f - files_);
        return 0;
    }
    // Reading at or past the end succeeds with done at 0, and a read across it is cut short: 64
    // bytes asked at 80 of a 100-byte file give 20.
    int read(int file, uint8_t* buffer, uint32_t count, uint64_t at, uint32_t& done) override {
        done = 0;
        const File* f = opened(file);
        if (f == nullptr) {
            return -EBADF;
        }
        if (at < f->bytes.size()) {
            done = static_cast<uint32_t>(std::min<uint64_t>(count, f->bytes.size() - at));
            std::memcpy(buffer, f->bytes.data() + static_cast<size_t>(at), done);
        }
        return 0;
    }
    int write(int file, const uint8_t* buffer, uint32_t count, uint64_t at,
              uint32_t& done) override {
        done = 0;
        File* f = opened(file);
        if (f == nullptr) {
            return -EBADF;
        }
        if (at + count > kMostBytes) {
            return -ENOSPC; // far more than any file the program writes: a runaway write
        }
        if (count > 0) {
            const auto end = static_cast<size_t>(at + count);
            // Writing inside the file keeps its tail; writing past the end fills the gap with
            // zeros. Four bytes at offset 10 of a 6-byte file make it 14 long, with 6 to 9 zero.
            f->bytes.resize(std::max(f->bytes.size(), end));
            std::memcpy(f->bytes.data() + static_cast<size_t>(at), buffer, count);
        }
        done = count;
        return 0;
    }
    int size(int file, uint64_t& bytes) override {
        const File* f = opened(file);
        if (f == nullptr) {
            return -EBADF;
        }
        bytes = f->bytes.size();
        return 0;
    }
    int truncate(int file, uint64_t bytes) override {
        File* f = opened(file);
        if (f == nullptr) {
            return -EBADF;
        }
        if (bytes > kMostBytes) {
            return -ENOSPC;
        }
        // A size beyond the present one lengthens the file with zeros.
        f->bytes.resize(static_cast<size_t>(bytes));
        return 0;
    }
    // Memory has nothing to flush, so just the handle is checked.
    int sync(int file) override { return opened(file) == nullptr ? -EBADF : 0; }
    int close(int file) override {
        File* f = opened(file);
        if (f == nullptr) {
            return -EBADF;
        }
        // The last close of a removed file is what frees its slot.
        if (--f->opened == 0 && f->name.empty()) {
            *f = File{};
        }
        return 0;
    }
    int rename(const std::string& from, const std::string& to) override {
        File* f = named(from);
        if (f == nullptr) {
            return -ENOENT;
        }
        // This also refuses renaming a file to its own name.
        if (named(to) != nullptr) {
            return -EEXIST;
        }
        f->name = to;
        return 0;
    }
    int remove(const std::string& name) override {
        File* f = named(name);
        if (f == nullptr) {
            return -ENOENT;
        }
        if (f->opened == 0) {
            *f = File{};
        } else {
            f->name.clear(); // gone from the directory, kept for its handles
        }
        return 0;
    }
    int sync_directory() override { return 0; }

  private:
    // One MiB, the limit for write and truncate; put does not apply it.
    static constexpr uint64_t kMostBytes = uint64_t{1} << 20;
    struct File {
        std::string name; // empty: not in the directory
        std::vector<uint8_t> bytes;
        uint64_t inode = 0; // 0: the slot is free
        int opened = 0;     // handles open on it
    };
    static pc98::HostEntry entry(const File& file) {
        pc98::HostEntry e;
        e.kind = pc98::HostEntry::Kind::regular;
        e.size = file.bytes.size();
        e.owner_writable = true;
        e.inode = file.inode;
        return e;
    }
    File* named(const std::string& name) {
        for (File& f : files_) {
            // Free slots and removed files have empty names, so an empty name must match nothing.
            if (!f.name.empty() && f.name == name) {
                return &f;
            }
        }
        return nullptr;
    }
    File* free_slot() {
        for (File& f : files_) {
            // The inode decides, not the name: a removed file that is still open has no name, yet
            // its slot is in use.
            if (f.inode == 0) {
                return &f;
            }
        }
        return nullptr;
    }
    File* opened(int file) {
        return file >= 0 && file < kSlots && files_[file].opened > 0 ? &files_[file] : nullptr;
    }

    static constexpr int kSlots = 8;
    File files_[kSlots];
    // Raised before each use, so the first file gets 1 and 0 stays the mark of a free slot.
    uint64_t inodes_ = 0;
};

namespace {

// 8.3 names inside the private directory.
constexpr const char* kImageName = "IMAGE.VEL";
constexpr const char* kBmpName = "IMAGE.BMP";

// Real-mode address: segment 0x1234 with offset 5 gives 0x12345.
uint32_t linear(uint16_t seg, uint16_t off) {
    return uint32_t{seg} * 16 + off;
}

} // namespace

// Defined here because destroying the unique_ptr needs Machine as a complete type, which the
// header merely declares.
Model::Model() = default;

Model::~Model() {
    // The scope was built on the machine, so it has to end while the machine still exists.
    scope_.reset();
    machine_.reset();
}

bool Model::start(std::string& error) {
    pc98::MachineConfig config;
    config.ems = pc98::EmsKind::none; // the file code needs no expanded memory
    machine_ = std::make_unique<pc98::Machine>(config);
    auto files = std::make_unique<PrivateFiles>();
    // The drive takes ownership on the next line; this plain pointer is good for as long as the
    // machine lives.
    files_ = files.get();
    machine_->drive.use_files(std::move(files));
    scope_.emplace(*machine_);

    // The program's state lies outside the Model, so it is reset before start-up runs, with the
    // scope already in place.
    editor::reset_program_state();
    const uint8_t code = editor::initialise_before_image();
    if (code != 0) {
        error = "the program does not start on the machine model (exit code " +
                std::to_string(code) + ")";
        return false;
    }
    return true;
}

void Model::get(Document& document) const {
    // The plane segments come from start-up, so this holds good only after start has returned
    // true.
    const editor::PlaneSet& set = editor::plane_set();
    for (int i = 0; i < kPlanes; ++i) {
        const uint8_t* from = machine_->ram() + linear(set.entry[i].seg, 0);
        std::memcpy(document.planes[static_cast<size_t>(i)].data(), from, kPlaneBytes);
    }
    for (uint8_t entry = 0; entry < kColours; ++entry) {
        for (uint8_t c = 0; c < 3; ++c) {
            // Three components to an entry, one after another: component 2 of entry 5 is at 17.
            document.palette[size_t{entry} * 3 + c] = editor::palette_component(entry, c);
        }
    }
}

void Model::put(const Document& document) {
    const editor::PlaneSet& set = editor::plane_set();
    for (int i = 0; i < kPlanes; ++i) {
        uint8_t* to = machine_->ram() + linear(set.entry[i].seg, 0);
        std::memcpy(to, document.planes[static_cast<size_t>(i)].data(), kPlaneBytes);
    }
    for (uint8_t entry = 0; entry < kColours; ++entry) {
        // The palette goes through the editor's own call, while the planes above are copied
        // straight into memory.
        editor::set_palette_entry(entry, document.packed(entry), 0);
    }
}

bool Model::write_private(const char* name, const std::vector<uint8_t>& bytes, std::string& error) {
    if (!files_->put(name, bytes)) {
        error = std::string("no room for the model's ") + name;
        return false;
    }
    return true;
}

bool Model::read_private(const char* name, size_t expected, std::vector<uint8_t>& bytes,
                         std::string& error) {
    const std::vector<uint8_t>* file = files_->get(name);
    if (file == nullptr) {
        error = std::string("the editor wrote no ") + name;
        return false;
    }
    // Checked even though the editor reported success, so a file of the wrong length is not passed
    // on. bytes is left untouched on either failure.
    if (file->size() != expected) {
        error = "the editor wrote " + std::to_string(file->size()) + " bytes instead of " +
                std::to_string(expected);
        return false;
    }
    bytes = *file;
    return true;
}

bool Model::load(const std::vector<uint8_t>& file, std::string& error) {
    if (!write_private(kImageName, file, error)) {
        return false;
    }
    // The editor's file calls return 0 for failure, the reverse of the start-up's exit code.
    if (editor::read_image(kImageName) == 0) {
        error = "the editor cannot read this picture";
        return false;
    }
    return true;
}

// Writes whatever the planes and palette hold now, so put or load comes first. It uses the same
// private name as load and so replaces the file loaded.
bool Model::save(std::vector<uint8_t>& bytes, std::string& error) {
    if (editor::write_image(kImageName) == 0) {
        error = "the editor could not write the picture";
        return false;
    }
    return read_private(kImageName, editor::kImageFileBytes, bytes, error);
}

// Works as save does, under a name of its own, so the bitmap and the picture can stand side by
// side in the directory.
bool Model::export_bmp(std::vector<uint8_t>& bytes, std::string& error) {
    if (editor::export_bmp(kBmpName) == 0) {
        error = "the editor could not export the bitmap";
        return false;
    }
    return read_private(kBmpName, editor::kBmpFileBytes, bytes, error);
}

} // namespace picture
