// The document's planes as a record: nine far pointers, one per bit plane of 32,000 bytes, the
// mask plane last. The planes' operations are in planes.h.
#pragma once

#include <cstdint>

namespace editor {

constexpr int kPlaneCount = 9;
constexpr uint16_t kPlaneBytes = 32000;
constexpr int kMaskPlane = 8;

struct FarPtr {
    uint16_t off;
    uint16_t seg;
};

struct PlaneSet {
    FarPtr entry[kPlaneCount];
};

} // namespace editor
