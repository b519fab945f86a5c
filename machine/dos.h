// MS-DOS as the program finds it in memory: the program segment prefix and its memory block, the
// list of lists with the chain of memory control blocks (system blocks, the shell, the resident
// palette program's block, the program's own block reaching to the end of conventional memory)
// and the interrupt vectors. The file services are the drive's (dos_drive.h).
#pragma once

#include <cstdint>

#include "machine/config.h"
#include "machine/services.h"

namespace pc98 {

class Dos {
  public:
    // Lays out conventional memory (vectors, BIOS work area, DOS, MCB chain, PSP) for the
    // configuration, in a new machine's memory (all zeros).
    void reset(uint8_t* ram, const MachineConfig& config);

    uint16_t psp() const { return psp_; }
    FarPointer list_of_lists() const { return list_of_lists_; }
    // Where the loader puts the program's stack: the first free paragraph is the first whole
    // paragraph after SS:SP.
    uint16_t program_ss() const { return ss_; }
    uint16_t program_sp() const { return sp_; }
    // Segment of the resident palette program's data block (the paragraph after its MCB), 0 when
    // the program is not loaded.
    uint16_t resident_palette_segment() const { return palette_segment_; }
    static constexpr uint16_t kResidentPaletteBytes = 64;

    // Free paragraphs the layout leaves when the configuration does not ask for fewer; a
    // larger request is held at this.
    static uint32_t max_free_paragraphs(const MachineConfig& config);
    // Paragraphs from the PSP to the first free paragraph: PSP, code, data and stack.
    static constexpr uint16_t kImageParagraphs = 0x0C00;

  private:
    uint16_t psp_ = 0;
    uint16_t ss_ = 0, sp_ = 0;
    uint16_t palette_segment_ = 0;
    FarPointer list_of_lists_{};
};

} // namespace pc98
