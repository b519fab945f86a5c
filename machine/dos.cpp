// MS-DOS as the program finds it in memory and on its drive.
//
// Conventional memory is laid out as a 640 KiB PC-9801 leaves it once DOS, its device drivers,
// the shell and the resident palette program are loaded, and the program has been loaded behind
// them:
//
//   0000:0000  interrupt vectors
//   0040:0000  BIOS work area (hi-res flag at 0000:0501h, GRCG copies at 0000:0495h..0499h)
//   0100:0000  DOS kernel data: list of lists at 0100:0026h, first MCB segment at 0100:0024h
//   0253h      MCB chain:
//                DOS system block (owner 0008h): device drivers (EMM, mouse), buffers
//                shell PSP block, shell environment
//                [free block: the palette program's environment, released when it stayed]
//                [palette program PSP block, its data block "tinta grb"]
//                [system block holding the memory a smaller free_paragraphs takes away]
//                program environment
//                program block: PSP, image, stack; then free paragraphs to A000h ("Z")
#include "machine/dos.h"

#include <algorithm>
#include <cstring>

#include "machine/machine.h"
#include "machine/ports.h"

namespace pc98 {

namespace {

// ---- Memory layout (segments and sizes in paragraphs) --------------------------------------
constexpr uint16_t kDosKernelSeg = 0x0100;
constexpr uint16_t kListOfListsOff = 0x0026;
// Every vector nobody hooks points at an IRET in the kernel; its segment carries no driver
// name at offset 10.
constexpr uint16_t kIretStubOff = 0x0010;
constexpr uint16_t kFirstMcb = 0x0253;
constexpr uint16_t kSystemParas = 0x0400;   // drivers, buffers, FILES= tables
constexpr uint16_t kShellParas = 0x00B0;    // resident part of COMMAND.COM
constexpr uint16_t kShellEnvParas = 0x0010; // 256 bytes of environment
constexpr uint16_t kTsrEnvParas = 0x000A;   // released environment of the palette program
constexpr uint16_t kTsrParas = 0x0030;      // PSP and resident code of the palette program
constexpr uint16_t kTsrDataParas = 0x0005;  // 80 bytes: signature, word, triples
constexpr uint16_t kProgramEnvParas = 0x0014;
constexpr uint16_t kMemoryTop = 0xA000; // end of conventional memory on a 640 KiB machine
constexpr uint16_t kDosOwner = 0x0008;
// Inside the DOS system block: the EMM device header at its first paragraph, the mouse
// driver 100h paragraphs on.
constexpr uint16_t kMouseDriverParas = 0x0100;
constexpr uint16_t kEmmStrategyOff = 0x0040;
constexpr uint16_t kEmmInterruptOff = 0x0042;
constexpr uint16_t kEmmHandlerOff = 0x0044;
// The program's stack: a 4 KiB segment at the very end of its image.
constexpr uint16_t kStackBytes = 0x1000;

constexpr char kPaletteSignature[10] = {'t', 'i', 'n', 't', 'a', ' ', 'g', 'r', 'b', '\0'};

// BIOS work area byte 0501h: bits 0..2 main memory size in 128 KiB units less one (4: 640 KiB),
// bit 3 hi-res mode.

uint32_t linear(uint16_t seg, uint16_t off) {
    return (uint32_t{seg} << 4) + off;
}

void put16(uint8_t* ram, uint32_t at, uint16_t value) {
    ram[at] = static_cast<uint8_t>(value);
    ram[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_bytes(uint8_t* ram, uint32_t at, const void* bytes, std::size_t n) {
    std::memcpy(ram + at, bytes, n);
}

void put_mcb(uint8_t* ram, uint16_t seg, bool last, uint16_t owner, uint16_t size,
             const char* name) {
    const uint32_t at = linear(seg, 0);
    std::memset(ram + at, 0, 16);
    ram[at] = last ? 'Z' : 'M';
    put16(ram, at + 1, owner);
    put16(ram, at + 3, size);
    if (name != nullptr) {
        std::memcpy(ram + at + 8, name, std::min<std::size_t>(std::strlen(name), 8));
    }
}

void put_psp(uint8_t* ram, uint16_t psp, uint16_t parent, uint16_t env, uint16_t top) {
    const uint32_t at = linear(psp, 0);
    std::memset(ram + at, 0, 0x100);
    ram[at + 0x00] = 0xCD; // INT 20h
    ram[at + 0x01] = 0x20;
    put16(ram, at + 0x02, top);
    put16(ram, at + 0x16, parent);
    // Job file table: handles 0..2 CON, 3 AUX, 4 PRN, the rest unused.
    const uint8_t jft[20] = {1,    1,    1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    put_bytes(ram, at + 0x18, jft, sizeof jft);
    put16(ram, at + 0x2C, env);
    put16(ram, at + 0x32, 20);
    put16(ram, at + 0x34, 0x0018);
    put16(ram, at + 0x36, psp);
    ram[at + 0x50] = 0xCD; // INT 21h; RETF
    ram[at + 0x51] = 0x21;
    ram[at + 0x52] = 0xCB;
    ram[at + 0x81] = 0x0D; // empty command tail
}

void put_environment(uint8_t* ram, uint16_t seg, const char* program) {
    static const char kStrings[] = "COMSPEC=A:\\COMMAND.COM\0PATH=A:\\\0PROMPT=$P$G\0";
    uint32_t at = linear(seg, 0);
    put_bytes(ram, at, kStrings, sizeof kStrings); // ends in the double NUL
    at += sizeof kStrings;
    if (program != nullptr) {
        put16(ram, at, 1);
        put_bytes(ram, at + 2, program, std::strlen(program) + 1);
    }
}

} // namespace

uint32_t Dos::max_free_paragraphs(const MachineConfig& config) {
    uint32_t seg = kFirstMcb + 1u + kSystemParas + 1u + kShellParas + 1u + kShellEnvParas;
    if (config.resident_palette) {
        seg += 1u + kTsrEnvParas + 1u + kTsrParas + 1u + kTsrDataParas;
    }
    const uint32_t psp = seg + 1u + kProgramEnvParas + 1u; // env MCB, env, program MCB
    return kMemoryTop - psp - kImageParagraphs;
}

void Dos::reset(uint8_t* ram, const MachineConfig& config) {

    // BIOS work area.
    ram[kBiosHiresFlag] =
        static_cast<uint8_t>(kBiosMemory640K | (config.hires ? kBiosHiresBit : 0));

    // DOS kernel data: the IRET stub every unhooked vector points at, the list of lists.
    ram[linear(kDosKernelSeg, kIretStubOff)] = 0xCF;
    list_of_lists_ = FarPointer{kListOfListsOff, kDosKernelSeg};
    put16(ram, linear(kDosKernelSeg, kListOfListsOff - 2), kFirstMcb);
    for (uint32_t v = 0; v < 256; ++v) {
        put16(ram, v * 4, kIretStubOff);
        put16(ram, v * 4 + 2, kDosKernelSeg);
    }

    // DOS system block with the device drivers.
    uint16_t mcb = kFirstMcb;
    const uint16_t system = static_cast<uint16_t>(mcb + 1);
    put_mcb(ram, mcb, false, kDosOwner, kSystemParas, "SD");
    if (config.ems != EmsKind::none) {
        // Character device header of the expanded memory manager: next driver, attributes,
        // strategy and interrupt entries, then the name the program checks for.
        const uint32_t at = linear(system, 0);
        put16(ram, at + 0, 0xFFFF);
        put16(ram, at + 2, 0xFFFF);
        put16(ram, at + 4, 0xC000);
        put16(ram, at + 6, kEmmStrategyOff);
        put16(ram, at + 8, kEmmInterruptOff);
        put_bytes(ram, at + 10, "EMMXXXX0", 8);
        ram[linear(system, kEmmStrategyOff)] = 0xCB;  // RETF
        ram[linear(system, kEmmInterruptOff)] = 0xCB; // RETF
        ram[linear(system, kEmmHandlerOff)] = 0xCF;   // IRET
        put16(ram, 0x67 * 4, kEmmHandlerOff);
        put16(ram, 0x67 * 4 + 2, system);
    }
    if (config.mouse) {
        const uint16_t mouse = static_cast<uint16_t>(system + kMouseDriverParas);
        ram[linear(mouse, 0)] = 0xCF;
        put16(ram, 0x33 * 4, 0);
        put16(ram, 0x33 * 4 + 2, mouse);
    }
    mcb = static_cast<uint16_t>(mcb + kSystemParas + 1);

    // The shell.
    const uint16_t shell = static_cast<uint16_t>(mcb + 1);
    const uint16_t shell_env = static_cast<uint16_t>(shell + kShellParas + 1);
    put_mcb(ram, mcb, false, shell, kShellParas, "COMMAND");
    put_psp(ram, shell, shell, shell_env, kMemoryTop);
    mcb = static_cast<uint16_t>(mcb + kShellParas + 1);
    put_mcb(ram, mcb, false, shell, kShellEnvParas, nullptr);
    put_environment(ram, shell_env, nullptr);
    mcb = static_cast<uint16_t>(mcb + kShellEnvParas + 1);

    // The resident palette program: its environment released, its PSP block kept, and the
    // data block it allocated for the palette.
    palette_segment_ = 0;
    if (config.resident_palette) {
        put_mcb(ram, mcb, false, 0, kTsrEnvParas, nullptr);
        put_environment(ram, static_cast<uint16_t>(mcb + 1), "A:\\TINTA.COM");
        mcb = static_cast<uint16_t>(mcb + kTsrEnvParas + 1);
        const uint16_t tsr = static_cast<uint16_t>(mcb + 1);
        put_mcb(ram, mcb, false, tsr, kTsrParas, "TINTA");
        put_psp(ram, tsr, shell, 0, static_cast<uint16_t>(tsr + kTsrParas));
        mcb = static_cast<uint16_t>(mcb + kTsrParas + 1);
        put_mcb(ram, mcb, false, tsr, kTsrDataParas, "TINTA");
        palette_segment_ = static_cast<uint16_t>(mcb + 1);
        put_bytes(ram, linear(palette_segment_, 0), kPaletteSignature, sizeof kPaletteSignature);
        mcb = static_cast<uint16_t>(mcb + kTsrDataParas + 1);
    }

    // The program's block reaches to the top of conventional memory. Asking for fewer free
    // paragraphs than the machine has moves it up; the memory below it is held by the system.
    const uint32_t most = max_free_paragraphs(config);
    const uint32_t wanted = std::min(config.free_paragraphs, most);
    const uint32_t gap = most - wanted;
    if (gap > 0) {
        put_mcb(ram, mcb, false, kDosOwner, static_cast<uint16_t>(gap - 1), "SC");
        mcb = static_cast<uint16_t>(mcb + gap);
    }
    const uint16_t env = static_cast<uint16_t>(mcb + 1);
    psp_ = static_cast<uint16_t>(env + kProgramEnvParas + 1);
    put_mcb(ram, mcb, false, psp_, kProgramEnvParas, nullptr);
    put_environment(ram, env, "A:\\MASKPNT.EXE");
    const auto block = static_cast<uint16_t>(kMemoryTop - psp_);
    put_mcb(ram, static_cast<uint16_t>(psp_ - 1), true, psp_, block, "MASKPNT");
    put_psp(ram, psp_, shell, env, kMemoryTop);

    // The stack ends exactly at the end of the image, so the first free paragraph is
    // PSP + kImageParagraphs.
    ss_ = static_cast<uint16_t>(psp_ + kImageParagraphs - kStackBytes / 16);
    sp_ = kStackBytes;
}

} // namespace pc98
