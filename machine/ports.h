// The hardware numbers of the PC-9801 hi-res machine, each named once: the I/O ports of the
// graphics side, the values the mode register, the GDC, the GRCG and the EGC take, the BIOS
// work-area bytes the program and the BIOS share, and the keyboard BIOS's key codes and key
// words. The model decodes what the program writes with these names, and the program, the
// hosts and the tests write with the same ones, so a number read off the hardware documentation
// is spelled in one place.
//
// This header holds numbers only; editor/ may include it beside machine/services.h.
#pragma once

#include <cstdint>

namespace pc98 {

using io_port_t = uint16_t; // the x86 I/O space has 16-bit port addresses

// ---- I/O ports ------------------------------------------------------------------------------
constexpr io_port_t kPortModeFlipFlop = 0x6A; // mode register (values below)
constexpr io_port_t kPortGdcCommand = 0xA2;   // graphics GDC command
constexpr io_port_t kPortGrcgMode = 0xA4;
constexpr io_port_t kPortGrcgTile = 0xA6;     // four writes: the tiles of planes 0..3
constexpr io_port_t kPortPaletteIndex = 0xA8; // analog palette: entry number, then G, R, B
constexpr io_port_t kPortPaletteGreen = 0xAA;
constexpr io_port_t kPortPaletteRed = 0xAC;
constexpr io_port_t kPortPaletteBlue = 0xAE;
// The EGC: eight 16-bit registers at the even ports 4A0h..4AEh.
constexpr io_port_t kPortEgcPlaneAccess = 0x4A0; // bit k set keeps plane k out of writes
constexpr io_port_t kPortEgcReadPlane = 0x4A2;   // bits 8..9: the plane a word read returns
constexpr io_port_t kPortEgcMode = 0x4A4;        // raster operation and sources
constexpr io_port_t kPortEgcForeground = 0x4A6;
constexpr io_port_t kPortEgcMask = 0x4A8; // bit set = pixel written (little-endian word)
constexpr io_port_t kPortEgcBackground = 0x4AA;
constexpr io_port_t kPortEgcBitAddress = 0x4AC; // source bits 0..3, destination 4..7, bit 12
constexpr io_port_t kPortEgcBitLength = 0x4AE;  // pixels per row - 1, 12 bits
constexpr io_port_t kPortEgcFirst = kPortEgcPlaneAccess;
constexpr io_port_t kPortEgcLast = 0x4AF;

// ---- Mode register (port 6Ah) ---------------------------------------------------------------
// Changes to the EGC/GRCG mode must be unlocked, made and locked again.
constexpr uint8_t kModeAnalogPalette = 0x01;
constexpr uint8_t kModeGrcgCompatible = 0x04;
constexpr uint8_t kModeEgc = 0x05;
constexpr uint8_t kModeForbidChanges = 0x06;
constexpr uint8_t kModeAllowChanges = 0x07;

// ---- GDC commands (port A2h) ----------------------------------------------------------------
constexpr uint8_t kGdcStop = 0x0C;
constexpr uint8_t kGdcStart = 0x0D;

// ---- GRCG mode (port A4h) -------------------------------------------------------------------
constexpr uint8_t kGrcgEnable = 0x80;
constexpr uint8_t kGrcgRmw = 0x40; // read-modify-write; clear: tile data replaces the byte
// Bits 0..3: plane k left alone when set.

// ---- EGC register values --------------------------------------------------------------------
constexpr uint16_t kEgcAllPlanes = 0xFFF0;  // plane access: all four planes written
constexpr uint16_t kEgcReadPlane0 = 0x00FF; // read plane: word reads return plane 0
// Read plane 4A2h bits 14..13: the pattern the writes use; 00 the pattern register.
constexpr uint16_t kEgcPatternBackground = 0x2000; // 01: the background colour (4AAh)
constexpr uint16_t kEgcPatternForeground = 0x4000; // 10: the foreground colour (4A6h)
constexpr uint16_t kEgcPatternChoice = 0x6000;
// Mode 4A4h: bits 7..0 the raster operation, over source F0h, destination CCh, pattern AAh.
constexpr uint16_t kEgcLoadPatternOnRead = 0x0100;  // bits 9..8 01: a word read loads it
constexpr uint16_t kEgcLoadPatternOnWrite = 0x0200; // bits 9..8 10: a word write loads it
constexpr uint16_t kEgcShiftCpuData = 0x0400; // bit 10: the CPU's data goes through the shifter
// Bits 12..11, what a write stores: 00 the CPU's data, 01 the raster operation's result, 10
// the pattern.
constexpr uint16_t kEgcWriteRop = 0x0800;
constexpr uint16_t kEgcWritePattern = 0x1000;
constexpr uint16_t kEgcWriteSource = 0x1800;
constexpr uint16_t kEgcCompareRead = 0x2000; // bit 13
// Mode: source from graphics memory through the shifter, raster operation F0h (result =
// source) written, compare reads; also what the EGC holds after reset.
constexpr uint16_t kEgcCopyMode = 0x28F0;
constexpr uint16_t kEgcAllBits = 0xFFFF;    // mask: every pixel of the word written
constexpr uint16_t kEgcDescending = 0x1000; // bit address: the shifter runs right to left

// ---- BIOS work area (segment 0) -------------------------------------------------------------
constexpr uint16_t kBiosGrcgMode = 0x0495;  // copy of the GRCG mode the chip was last told
constexpr uint16_t kBiosGrcgTiles = 0x0496; // copies of the four tiles, 0496h..0499h
constexpr uint16_t kBiosHiresFlag = 0x0501; // machine flags
constexpr uint8_t kBiosMemory640K = 0x04;   // in kBiosHiresFlag: 640 KiB of main memory
constexpr uint8_t kBiosHiresBit = 0x08;     // in kBiosHiresFlag: hi-res mode

// ---- The resident palette program's data block ---------------------------------------------
// Its signature from offset 0, then the 16 palette entries as green, red, blue triples (one
// byte each, 0..15) from offset 16: the layout the image file's palette is copied from.
constexpr uint16_t kResidentPaletteTriples = 16;

// ---- Keyboard BIOS --------------------------------------------------------------------------
// A key word is what INT 18h gives for a press: the key code in the high byte, the key data
// (the character, 00h for keys without one) in the low byte.
constexpr uint16_t key_word(uint8_t code, uint8_t data = 0x00) {
    return static_cast<uint16_t>(code << 8 | data);
}

// Key codes. For most keys the key code is the key number, the key's place on the keyboard
// (00h..7Fh); the function keys f·n and vf·n, XFER, NFER and HOME CLR get other codes with
// SHIFT and CTRL, named here where something uses them.
namespace key {
constexpr uint8_t esc = 0x00;
constexpr uint8_t backspace = 0x0E;
constexpr uint8_t tab = 0x0F;
constexpr uint8_t q = 0x10;
constexpr uint8_t y = 0x15;
constexpr uint8_t ret = 0x1C;
constexpr uint8_t a = 0x1D;
constexpr uint8_t n = 0x2E;
constexpr uint8_t space = 0x34;
constexpr uint8_t xfer = 0x35;
constexpr uint8_t roll_up = 0x36;
constexpr uint8_t roll_down = 0x37;
constexpr uint8_t ins = 0x38;
constexpr uint8_t del = 0x39;
constexpr uint8_t up = 0x3A;
constexpr uint8_t left = 0x3B;
constexpr uint8_t right = 0x3C;
constexpr uint8_t down = 0x3D;
constexpr uint8_t home_clr = 0x3E;
constexpr uint8_t help = 0x3F;
constexpr uint8_t nfer = 0x51;
constexpr uint8_t vf1 = 0x52; // vf·1..vf·5 are 52h..56h
constexpr uint8_t f1 = 0x62;  // f·1..f·10 are 62h..6Bh
constexpr uint8_t f2 = 0x63;
constexpr uint8_t f3 = 0x64;
constexpr uint8_t f4 = 0x65;
constexpr uint8_t f9 = 0x6A;
constexpr uint8_t f10 = 0x6B;
constexpr uint8_t shift_f1 = 0x82; // SHIFT+f·n: f·n + 20h
constexpr uint8_t ctrl_f1 = 0x92;  // CTRL+f·n: f·n + 30h
constexpr uint8_t ctrl_f4 = 0x95;
constexpr uint8_t ctrl_f9 = 0x9A;
constexpr uint8_t ctrl_f10 = 0x9B;
constexpr uint8_t shift_home_clr = 0xAE; // CTRL+HOME CLR gives nothing
} // namespace key

// Key words of the presses the hosts and the tests type.
namespace key_words {
constexpr uint16_t esc = key_word(key::esc, 0x1B);
constexpr uint16_t q = key_word(key::q, 'q');
constexpr uint16_t y = key_word(key::y, 'y');
constexpr uint16_t shift_y = key_word(key::y, 'Y');
constexpr uint16_t n = key_word(key::n, 'n');
constexpr uint16_t shift_n = key_word(key::n, 'N');
constexpr uint16_t a = key_word(key::a, 'a');
constexpr uint16_t ret = key_word(key::ret, 0x0D);
constexpr uint16_t space = key_word(key::space, ' ');
constexpr uint16_t up = key_word(key::up);
constexpr uint16_t left = key_word(key::left);
constexpr uint16_t right = key_word(key::right);
constexpr uint16_t down = key_word(key::down);
constexpr uint16_t f1 = key_word(key::f1);
constexpr uint16_t f2 = key_word(key::f2);
constexpr uint16_t f3 = key_word(key::f3);
constexpr uint16_t f4 = key_word(key::f4);
constexpr uint16_t f9 = key_word(key::f9);
constexpr uint16_t f10 = key_word(key::f10);
constexpr uint16_t shift_f1 = key_word(key::shift_f1);
constexpr uint16_t ctrl_f4 = key_word(key::ctrl_f4);
constexpr uint16_t ctrl_f9 = key_word(key::ctrl_f9);
constexpr uint16_t ctrl_f10 = key_word(key::ctrl_f10);
} // namespace key_words

} // namespace pc98
