// The vel tool's importers: the input as a PNG or BMP file, decoded by each decoder on its own
// and through the signature dispatch, then turned into a layer and a document when it decodes.
// Whatever the bytes, nothing may read or write outside its buffers, and what a decoder gives
// must be consistent: pixel buffers of the stated size, indices within the palette, a layer of
// colour numbers 0..15 with intensities 0..15.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "picture/formats.h"
#include "picture/import.h"
#include "picture/png.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "importers_fuzz: %s\n", what);
    std::abort();
}

// The checks walk every pixel; left out of the coverage tracing so that the fuzzer spends its
// time in the decoders.
__attribute__((no_sanitize("coverage"))) void check_picture(const picture::PngPicture& p) {
    const picture::RgbImage& im = p.image;
    if (im.width <= 0 || im.height <= 0 || im.width > picture::kMaxPngSide ||
        im.height > picture::kMaxPngSide) {
        fault("a decoded picture with an impossible size");
    }
    const size_t pixels = static_cast<size_t>(im.width) * static_cast<size_t>(im.height);
    if (im.rgb.size() != pixels * 3) {
        fault("the RGB buffer is not width x height x 3");
    }
    if (p.alpha.size() != (p.has_alpha ? pixels : 0)) {
        fault("the alpha buffer is not width x height where some pixel is not opaque");
    }
    if (p.indexed) {
        if (p.indices.size() != pixels || p.palette.empty() || p.palette.size() > 256) {
            fault("an indexed picture with a bad index buffer or palette");
        }
        for (size_t i = 0; i < pixels; ++i) {
            if (p.indices[i] >= p.palette.size()) {
                fault("an index beyond the palette");
            }
        }
    }
}

__attribute__((no_sanitize("coverage"))) void check_layer(const picture::PngPicture& picture,
                                                          int which) {
    picture::Triples base{};
    for (int i = 0; i < picture::kColours; ++i) {
        base[static_cast<size_t>(3 * i)] = static_cast<uint8_t>(i);
        base[static_cast<size_t>(3 * i + 1)] = static_cast<uint8_t>(15 - i);
        base[static_cast<size_t>(3 * i + 2)] = static_cast<uint8_t>(i / 2);
    }
    picture::Layer layer;
    std::string error;
    if (!picture::picture_to_layer(picture, base, layer, error)) {
        if (error.empty()) {
            fault("a refused layer without a reason");
        }
        return;
    }
    if (layer.indices.size() != static_cast<size_t>(picture::kPixels)) {
        fault("a layer of the wrong size");
    }
    for (uint8_t v : layer.indices) {
        if (v > 15) {
            fault("a layer colour number above 15");
        }
    }
    for (uint8_t v : layer.palette) {
        if (v > 15) {
            fault("a layer palette intensity above 15");
        }
    }
    auto document = std::make_unique<picture::Document>();
    picture::layer_to_document(layer, which, *document);
    for (int y = 0; y < picture::kHeight; y += 37) {
        for (int x = 0; x < picture::kWidth; x += 29) {
            const size_t at = static_cast<size_t>(y * picture::kWidth + x);
            if (document->colour(which, x, y) != layer.indices[at] ||
                document->mask(x, y) != (which == 0)) {
                fault("the document does not show the imported layer");
            }
        }
    }
}

bool decode_with(bool (*decode)(const uint8_t*, size_t, picture::PngPicture&, std::string&),
                 const uint8_t* data, size_t size, picture::PngPicture& picture) {
    std::string error;
    if (decode(data, size, picture, error)) {
        check_picture(picture);
        return true;
    }
    if (error.empty()) {
        fault("a refusal without a reason");
    }
    return false;
}

} // namespace

// The dispatch by signature decodes the bytes once; each decoder must also refuse bytes that
// do not carry its signature. What decodes becomes a layer (in layer 0 or 1 by the first byte).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool png_signature = size >= 8 && std::memcmp(data, kPng, 8) == 0;
    const bool bmp_signature = size >= 2 && data[0] == 'B' && data[1] == 'M';
    picture::PngPicture picture, other;
    if (!png_signature && decode_with(picture::decode_png, data, size, other)) {
        fault("the PNG decoder took bytes without the PNG signature");
    }
    if (!bmp_signature && decode_with(picture::decode_bmp, data, size, other)) {
        fault("the BMP decoder took bytes without the BMP signature");
    }
    // PNG, BMP, JPEG, GIF and WebP as vel reads them: a picture of the size its header gives,
    // or a refusal; a PNG or BMP also as a layer.
    if (decode_with(picture::decode_any, data, size, picture) && (png_signature || bmp_signature)) {
        check_layer(picture, size > 0 ? data[0] & 1 : 0);
    }
    return 0;
}
