// The sizes of the two files the program writes, which their formats freeze: the image file
// (image.h) and the bitmap export (bmp.h).
#pragma once

#include <cstdint>

namespace editor {

constexpr uint32_t kImageFileBytes = 288056;
constexpr uint32_t kBmpFileBytes = 128118;

} // namespace editor
