// The checks vel makes of a picture file's bytes before the editor's own reader sees them: its
// size and its magic, with the words vel reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace picture {

constexpr char kMagic[] = "QUIL0000";
constexpr size_t kMagicBytes = 8;

// The eight magic bytes as a quoted string, anything unprintable as \xNN.
std::string quoted(const uint8_t* bytes, size_t count);

// False with the one-line problem when the bytes are not the size of a picture file or do not
// start with its magic.
bool check_picture_bytes(const std::vector<uint8_t>& bytes, std::string& problem);

} // namespace picture
