// The DOS drive: INT 21h file services over a host directory that stands for the current
// directory, as strict as DOS is.
//
// - Names are plain 8.3 names matched case-insensitively; anything else is 03h. A DOS name is
//   one file: where several host names differ only in case, the name is refused whole (05h by
//   every call that names it), since whichever file the drive chose the other would be hidden.
// - A file the program makes under a name a file of its had until now (removed, or renamed
//   away, since power-on) keeps that file's host spelling, so a picture spelt image.vel stays
//   so when the program replaces it; a name never used before is spelt as the program gives it.
// - Only regular files are files: a directory, FIFO, socket or device under a name is 05h,
//   found without blocking; a file longer than DOS can address (FFFFFFFFh bytes) too.
// - A host file without its owner-write bit has the read-only attribute, whoever runs: 3Ch,
//   3Dh with write access and 41h refuse it with 05h.
// - 56h refuses an existing target with 05h. 68h exists from DOS 3.30 on; before, it is an
//   unknown function (01h). A failed flush or close comes back as 1Dh (write fault).
// - A create never follows a link nor writes through a second name of a file: such an entry is
//   replaced by a new file. Reading may follow a link; writing never does.
// - Reads and writes give real byte counts, short at end of file or when the configured disk
//   space runs out. 42h never wraps: a position outside 0..FFFFFFFFh is refused with 01h.
//
// The calls 3Ch, 3Dh, 3Eh, 3Fh, 40h, 41h, 42h, 43h, 45h, 56h and 68h are counted from power-on;
// injected faults and the power cut of the configuration hit them by number.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/config.h"
#include "machine/fault.h"
#include "machine/host_files.h"
#include "machine/services.h"

namespace pc98 {

namespace dos_error {
constexpr uint16_t invalid_function = 0x01;
constexpr uint16_t file_not_found = 0x02;
constexpr uint16_t path_not_found = 0x03;
constexpr uint16_t too_many_open_files = 0x04;
constexpr uint16_t access_denied = 0x05;
constexpr uint16_t invalid_handle = 0x06;
constexpr uint16_t invalid_access = 0x0C;
constexpr uint16_t write_fault = 0x1D;
constexpr uint16_t read_fault = 0x1E;
} // namespace dos_error

// Attribute bits of function 43h.
namespace dos_attribute {
constexpr uint16_t read_only = 0x01;
constexpr uint16_t directory = 0x10;
constexpr uint16_t archive = 0x20;
} // namespace dos_attribute

// The host names among `names` that the drive takes for one DOS name, in groups of two or more
// (each sorted, the groups in the order of their DOS names): the names it refuses whole.
std::vector<std::vector<std::string>>
names_sharing_a_dos_name(const std::vector<std::string>& names);

class DosDrive {
  public:
    static constexpr int kMaxHandles = 20; // 0..4 are the standard devices
    static constexpr int kFirstFileHandle = 5;

    // Closes any files left open and starts over on the configured directory.
    void reset(const MachineConfig& config);
    // The host directory to use instead of the configured one (tests; the picture model keeps
    // its directory in memory).
    void use_files(std::unique_ptr<HostFiles> files) { files_ = std::move(files); }
    ~DosDrive();

    DosResult create(const char* name, uint16_t attributes); // 3Ch
    DosResult open(const char* name, uint8_t access);        // 3Dh
    DosResult close(uint16_t handle);                        // 3Eh
    DosResult read(uint16_t handle, uint8_t* buffer, uint16_t count);
    // 40h. The standard devices take every byte; showing them on the console is the caller's.
    DosResult write(uint16_t handle, const uint8_t* buffer, uint16_t count);
    DosResult remove(const char* name); // 41h
    DosSeekResult seek(uint16_t handle, uint8_t method, uint32_t distance);
    DosResult get_attributes(const char* name); // 43h, AL 00h: CX in ax
    DosResult duplicate(uint16_t handle);       // 45h: the new handle shares the file pointer
    DosResult rename(const char* from, const char* to); // 56h
    DosResult commit(uint16_t handle);                  // 68h

    int open_files() const;
    uint64_t disk_free() const { return disk_free_; }
    uint32_t calls() const { return faults_.calls(); } // file-service calls so far
    // Closes every file handle (what DOS does when the process ends). After a power cut
    // nothing is flushed any more.
    void close_all();

  private:
    struct OpenFile {
        int file = -1;
        bool readable = false;
        bool writable = false;
        // The DOS file pointer, shared by duplicated handles.
        uint64_t position = 0;
    };
    enum class Lookup { found, missing, bad_name, ambiguous };

    // Counts the call; the power cut and injected faults strike here.
    bool injected(uint8_t function, uint16_t& error);
    // The host entry under a DOS name, and the name as DOS has it (upper case) when asked.
    Lookup find(const char* name, std::string& host, std::string* dos = nullptr) const;
    // The host entry under an existing DOS name: 0, or what DOS says about the name.
    uint16_t existing(const char* name, bool follow, std::string& host, HostEntry& entry,
                      std::string* dos = nullptr);
    // The host name for a new file under a missing DOS name: the spelling the name last had.
    std::string new_host_name(const char* name, const std::string& dos) const;
    void vacated(const std::string& dos, const std::string& host);
    OpenFile* handle_file(uint16_t handle);
    int free_handle() const;
    void release_space(uint64_t bytes);
    // A new empty file under `host`, replacing a link or a second name of a file there.
    DosResult make_file(const std::string& host, bool replace, int h);

    std::unique_ptr<HostFiles> files_;
    std::array<std::shared_ptr<OpenFile>, kMaxHandles> handles_{};
    uint64_t disk_free_ = UINT64_MAX;
    FaultCounter faults_;
    std::map<std::string, std::string> spellings_; // DOS name -> host name it had until vacated
    uint32_t power_cut_at_ = 0;
    bool powered_ = true;
    bool has_commit_ = true;
};

} // namespace pc98
