/*
 * Turns the bytes of a bitmap into pixels, pixels into a layer of 4-bit colours, and a layer into
 * a document's planes. decode_bmp checks sizes and offsets before it touches a pixel and takes its
 * colour table from bmp_colour_table, which checks its bytes afresh because it can also be called
 * alone. picture_to_layer accepts any PngPicture, not just one decoded here, so it tests buffer
 * sizes and indices again. The functions share no state; the results travel only through the out
 * parameters.
 */
#include "picture/import.h"

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

// Built byte by byte, so neither the alignment of p nor the host's byte order matters. The caller
// must already have checked that the bytes are there.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Widened to 64 bits so that negating the lowest 32-bit height, -2147483648, cannot overflow.
int64_t sle32(const uint8_t* p) {
    return static_cast<int32_t>(le32(p));
}

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kFileHeader = 14;

// The result is false every time, so a caller can set the reason and leave in one statement.
bool fail(std::string& error, const std::string& why) {
    error = "bad BMP: " + why;
    return false;
}

constexpr const char* kTruncated = "the file ends early (truncated)";

// Rounds to the nearest multiple of 17, which maps 0..255 onto 0..15: 8 gives 16 / 17 = 0, 9 gives
// 17 / 17 = 1, 246 gives 14 and 247 gives 15. As 17 is odd, there are no ties.
uint8_t round_intensity(uint8_t v) {
    return static_cast<uint8_t>((v + 8) / 17);
}

} // namespace

std::vector<std::array<uint8_t, 3>> bmp_colour_table(const uint8_t* data, size_t size) {
    std::vector<std::array<uint8_t, 3>> table;
    if (size < kFileHeader + 4 || data[0] != 'B' || data[1] != 'M') {
        return table;
    }
    const uint64_t pixel_offset = le32(data + 10);
    const uint32_t header = le32(data + 14);
    const bool core = header == kCoreHeader;
    // Once this holds, the reads below stay inside the header: the furthest ends at byte 36 of a
    // long one, or at byte 12 of the short one.
    if ((!core && header < 40) || size < kFileHeader + uint64_t{header}) {
        return table;
    }
    const uint8_t* info = data + kFileHeader;
    const uint16_t bits = le16(info + (core ? 10 : 14));
    // The 12-byte header has no count field; zero selects the full table below.
    const uint32_t colours_used = core ? 0 : le32(info + 32);
    if (bits != 1 && bits != 4 && bits != 8) {
        return table;
    }
    const uint64_t table_offset = kFileHeader + uint64_t{header};
    const uint64_t entry_bytes = core ? 3 : 4;
    // Zero or an excessive count means a full table, so 4 bits per pixel with a count of 0 gives
    // 16 entries. The cap also keeps an absurd count from sizing the vector.
    uint64_t count = colours_used == 0 || colours_used > (1u << bits) ? (1u << bits) : colours_used;
    // Some writers leave fewer entries than they announce; what lies before the pixels is all
    // the table there can be.
    const uint64_t room = std::min<uint64_t>(pixel_offset, size) > table_offset
                              ? std::min<uint64_t>(pixel_offset, size) - table_offset
                              : 0;
    // The division drops a partial entry. With a 40-byte header the table starts at 54; if the
    // pixels start at 94, the room is 40 bytes, so an announced 16 entries become 10.
    count = std::min(count, room / entry_bytes);
    table.resize(static_cast<size_t>(count)); // at most 256
    for (size_t i = 0; i < table.size(); ++i) {
        const uint8_t* e = data + table_offset + i * entry_bytes;
        // The file stores blue, green, red; the table is red, green, blue.
        table[i] = {e[2], e[1], e[0]};
    }
    return table;
}

bool decode_bmp(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    // Cleared first, and again if a bad index turns up halfway, so every failure leaves an empty
    // picture.
    picture = PngPicture{};
    if (size < 2 || data[0] != 'B' || data[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    if (size < kFileHeader + 4) {
        return fail(error, kTruncated);
    }
    const uint64_t pixel_offset = le32(data + 10);
    const uint32_t header = le32(data + 14);
    const bool core = header == kCoreHeader;
    if (!core && header != 40 && header != 52 && header != 56 && header != 108 && header != 124) {
        return fail(error, "unknown information header of " + std::to_string(header) + " bytes");
    }
    if (size < kFileHeader + header) {
        return fail(error, kTruncated);
    }
    const uint8_t* info = data + kFileHeader;
    int64_t width = 0;
    int64_t height = 0;
    uint16_t planes = 0;
    uint16_t bits = 0;
    uint32_t compression = kBiRgb;
    if (core) {
        width = le16(info + 4);
        height = le16(info + 6);
        planes = le16(info + 8);
        bits = le16(info + 10);
    } else {
        width = sle32(info + 4);
        height = sle32(info + 8);
        planes = le16(info + 12);
        bits = le16(info + 14);
        compression = le32(info + 16);
    }
    // A negative height marks rows stored top first. The 12-byte header's sizes are unsigned, so
    // its pictures are always bottom-up.
    const bool top_down = height < 0;
    if (top_down) {
        height = -height;
    }
    if (width <= 0 || height <= 0) {
        return fail(error, "a picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels");
    }
    if (!check_picture_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height), error)) {
        return false;
    }
    if (planes != 1) {
        return fail(error, std::to_string(planes) + " colour planes, expected 1");
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        return fail(error, std::to_string(bits) + " bits per pixel is not supported");
    }

    // 32-bit pixels: the channels in their usual bytes, blue lowest; alpha only when a header
    // says so.
    uint64_t table_offset = kFileHeader + header;
    bool alpha_channel = false;
    if (compression == kBiBitfields && bits == 32) {
        // Headers longer than 40 bytes hold the masks inside themselves at offset 40. After a
        // 40-byte header they follow as 12 extra bytes, which the header check above did not
        // cover.
        const uint8_t* masks = info + 40;
        if (header == 40) {
            if (size < table_offset + 12) {
                return fail(error, kTruncated);
            }
            masks = data + table_offset;
            table_offset += 12;
        }
        // The alpha mask is the fourth, at bytes 52 to 55, so a 52-byte header ends before it.
        const uint32_t alpha_mask = header >= 56 ? le32(info + 52) : 0;
        if (le32(masks) != 0x00FF0000 || le32(masks + 4) != 0x0000FF00 ||
            le32(masks + 8) != 0x000000FF || (alpha_mask != 0 && alpha_mask != 0xFF000000)) {
            return fail(error, "colour masks other than 8 bits each in the usual bytes");
        }
        alpha_channel = alpha_mask != 0;
    } else if (compression != kBiRgb) {
        return fail(error, "compression " + std::to_string(compression) + " is not supported");
    }
    if (pixel_offset < kFileHeader + header) {
        return fail(error, "the pixel data starts inside the headers");
    }

    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, 15 bytes, stored
    // as 16. The last row only needs its 15, so a file that leaves out the final padding is still
    // read.
    const uint64_t row_bytes = (uint64_t(width) * bits + 31) / 32 * 4;
    const uint64_t last_row_bytes = (uint64_t(width) * bits + 7) / 8;
    // The offset is compared first because size - pixel_offset would otherwise wrap round to a
    // huge number.
    if (pixel_offset > size ||
        size - pixel_offset < row_bytes * uint64_t(height - 1) + last_row_bytes) {
        return fail(error, kTruncated);
    }

    if (bits <= 8) {
        picture.palette = bmp_colour_table(data, size);
        if (picture.palette.empty()) {
            return fail(error, "a palette bitmap without a colour table");
        }
        picture.indexed = true;
    }

    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    picture.image.width = static_cast<int>(width);
    picture.image.height = static_cast<int>(height);
    picture.image.rgb.resize(w * h * 3);
    if (picture.indexed) {
        picture.indices.resize(w * h);
    }
    bool any_alpha = false;
    bool any_translucent = false;
    if (alpha_channel) {
        picture.alpha.resize(w * h);
    }
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* row = data + pixel_offset + r * row_bytes;
        // In a bottom-up file row 0 is the lowest line, so it lands at h - 1.
        const size_t y = top_down ? r : h - 1 - r;
        uint8_t* out = picture.image.rgb.data() + y * w * 3;
        for (size_t x = 0; x < w; ++x) {
            if (picture.indexed) {
                const size_t bit = x * bits;
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits, pixel 2
                // starts at bit 8 and is shifted by 4, pixel 3 starts at bit 12 and is shifted by
                // 0; both come from byte 1.
                const unsigned shift = static_cast<unsigned>(8 - bits - static_cast<int>(bit % 8));
                const uint8_t index =
                    static_cast<uint8_t>((row[bit / 8] >> shift) & ((1u << bits) - 1));
                // The table can be shorter than the bit depth allows, so an index that fits its
                // bits may still name no entry.
                if (index >= picture.palette.size()) {
                    picture = PngPicture{};
                    return fail(error, "a pixel's index lies outside the colour table");
                }
                picture.indices[y * w + x] = index;
                std::memcpy(out + x * 3, picture.palette[index].data(), 3);
            } else {
                const uint8_t* p = row + x * (bits / 8);
                out[x * 3] = p[2];
                out[x * 3 + 1] = p[1];
                out[x * 3 + 2] = p[0];
                if (alpha_channel) {
                    picture.alpha[y * w + x] = p[3];
                    any_alpha = any_alpha || p[3] != 0;
                    any_translucent = any_translucent || p[3] != 255;
                }
            }
        }
    }
    // A 32-bit bitmap whose alpha bytes are all zero was written by a program that does not
    // use them; the picture is opaque.
    picture.has_alpha = any_alpha && any_translucent;
    // Alpha that is 255 throughout is dropped too; the plane stays only when some value is
    // non-zero and some value is below 255.
    if (!picture.has_alpha) {
        picture.alpha = {};
    }
    return true;
}

// Use the layer only when this returns true: some failures come after its palette and indices have
// been partly written.
bool picture_to_layer(const PngPicture& picture, const Triples& base, Layer& layer,
                      std::string& error) {
    const RgbImage& image = picture.image;
    if (image.width != kWidth || image.height != kHeight) {
        error = std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels, expected 640 x 400";
        return false;
    }
    if (image.rgb.size() != size_t{kPixels} * 3) {
        error = "pixel data does not match the picture size";
        return false;
    }
    if (picture.has_alpha) {
        error = "has pixels that are not fully opaque; only opaque pictures can be imported";
        return false;
    }
    layer.palette = base;
    layer.indices.assign(kPixels, 0);

    // A palette picture with more than 16 entries is not refused here; it falls through and is
    // judged by the colours its pixels really use.
    if (picture.indexed && picture.palette.size() <= kColours &&
        picture.indices.size() == size_t{kPixels}) {
        for (size_t i = 0; i < picture.palette.size(); ++i) {
            const Rgb& c = picture.palette[i];
            // The layer's triples run green, red, blue, while c is red, green, blue: {255, 0, 136}
            // is stored as 0, 15, 8. Entries that round alike stay separate on this path, since
            // the pixels keep their numbers.
            layer.palette[i * 3] = round_intensity(c[1]);
            layer.palette[i * 3 + 1] = round_intensity(c[0]);
            layer.palette[i * 3 + 2] = round_intensity(c[2]);
        }
        for (size_t i = 0; i < size_t{kPixels}; ++i) {
            if (picture.indices[i] >= picture.palette.size()) {
                error = "a pixel's index lies outside the palette";
                return false;
            }
            layer.indices[i] = picture.indices[i];
        }
        return true;
    }

    // Distinct colours as they stand in the file, in the order they first appear.
    std::array<uint32_t, kColours> colours{};
    int count = 0;
    int last = -1;
    uint32_t last_key = 0;
    for (size_t i = 0; i < size_t{kPixels}; ++i) {
        const uint8_t* p = image.rgb.data() + i * 3;
        const uint32_t key = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        // Neighbouring pixels often share a colour, so the search runs only when the key differs
        // from the previous pixel's.
        if (last < 0 || key != last_key) {
            last = -1;
            for (int j = 0; j < count; ++j) {
                if (colours[static_cast<size_t>(j)] == key) {
                    last = j;
                    break;
                }
            }
            if (last < 0) {
                if (count == kColours) {
                    error = "more than 16 colours; a layer holds at most 16";
                    return false;
                }
                colours[static_cast<size_t>(count)] = key;
                last = count++;
            }
            last_key = key;
        }
        layer.indices[i] = static_cast<uint8_t>(last);
    }

    // Round each to 4 bits; colours that meet there share one entry.
    std::array<std::array<uint8_t, 3>, kColours> rounded{}; // green, red, blue
    // For example, FF0000 and FE0000 are two colours in the file, but both round to green 0, red
    // 15, blue 0 and so fall into one group.
    std::array<int, kColours> group{};                      // colour -> its rounded colour
    int groups = 0;
    for (int j = 0; j < count; ++j) {
        const uint32_t key = colours[static_cast<size_t>(j)];
        const std::array<uint8_t, 3> triple = {round_intensity(static_cast<uint8_t>(key >> 8)),
                                               round_intensity(static_cast<uint8_t>(key >> 16)),
                                               round_intensity(static_cast<uint8_t>(key))};
        int g = 0;
        while (g < groups && rounded[static_cast<size_t>(g)] != triple) {
            ++g;
        }
        if (g == groups) {
            rounded[static_cast<size_t>(groups++)] = triple;
        }
        group[static_cast<size_t>(j)] = g;
    }

    // A colour the base palette already has keeps that entry's number; the rest take the
    // lowest numbers still free.
    std::array<bool, kColours> taken{};
    std::array<int, kColours> slot{};
    slot.fill(-1);
    // All matches with base are claimed before any free number is given out; in a single pass, a
    // new colour could take the number a later one matches. If base holds a colour twice, the
    // lower number is used and the other stays free.
    for (int g = 0; g < groups; ++g) {
        for (size_t k = 0; k < size_t{kColours}; ++k) {
            const std::array<uint8_t, 3> entry = {base[k * 3], base[k * 3 + 1], base[k * 3 + 2]};
            if (!taken[k] && entry == rounded[static_cast<size_t>(g)]) {
                taken[k] = true;
                slot[static_cast<size_t>(g)] = static_cast<int>(k);
                break;
            }
        }
    }
    for (int g = 0; g < groups; ++g) {
        if (slot[static_cast<size_t>(g)] >= 0) {
            continue;
        }
        size_t k = 0;
        // This ends within the table: there are at most 16 groups, each taking one number, so a
        // group without one means a number is still free.
        while (taken[k]) {
            ++k;
        }
        taken[k] = true;
        slot[static_cast<size_t>(g)] = static_cast<int>(k);
        std::memcpy(layer.palette.data() + k * 3, rounded[static_cast<size_t>(g)].data(), 3);
    }
    // Chains the two maps: a pixel of file colour 2, in group 1, whose slot is 7, becomes 7.
    for (uint8_t& index : layer.indices) {
        index = static_cast<uint8_t>(slot[static_cast<size_t>(group[index])]);
    }
    return true;
}

// Expects a layer with all kPixels indices filled, as picture_to_layer leaves it on success; their
// count is not checked here.
void layer_to_document(const Layer& layer, int which, Document& document) {
    document.palette = layer.palette;
    // All ones in the planes below the mask is what makes the other layer read as colour 15. The
    // fills replace whole planes, so they must come before the pixels are set.
    for (int i = 0; i < kMask; ++i) {
        document.planes[static_cast<size_t>(i)].fill(0xFF);
    }
    document.planes[kMask].fill(which == 0 ? 0xFF : 0x00);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            document.set_colour(which, x, y, layer.indices[static_cast<size_t>(y * kWidth + x)]);
        }
    }
}

} // namespace picture
