// What machine this is: everything a run of the program can vary, from the processor to the
// faults a test wants the model to inject. A MachineConfig is plain data; the Machine reads it
// once when it powers on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/fault.h"

namespace pc98 {

enum class CpuKind : uint8_t { i8086, i80186, i80286, i80386, v86 };
enum class EmsKind : uint8_t { none, lim32, lim40 };

// Free paragraphs behind the program's stack when nothing says otherwise. It is not a figure but
// more than any machine has, and a request for more than the machine has is held at all it has:
// what a 640 KiB machine leaves once DOS, the shell and (when loaded) the resident palette
// program are in memory, Dos::max_free_paragraphs (35,986 paragraphs with the palette program,
// 36,052 without).
constexpr uint32_t kDefaultFreeParagraphs = UINT32_MAX;

struct MachineConfig {
    CpuKind cpu = CpuKind::v86;
    uint8_t dos_major = 6;
    uint8_t dos_minor = 20;
    bool hires = true;
    // The program's block is sized so that exactly this many paragraphs lie behind its stack;
    // more than the machine has is held at the most it has.
    uint32_t free_paragraphs = kDefaultFreeParagraphs;
    bool mouse = true;
    bool resident_palette = true;
    EmsKind ems = EmsKind::lim40;
    uint16_t ems_pages = 2048;
    // Bytes left on the DOS drive; writes beyond it come back short.
    uint64_t disk_free = UINT64_MAX;
    // The host directory that stands for the DOS current directory.
    std::string dir = ".";
    // DOS names that stand for host files of other names in that directory (DOS name in upper
    // case, host name): the drive then shows these names alone. Empty: the directory's own
    // names, as DOS reads them.
    std::vector<std::pair<std::string, std::string>> dos_names;
    // The driver's answer to function 42h shows at most this many unallocated pages
    // (negative: no limit).
    int32_t ems_unallocated_limit = -1;
    // Injected failures. DOS counts its file services (3Ch, 3Dh, 3Eh, 3Fh, 40h, 41h, 42h,
    // 43h, 45h, 56h, 68h), EMS every INT 67h call of an installed driver.
    FaultPoints dos_faults;
    FaultPoints ems_faults;
    // At this DOS file-service call (counted as for dos_faults), before it takes effect, the
    // machine loses power; 0: never.
    uint32_t power_cut_at = 0;
};

} // namespace pc98
