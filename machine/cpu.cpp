// The identification probes answer as the configured processor does in the mode DOS runs it in.
#include "machine/cpu.h"

namespace pc98 {

namespace {
// FLAGS bits that no processor lets a program change: bit 1 always reads 1, bits 3 and 5
// always read 0.
constexpr uint16_t kFlagsAlwaysSet = 0x0002;
constexpr uint16_t kFlagsAlwaysClear = 0x0028;
// Bits 12..15: IOPL (12..13), NT (14) and the reserved bit 15.
constexpr uint16_t kFlagsHighNibble = 0xF000;
constexpr uint16_t kFlagsBit15 = 0x8000;

// Machine status words as SMSW reads them. The 80286 reads its unused bits 4..15 as 1; an
// 80386 reports the extension-type bit (4) for its coprocessor interface; a virtual-8086
// task sees protection enable (bit 0) as well.
constexpr uint16_t kMsw80286Real = 0xFFF0;
constexpr uint16_t kMsw80386Real = 0x0010;
constexpr uint16_t kMswV86 = 0x0011;
} // namespace

void Cpu::reset(CpuKind kind, uint16_t ss, uint16_t sp) {
    kind_ = kind;
    ss_ = ss;
    sp_ = sp;
    *interrupts_ = true;
}

uint16_t Cpu::push_sp_pop() const {
    // The 8086 and 80186 decrement SP before they store it; later processors store the value
    // SP had before the instruction.
    if (kind_ == CpuKind::i8086 || kind_ == CpuKind::i80186) {
        return static_cast<uint16_t>(sp_ - 2);
    }
    return sp_;
}

uint16_t Cpu::smsw() const {
    switch (kind_) {
    case CpuKind::i8086:
    case CpuKind::i80186:
        return 0; // no such instruction; the probe never runs on them
    case CpuKind::i80286:
        return kMsw80286Real;
    case CpuKind::i80386:
        return kMsw80386Real;
    case CpuKind::v86:
        return kMswV86;
    }
    return 0;
}

uint16_t Cpu::flags_roundtrip(uint16_t value) const {
    uint16_t flags = static_cast<uint16_t>((value | kFlagsAlwaysSet) & ~kFlagsAlwaysClear);
    switch (kind_) {
    case CpuKind::i8086:
    case CpuKind::i80186:
        // Bits 12..15 are not implemented and read as 1.
        return static_cast<uint16_t>(flags | kFlagsHighNibble);
    case CpuKind::i80286:
        // In real mode the 80286 keeps IOPL and NT at 0 whatever is loaded.
        return static_cast<uint16_t>(flags & ~kFlagsHighNibble);
    case CpuKind::i80386:
    case CpuKind::v86:
        // IOPL and NT load as given; bit 15 stays 0.
        return static_cast<uint16_t>(flags & ~kFlagsBit15);
    }
    return flags;
}

} // namespace pc98
