// The image file IMAGE.VEL: magic, the 16 palette triples of the resident block, and the nine
// planes straight from and into memory, one DOS transfer per plane.
//
// Saving never truncates the file it replaces: the document goes to a new copy beside it, which
// takes the old file's place only once it is whole on the disk (files.h), so a full disk or a
// failing write leaves the previous picture as it was instead of a truncated one.
#include "editor/document/image.h"

#include "editor/document/bmp.h"
#include "editor/document/files.h"
#include "editor/document/planes.h"
#include "editor/frame/records.h"
#include "editor/frame/state.h"
#include "editor/palette/resident.h"
#include "machine/ports.h"

namespace editor {

namespace {

constexpr char kMagic[8] = {'Q', 'U', 'I', 'L', '0', '0', '0', '0'};
constexpr uint16_t kMagicBytes = sizeof kMagic;
constexpr uint8_t kPaletteEntries = 16;
constexpr uint16_t kTripleBytes = 3;
constexpr uint16_t kPaletteBytes = kPaletteEntries * kTripleBytes;
constexpr uint8_t kMaxIntensity = 15;
constexpr uint8_t kSeekStart = 0;
constexpr uint8_t kSeekEnd = 2;

struct ImageFile {
    uint16_t handle; // the open file, for the duration of one read or write
};

ImageFile image_file{};

// A palette byte of the file is a 4-bit intensity. A larger value cannot come from this
// program; taking it as full intensity is the nearest colour it could mean, whereas keeping its
// low nibble would turn 16 into black. Every component in the resident block thus stays in
// 0..15, which the packed colour and the bitmap export rely on.
uint8_t intensity(uint8_t stored) {
    return stored > kMaxIntensity ? kMaxIntensity : stored;
}

uint16_t read_planes() {
    set_plane_cursor(0);
    const PlaneSet& set = plane_set();
    for (const FarPtr& plane : set.entry) {
        if (read_file_far(image_file.handle, plane.seg, plane.off, kPlaneBytes) != kPlaneBytes) {
            return 0;
        }
    }
    return 1;
}

uint16_t read_palette() {
    for (uint8_t entry = 0; entry < kPaletteEntries; ++entry) {
        uint8_t triple[kTripleBytes] = {};
        if (read_file(image_file.handle, triple, kTripleBytes) != kTripleBytes) {
            return 0;
        }
        const uint8_t green = intensity(triple[0]);
        const uint8_t red = intensity(triple[1]);
        const uint8_t blue = intensity(triple[2]);
        set_palette_entry(entry, static_cast<uint16_t>(green * 256 + red * 16 + blue), 1);
    }
    return 1;
}

uint16_t read_checked_header() {
    if (seek_file(image_file.handle, kSeekEnd, 0, 0) == 0) {
        return 0;
    }
    uint16_t position[2] = {};
    if (tell_file(image_file.handle, position) == 0) {
        return 0;
    }
    if (position[0] != (kImageFileBytes & 0xFFFF) || position[1] != (kImageFileBytes >> 16)) {
        return 0;
    }
    if (seek_file(image_file.handle, kSeekStart, 0, 0) == 0) {
        return 0;
    }
    char magic[kMagicBytes] = {};
    if (read_file(image_file.handle, magic, kMagicBytes) != kMagicBytes) {
        return 0;
    }
    for (uint16_t i = 0; i < kMagicBytes; ++i) {
        if (magic[i] != kMagic[i]) {
            return 0;
        }
    }
    return 1;
}

uint16_t write_contents() {
    if (write_file(image_file.handle, kMagic, kMagicBytes) != kMagicBytes) {
        return 0;
    }
    if (write_file_far(image_file.handle, resident_palette_segment(), pc98::kResidentPaletteTriples,
                       kPaletteBytes) != kPaletteBytes) {
        return 0;
    }
    set_plane_cursor(0);
    const PlaneSet& set = plane_set();
    for (const FarPtr& plane : set.entry) {
        if (write_file_far(image_file.handle, plane.seg, plane.off, kPlaneBytes) != kPlaneBytes) {
            return 0;
        }
    }
    return 1;
}

} // namespace

const ProgramRecord kImageFileRecord{"image_file", &image_file, sizeof image_file};

void reset_document_state() {
    reset_plane_set();
    reset_replacement_state();
    reset_bmp_export();
    image_file = ImageFile{};
}

uint16_t read_image(const char* name) {
    if (open_file(image_file.handle, name, kOpenRead) == 0) {
        return 0;
    }
    const uint16_t ok = read_checked_header() != 0 && read_palette() != 0 && read_planes() != 0;
    close_file(image_file.handle);
    return ok;
}

uint16_t write_image(const char* name) {
    if (begin_replacement(name, image_file.handle) == 0) {
        return 0;
    }
    if (write_contents() == 0) {
        abandon_replacement();
        return 0;
    }
    return finish_replacement();
}

uint16_t recover_image(const char* name) {
    return recover_replacement(name, kImageFileBytes, kMagic, kMagicBytes);
}

} // namespace editor
