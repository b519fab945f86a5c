// The bitmap export. The file is built as a new copy beside the target and takes its place only
// once every byte is on the disk (files.h), so a full disk or a failed write leaves the previous
// IMAGE.BMP as it was instead of a truncated one.
#include "editor/document/bmp.h"

#include "editor/document/files.h"
#include "editor/document/planes.h"
#include "editor/frame/records.h"
#include "editor/palette/resident.h"

namespace editor {

namespace {

constexpr uint16_t kHeaderBytes = 54;
constexpr uint16_t kColourTableBytes = 64;
constexpr uint32_t kPixelDataOffset = kHeaderBytes + kColourTableBytes; // 118
constexpr uint32_t kPixelDataBytes = 128000;                            // 400 rows of 320
constexpr uint16_t kPictureWidth = 640;
constexpr uint16_t kPictureHeight = 400;
constexpr uint16_t kChunkBytes = 128; // 1,000 writes of pixel data

// A 4-bit intensity widened to 8 bits: v x 17 maps 0..15 onto 00h..FFh.
constexpr uint8_t kWiden[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

struct BmpExportState {
    uint8_t buffer[kChunkBytes]; // header, colour table and pixel chunks in turn
    uint16_t handle;
};

BmpExportState bmp;

void put16(uint16_t at, uint16_t value) {
    bmp.buffer[at] = static_cast<uint8_t>(value);
    bmp.buffer[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint16_t at, uint32_t value) {
    put16(at, static_cast<uint16_t>(value));
    put16(static_cast<uint16_t>(at + 2), static_cast<uint16_t>(value >> 16));
}

bool write_buffer(uint16_t count) {
    return write_file(bmp.handle, bmp.buffer, count) == count;
}

bool write_header() {
    for (uint8_t& b : bmp.buffer) {
        b = 0;
    }
    bmp.buffer[0] = 'B';
    bmp.buffer[1] = 'M';
    put32(2, kBmpFileBytes);
    put32(10, kPixelDataOffset);
    put32(14, 40);
    put32(18, kPictureWidth);
    put32(22, kPictureHeight); // positive: bottom row first
    put16(26, 1);
    put16(28, 4);
    put32(34, kPixelDataBytes);
    put32(46, 16);
    put32(50, 16);
    return write_buffer(kHeaderBytes);
}

// The block keeps green, red, blue; the bitmap wants blue, green, red and a zero byte.
bool write_colour_table() {
    for (uint8_t i = 0; i < 16; ++i) {
        uint8_t* entry = bmp.buffer + 4 * i;
        entry[0] = kWiden[palette_component(i, 2) & 0x0F];
        entry[1] = kWiden[palette_component(i, 0) & 0x0F];
        entry[2] = kWiden[palette_component(i, 1) & 0x0F];
        entry[3] = 0;
    }
    return write_buffer(kColourTableBytes);
}

// Reads one byte of each of the nine planes per eight pixels, moving each entry's offset on
// as it is read, and writes the composite two pixels to a byte, even x in the high nibble.
bool write_pixel_rows() {
    PlaneSet& planes = plane_set();
    uint16_t used = 0;
    for (int y = kPictureHeight - 1; y >= 0; --y) {
        set_plane_cursor(static_cast<uint16_t>(y * 80));
        uint8_t bytes[kPlaneCount] = {};
        uint8_t pending = 0;
        for (uint16_t x = 0; x < kPictureWidth; ++x) {
            if (x % 8 == 0) {
                for (int i = 0; i < kPlaneCount; ++i) {
                    bytes[i] = plane_byte(i);
                    ++planes.entry[i].off;
                }
            }
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
            const int layer_base = (bytes[kMaskPlane] & bit) != 0 ? 0 : 4;
            uint8_t value = 0;
            for (int k = 0; k < 4; ++k) {
                if ((bytes[layer_base + k] & bit) != 0) {
                    value = static_cast<uint8_t>(value | (1 << k));
                }
            }
            if (x % 2 == 0) {
                pending = static_cast<uint8_t>(value << 4);
                continue;
            }
            bmp.buffer[used++] = static_cast<uint8_t>(pending | value);
            if (used == kChunkBytes) {
                if (!write_buffer(kChunkBytes)) {
                    return false;
                }
                used = 0;
            }
        }
    }
    return true;
}

} // namespace

const ProgramRecord kBmpExportRecord{"bmp", &bmp, sizeof bmp};

void reset_bmp_export() {
    bmp = BmpExportState{};
}

uint16_t export_bmp(const char* name) {
    if (begin_replacement(name, bmp.handle) == 0) {
        return 0;
    }
    if (!write_header() || !write_colour_table() || !write_pixel_rows()) {
        abandon_replacement();
        return 0;
    }
    return finish_replacement();
}

uint16_t recover_bmp(const char* name) {
    constexpr char kSignature[2] = {'B', 'M'};
    return recover_replacement(name, kBmpFileBytes, kSignature, sizeof kSignature);
}

} // namespace editor
