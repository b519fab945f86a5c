#include "picture/model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>

#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "machine/machine.h"

namespace picture {

namespace {

// 8.3 names inside the private directory.
constexpr const char* kImageName = "IMAGE.VEL";
constexpr const char* kBmpName = "IMAGE.BMP";

std::string temporary_root() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

uint32_t linear(uint16_t seg, uint16_t off) {
    return uint32_t{seg} * 16 + off;
}

} // namespace

Model::Model() = default;

Model::~Model() {
    scope_.reset();
    machine_.reset();
    if (!dir_.empty()) {
        // Everything the model's program left in its directory, the directory last, links
        // removed and never followed.
        ::nftw(
            dir_.c_str(),
            [](const char* path, const struct stat*, int, FTW*) {
                ::remove(path);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
}

bool Model::start(std::string& error) {
    std::string pattern = temporary_root() + "/vel-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error = std::string("cannot make a temporary directory: ") + std::strerror(errno);
        return false;
    }
    dir_ = pattern;

    pc98::MachineConfig config;
    config.dir = dir_;
    config.ems = pc98::EmsKind::none; // the file code needs no expanded memory
    machine_ = std::make_unique<pc98::Machine>(config);
    scope_.emplace(*machine_);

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
    const editor::PlaneSet& set = editor::plane_set();
    for (int i = 0; i < kPlanes; ++i) {
        const uint8_t* from = machine_->ram() + linear(set.entry[i].seg, 0);
        std::memcpy(document.planes[static_cast<size_t>(i)].data(), from, kPlaneBytes);
    }
    for (uint8_t entry = 0; entry < kColours; ++entry) {
        for (uint8_t c = 0; c < 3; ++c) {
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
        editor::set_palette_entry(entry, document.packed(entry), 0);
    }
}

// The private directory is the model's alone and goes with it, so its files need none of the
// care the user's files get: plain whole-file writes and reads.
bool Model::write_private(const char* name, const std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen((dir_ + "/" + name).c_str(), "wb");
    if (file == nullptr) {
        error = std::string("cannot write the model's ") + name + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        error = std::string("cannot write the model's ") + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Model::read_private(const char* name, size_t expected, std::vector<uint8_t>& bytes,
                         std::string& error) {
    // Far more than any file the program writes; a runaway write stops here.
    constexpr size_t kLimit = size_t{1} << 20;
    std::FILE* file = std::fopen((dir_ + "/" + name).c_str(), "rb");
    if (file == nullptr) {
        error = std::string("cannot read the model's ") + name + ": " + std::strerror(errno);
        return false;
    }
    bytes.resize(kLimit + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    bytes.resize(got);
    if (failed || got > kLimit) {
        error = std::string("cannot read the model's ") + name;
        return false;
    }
    if (got != expected) {
        error = "the editor wrote " + std::to_string(got) + " bytes instead of " +
                std::to_string(expected);
        return false;
    }
    return true;
}

bool Model::load(const std::vector<uint8_t>& file, std::string& error) {
    if (!write_private(kImageName, file, error)) {
        return false;
    }
    if (editor::read_image(kImageName) == 0) {
        error = "the editor cannot read this picture";
        return false;
    }
    return true;
}

bool Model::save(std::vector<uint8_t>& bytes, std::string& error) {
    if (editor::write_image(kImageName) == 0) {
        error = "the editor could not write the picture";
        return false;
    }
    return read_private(kImageName, editor::kImageFileBytes, bytes, error);
}

bool Model::export_bmp(std::vector<uint8_t>& bytes, std::string& error) {
    if (editor::export_bmp(kBmpName) == 0) {
        error = "the editor could not export the bitmap";
        return false;
    }
    return read_private(kBmpName, editor::kBmpFileBytes, bytes, error);
}

} // namespace picture
