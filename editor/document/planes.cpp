// The nine document planes behind the program's stack, and the plane cursor: one offset shared
// by all nine far pointers so that a walk through the picture moves every plane in step.
#include "editor/document/planes.h"

#include "editor/frame/records.h"

#include <cstddef>
#include <cstring>

#include "machine/services.h"

namespace editor {

namespace {

constexpr uint16_t kDocumentParagraphs = 18000;         // nine planes of 32,000 bytes
constexpr uint16_t kPlaneParagraphs = kPlaneBytes / 16; // 2,000
constexpr uint16_t kPlaneWords = kPlaneBytes / 2;

PlaneSet planes{};

} // namespace

const ProgramRecord kPlaneSetRecord{"planes", &planes, sizeof planes};

void reset_plane_set() {
    planes = PlaneSet{};
}

PlaneSet& plane_set() {
    return planes;
}

uint16_t document_size() {
    return kDocumentParagraphs;
}

void assign_planes(uint16_t base_paragraph) {
    for (int i = 0; i < kPlaneCount; ++i) {
        planes.entry[i].seg = static_cast<uint16_t>(base_paragraph + kPlaneParagraphs * i);
    }
}

void fill_initial_planes() {
    for (int i = 0; i < kPlaneCount; ++i) {
        const uint16_t value = i == kMaskPlane ? 0x0000 : 0xFFFF;
        for (uint16_t w = 0; w < kPlaneWords; ++w) {
            pc98::pokew(planes.entry[i].seg, static_cast<uint16_t>(w * 2), value);
        }
    }
}

void set_plane_cursor(uint16_t offset) {
    for (FarPtr& p : planes.entry) {
        p.off = offset;
    }
}

// A walk through the picture moves the cursor once for every byte it composes, so the nine
// offsets move together: the entries seen as 16-bit lanes (offset, segment, offset, ...) take
// two vector adds of n in every offset lane and 0 in every segment lane, each lane wrapping on
// its own as an offset does, and the ninth entry a plain add.
namespace {

using Lanes = uint16_t __attribute__((vector_size(16)));
static_assert(sizeof(FarPtr) == 4 && offsetof(FarPtr, off) == 0 && sizeof(PlaneSet) == 36);

void move_plane_cursor(uint16_t n) {
    const Lanes step = {n, 0, n, 0, n, 0, n, 0};
    Lanes first;
    Lanes second;
    std::memcpy(&first, &planes.entry[0], sizeof first);
    std::memcpy(&second, &planes.entry[4], sizeof second);
    first += step;
    second += step;
    std::memcpy(&planes.entry[0], &first, sizeof first);
    std::memcpy(&planes.entry[4], &second, sizeof second);
    planes.entry[8].off = static_cast<uint16_t>(planes.entry[8].off + n);
}

} // namespace

void advance_plane_cursor(uint16_t n) {
    move_plane_cursor(n);
}

void retreat_plane_cursor(uint16_t n) {
    move_plane_cursor(static_cast<uint16_t>(-n));
}

uint8_t plane_byte(int i) {
    return pc98::peekb(planes.entry[i].seg, planes.entry[i].off);
}

void set_plane_byte(int i, uint8_t value) {
    pc98::pokeb(planes.entry[i].seg, planes.entry[i].off, value);
}

} // namespace editor
