// The image file: 288,056 bytes, the magic "QUIL0000", 16 palette triples (green, red, blue) and
// the nine planes as they lie in memory.
#pragma once

#include <cstdint>

#include "editor/document/file_sizes.h"

namespace editor {

uint16_t read_image(const char* name);
uint16_t write_image(const char* name);
// When the file is missing but an interrupted save left a whole picture beside it, that copy
// becomes the file: 1 when it did.
uint16_t recover_image(const char* name);

} // namespace editor
