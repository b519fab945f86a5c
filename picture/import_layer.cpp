/*
 * Turns a decoded picture into a layer, and from there into the bytes of a picture file. The exact
 * path is tried first, and convert_picture takes over when the picture does not fit as it stands.
 * For a whole file, a Model is started and its palette serves as the base; the layer then goes
 * into the document, which is put back into the model and saved. Pixels decoded elsewhere enter
 * through picture_from_rgba, which can restore their colour numbers from the table that
 * header_palette read out of the original file.
 */
#include "picture/import_layer.h"

#include <cstring>

#include <memory>

#include "picture/import.h"
#include "picture/model.h"
#include "picture/size.h"

namespace picture {

namespace {

// The picture as it stands: 640 x 400, opaque, at most `colours` 4-bit colours.
bool take_exactly(const PngPicture& picture, const Triples& base, int colours, Layer& layer) {
    // A refusal here is no failure, since the caller then converts the picture, so the reason is
    // dropped.
    std::string ignored;
    if (picture.image.width != kWidth || picture.image.height != kHeight || picture.has_alpha ||
        !picture_to_layer(picture, base, layer, ignored)) {
        return false;
    }
    std::array<bool, kColours> used{};
    int count = 0;
    for (const uint8_t index : layer.indices) {
        if (!used[index & 15]) {
            used[index & 15] = true;
            ++count;
        }
    }
    // Counts colour numbers in use, not distinct colours: two numbers holding the same colour
    // count as two.
    return count <= colours;
}

// Big-endian, as PNG stores its lengths: 00 00 03 00 gives 768. Each byte is widened before its
// shift, so a high top byte cannot reach the sign bit of an int.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

} // namespace

bool import_layer(const PngPicture& picture, const ImportOptions& options, const Triples& base,
                  Converted& converted, bool& exact, std::string& error) {
    // The crop offsets matter under crop sizing alone; with any other sizing they are ignored
    // here.
    const bool whole_frame =
        options.sizing != Sizing::crop || (options.crop_x == 0 && options.crop_y == 0);
    exact = options.fixed_count == 0 && whole_frame &&
            take_exactly(picture, base, options.colours, converted.layer);
    if (exact) {
        converted.covered.assign(size_t{kPixels}, 1);
        return true;
    }
    return convert_picture(picture, options, base, converted, error);
}

bool imported_picture_file(const PngPicture& picture, const ImportOptions& options,
                           std::vector<uint8_t>& file, std::string& error) {
    Model model;
    if (!model.start(error)) {
        return false;
    }
    auto document = std::make_unique<Document>();
    model.get(*document); // the palette as the program's start-up loads it
    Converted converted;
    bool exact = false;
    if (!import_layer(picture, options, document->palette, converted, exact, error)) {
        return false;
    }
    // The document still holds the start-up planes from get, so whatever this call leaves alone
    // goes back unchanged with put.
    layer_to_document(converted.layer, 0, *document);
    // The layer's pixels are numbers into its own palette, so that palette must replace the
    // start-up one before put.
    document->palette = converted.layer.palette;
    model.put(*document);
    return model.save(file, error);
}

std::vector<std::array<uint8_t, 3>> header_palette(const uint8_t* data, size_t size) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::array<uint8_t, 3>> palette;
    // The size is tested first, so that memcmp does not read past a shorter buffer.
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
        return bmp_colour_table(data, size);
    }
    // Chunk by chunk (length, type, data, CRC) up to the pixels: PLTE must come before IDAT.
    size_t at = 8;
    // 12 is a chunk without its data. at never passes size, so the subtraction cannot wrap.
    while (size - at >= 12) {
        const uint32_t length = be32(data + at);
        const uint8_t* type = data + at + 4;
        // The length is held against what is left: with 25 bytes left, 13 is the longest data
        // accepted.
        if (length > size - at - 12 || std::memcmp(type, "IDAT", 4) == 0) {
            break;
        }
        if (std::memcmp(type, "PLTE", 4) == 0) {
            if (length % 3 != 0 || length / 3 > 256) {
                break;
            }
            for (uint32_t i = 0; i < length; i += 3) {
                const uint8_t* e = data + at + 8 + i;
                palette.push_back({e[0], e[1], e[2]});
            }
            break;
        }
        at += size_t{length} + 12;
    }
    return palette;
}

bool picture_from_rgba(int width, int height, const uint8_t* rgba, size_t size,
                       const std::vector<std::array<uint8_t, 3>>& palette, PngPicture& picture,
                       std::string& error) {
    // Cleared first, so a refused picture comes back empty rather than with old pixels.
    picture = PngPicture{};
    if (width <= 0 || height <= 0) {
        error = "the picture has no pixels";
        return false;
    }
    if (!check_picture_size(uint64_t(width), uint64_t(height), error)) {
        return false;
    }
    const size_t pixels = size_t(width) * size_t(height);
    if (size != pixels * 4) {
        error = "pixel data does not match the picture size";
        return false;
    }
    picture.image.width = width;
    picture.image.height = height;
    picture.image.rgb.resize(pixels * 3);
    bool translucent = false;
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(&picture.image.rgb[i * 3], rgba + i * 4, 3);
        translucent |= rgba[i * 4 + 3] != 255;
    }
    if (translucent) {
        picture.has_alpha = true;
        picture.alpha.resize(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            picture.alpha[i] = rgba[i * 4 + 3];
        }
        return true;
    }
    if (palette.empty()) {
        return true;
    }
    // Numbered by the file's table, as its reader numbers them: each colour by the first entry
    // that holds it. The entry last found is looked at first, since neighbours mostly share one.
    std::vector<uint8_t> first(palette.size());
    for (size_t j = 0; j < palette.size(); ++j) {
        first[j] = static_cast<uint8_t>(j);
        for (size_t k = 0; k < j; ++k) {
            if (palette[k] == palette[j]) {
                first[j] = static_cast<uint8_t>(k);
                break;
            }
        }
    }
    std::vector<uint8_t> indices(pixels);
    size_t last = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &picture.image.rgb[i * 3];
        if (std::memcmp(palette[last].data(), p, 3) != 0) {
            size_t j = 0;
            while (j < palette.size() && std::memcmp(palette[j].data(), p, 3) != 0) {
                ++j;
            }
            if (j == palette.size()) {
                return true; // a colour the table does not hold: not the file's numbers
            }
            last = j;
        }
        indices[i] = first[last];
    }
    // Set only once every pixel has found its entry; an early return above leaves the picture as
    // plain RGB.
    picture.indexed = true;
    picture.indices = std::move(indices);
    picture.palette = palette;
    return true;
}

} // namespace picture
