// Palette files as painters share them: GIMP's .gpl, JASC-PAL .pal and the plain .hex list (one
// RRGGBB a line). Read from any of the three, told apart by their contents; written in the one
// the file's name asks for. A picture's 16 colours are 4 bits a channel: written widened by 17,
// so a file read back gives the same colours exactly, and 8-bit colours read are snapped to the
// nearest 4-bit intensity, v -> round(v / 17), with every one that moved said.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/document.h"

namespace picture {

enum class PaletteFormat { gpl, pal, hex };

// The format a file name ends in (.gpl, .pal, .hex, any letter case); false for another.
bool palette_format_of(const std::string& name, PaletteFormat& format);

// The 8-bit red, green, blue colours of a palette file, 1 to 16 of them; false with a one-line
// reason for anything else.
bool parse_palette(const std::string& text, std::vector<Rgb>& colours, std::string& error);

// The file for a picture's 16 entries.
std::string format_palette(const Triples& palette, PaletteFormat format);

// Puts colours into entries 0.. of palette, each snapped to 4 bits a channel; moved gets one
// line for each colour that was not already a 4-bit colour: "entry 3: #123456 -> #113355".
void set_palette(const std::vector<Rgb>& colours, Triples& palette,
                 std::vector<std::string>& moved);

} // namespace picture
