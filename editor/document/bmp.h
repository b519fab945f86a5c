// The bitmap export: the composite picture as a 16-colour Windows bitmap, 128,118 bytes.
#pragma once

#include <cstdint>

#include "editor/document/file_sizes.h"

namespace editor {
constexpr const char* kBmpName = "IMAGE.BMP"; // the one file the export writes

void reset_bmp_export(); // part of reset_document_state
uint16_t export_bmp(const char* name);
// When the file is missing but an interrupted export left a whole bitmap beside it, that copy
// becomes the file: 1 when it did.
uint16_t recover_bmp(const char* name);

} // namespace editor
