// What outlives a run on the real machine, kept in a state directory between runs: expanded
// memory (handles, their names and pages) and the resident palette program's block. One file,
// DIR/state.bin, replaced atomically at the end of every run (temporary file in DIR, flushed to
// the disk, renamed over the old one), so a crash while writing leaves the previous state
// whole. A state file that is damaged or not ours is reported, moved aside under a new name and
// the machine starts fresh; nothing is overwritten silently.
//
// File format (little-endian; frozen once released, a new layout takes a new version):
//   0   8  magic "MPSTATE\x1a"
//   8   4  format version, 1
//   12  4  length R of the resident palette block (0 when the program was not loaded)
//   16  R  the block
//   ..  4  length E of the expanded memory state
//   ..  E  Ems::save_state()
//   ..  4  CRC-32 (ISO-HDLC, as zlib) of every byte before it
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc98 {
class Machine;
}

namespace host {

constexpr char kStateFileName[] = "state.bin";
constexpr uint32_t kStateVersion = 1;
// Upper bound on a section, far above what 65,535 EMS pages need, so a damaged length cannot
// make the reader allocate without limit.
constexpr uint32_t kMaxStateSection = 0x7FFFFFFFu;

struct SavedState {
    std::vector<uint8_t> resident_block;
    std::vector<uint8_t> ems;
};

std::vector<uint8_t> serialise_state(const SavedState& state);
// Pure: checks magic, version, lengths and checksum. On failure returns false with a one-line
// reason.
bool parse_state(const std::vector<uint8_t>& bytes, SavedState& state, std::string& error);

// The state directory of one run. open() creates the directory if need be and takes a lock on
// it, so two hosts never share one directory at the same time.
class StateStore {
  public:
    explicit StateStore(std::string dir) : dir_(std::move(dir)) {}
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // False with a one-line reason when the directory cannot be created, used, locked or
    // written.
    bool open(std::string& error);

    // Reads the state into the machine (before the program starts). A missing file is a fresh
    // start. A damaged or foreign file, one that is not a regular file, one larger than this
    // machine's largest state, or one whose expanded memory this machine cannot take, is
    // reported through `report` (one line naming the file and the problem), moved aside and
    // the machine starts fresh. Returns false only when such a file cannot be moved aside: the
    // caller must then not run, or the file would be overwritten at the end.
    bool load_into(pc98::Machine& machine, std::string& report, std::string& error);

    // Writes the machine's state atomically. False with a reason on failure; the previous
    // file is then as it was.
    bool save_from(const pc98::Machine& machine, std::string& error);

    // The largest state file the machine can have written: its expanded memory full, every
    // handle allocated, the resident block present. Anything larger is refused unread.
    static size_t largest_state(const pc98::Machine& machine);

    std::string file_path() const { return dir_ + "/" + kStateFileName; }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    int lock_fd_ = -1;
};

} // namespace host
