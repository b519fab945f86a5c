// libpng reports errors by longjmp to the setjmp point of the call in progress. Each setjmp
// here sits in a small function with no objects of its own, and the work it guards runs in a
// function it calls, which also keeps no objects with destructors: the jump then skips no
// destructor, and every buffer lives in a state record owned by the caller.
#include "picture/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace picture {

namespace {

// ---- Reading ---------------------------------------------------------------------------------

// Far more than any real chunk a picture needs; keeps a forged zTXt or iCCP length from taking
// memory.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{8} << 20;
constexpr png_uint_32 kMaxCachedChunks = 128;

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    char message[200] = {};

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool indexed = false;
    int channels = 0;
    std::vector<std::array<uint8_t, 3>> palette;
    std::array<uint8_t, 256> palette_alpha{};
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_read(png_structp png, png_bytep out, size_t count) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (count > state->size - state->position) {
        png_error(png, "the file ends early (truncated)");
    }
    std::memcpy(out, state->data + state->position, count);
    state->position += count;
}

void read_body(ReadState& s) {
    png_set_read_fn(s.png, &s, on_png_read);
    png_set_user_limits(s.png, kMaxPngSide, kMaxPngSide);
    png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
    png_set_chunk_cache_max(s.png, kMaxCachedChunks);
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_read_info(s.png, s.info);

    int bit_depth = 0;
    int colour_type = 0;
    png_get_IHDR(s.png, s.info, &s.width, &s.height, &bit_depth, &colour_type, nullptr, nullptr,
                 nullptr);
    if (uint64_t{s.width} * s.height > kMaxPngPixels) {
        png_error(s.png, "the picture is too large");
    }

    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(s.png, s.info, &entries, &count) == 0 || count <= 0) {
            png_error(s.png, "a palette picture without a palette");
        }
        s.palette.resize(static_cast<size_t>(count));
        for (size_t i = 0; i < s.palette.size(); ++i) {
            s.palette[i] = {entries[i].red, entries[i].green, entries[i].blue};
        }
        s.palette_alpha.fill(255);
        png_bytep alpha = nullptr;
        int alpha_count = 0;
        if (png_get_tRNS(s.png, s.info, &alpha, &alpha_count, nullptr) != 0 && alpha != nullptr) {
            for (int i = 0; i < alpha_count && i < 256; ++i) {
                s.palette_alpha[static_cast<size_t>(i)] = alpha[i];
            }
        }
        s.indexed = true;
        if (bit_depth < 8) {
            png_set_packing(s.png);
        }
    } else {
        png_set_expand(s.png);
        if (bit_depth == 16) {
            png_set_scale_16(s.png);
        }
        if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) {
            png_set_gray_to_rgb(s.png);
        }
    }
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);

    s.channels = png_get_channels(s.png, s.info);
    const size_t row_bytes = png_get_rowbytes(s.png, s.info);
    const bool layout_ok = s.indexed ? (s.channels == 1 && row_bytes == s.width)
                                     : ((s.channels == 3 || s.channels == 4) &&
                                        row_bytes == size_t{s.width} * size_t(s.channels));
    if (!layout_ok) {
        png_error(s.png, "an unsupported pixel layout");
    }
    s.pixels.resize(row_bytes * s.height);
    s.rows.resize(s.height);
    for (size_t y = 0; y < s.height; ++y) {
        s.rows[y] = s.pixels.data() + y * row_bytes;
    }
    png_read_image(s.png, s.rows.data());
    png_read_end(s.png, nullptr);
}

bool run_read(ReadState& s) {
    if (setjmp(png_jmpbuf(s.png)) != 0) {
        return false;
    }
    read_body(s);
    return true;
}

// ---- Writing ---------------------------------------------------------------------------------

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t>* out = nullptr;
    char message[200] = {};

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 8;
    int colour_type = PNG_COLOR_TYPE_RGB;
    std::vector<png_color> palette;
    std::vector<png_bytep> rows;
};

void on_png_write_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_write(png_structp png, png_bytep data, size_t count) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    // No exception may cross libpng's C frames: an allocation that fails becomes libpng's error.
    bool stored = true;
    try {
        state->out->insert(state->out->end(), data, data + count);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored) {
        png_error(png, "out of memory");
    }
}

void on_png_flush(png_structp) {}

void write_body(WriteState& s) {
    png_set_write_fn(s.png, &s, on_png_write, on_png_flush);
    png_set_IHDR(s.png, s.info, s.width, s.height, s.bit_depth, s.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(s.png, s.info, s.palette.data(), static_cast<int>(s.palette.size()));
    }
    png_write_info(s.png, s.info);
    if (s.bit_depth < 8) {
        png_set_packing(s.png);
    }
    png_write_image(s.png, s.rows.data());
    png_write_end(s.png, nullptr);
}

bool run_write(WriteState& s) {
    if (setjmp(png_jmpbuf(s.png)) != 0) {
        return false;
    }
    write_body(s);
    return true;
}

// Rows point into pixels, which the caller keeps alive and unchanged for the call.
bool encode_png(WriteState& s, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    s.out = &bytes;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_png_write_error, on_png_warning);
    if (s.png == nullptr) {
        error = "out of memory";
        return false;
    }
    s.info = png_create_info_struct(s.png);
    bool ok = false;
    try {
        ok = s.info != nullptr && run_write(s);
    } catch (const std::bad_alloc&) {
        std::snprintf(s.message, sizeof s.message, "out of memory");
    }
    png_destroy_write_struct(&s.png, s.info != nullptr ? &s.info : nullptr);
    if (!ok) {
        bytes.clear();
        error =
            s.message[0] != '\0' ? std::string("cannot write PNG: ") + s.message : "out of memory";
        return false;
    }
    return true;
}

bool check_rgb(const RgbImage& image, std::string& error) {
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxPngSide ||
        image.height > kMaxPngSide) {
        error = "bad picture size";
        return false;
    }
    if (image.rgb.size() != size_t(image.width) * size_t(image.height) * 3) {
        error = "pixel data does not match the picture size";
        return false;
    }
    return true;
}

} // namespace

bool encode_png_rgb(const RgbImage& image, std::vector<uint8_t>& bytes, std::string& error) {
    if (!check_rgb(image, error)) {
        return false;
    }
    WriteState s;
    s.width = static_cast<png_uint_32>(image.width);
    s.height = static_cast<png_uint_32>(image.height);
    s.rows.resize(s.height);
    for (size_t y = 0; y < s.height; ++y) {
        // libpng's row pointers are not const; it only reads them when writing.
        s.rows[y] = const_cast<png_bytep>(image.rgb.data() + y * s.width * 3);
    }
    return encode_png(s, bytes, error);
}

bool check_indexed(int width, int height, const std::vector<uint8_t>& indices,
                   const std::vector<std::array<uint8_t, 3>>& palette, std::string& error) {
    if (indices.size() != size_t(width) * size_t(height)) {
        error = "pixel data does not match the picture size";
        return false;
    }
    if (palette.empty() || palette.size() > 256) {
        error = "a palette needs 1 to 256 entries";
        return false;
    }
    for (const uint8_t index : indices) {
        if (index >= palette.size()) {
            error = "a pixel's index lies outside the palette";
            return false;
        }
    }
    return true;
}

bool encode_png_indexed(int width, int height, const std::vector<uint8_t>& indices,
                        const std::vector<std::array<uint8_t, 3>>& palette,
                        std::vector<uint8_t>& bytes, std::string& error) {
    if (width <= 0 || height <= 0 || width > kMaxPngSide || height > kMaxPngSide) {
        error = "bad picture size";
        return false;
    }
    if (!check_indexed(width, height, indices, palette, error)) {
        return false;
    }
    WriteState s;
    s.width = static_cast<png_uint_32>(width);
    s.height = static_cast<png_uint_32>(height);
    s.colour_type = PNG_COLOR_TYPE_PALETTE;
    s.bit_depth = palette.size() <= 16 ? 4 : 8;
    for (const auto& entry : palette) {
        s.palette.push_back(png_color{entry[0], entry[1], entry[2]});
    }
    s.rows.resize(s.height);
    for (size_t y = 0; y < s.height; ++y) {
        s.rows[y] = const_cast<png_bytep>(indices.data() + y * s.width);
    }
    return encode_png(s, bytes, error);
}

bool encode_ppm(const RgbImage& image, std::vector<uint8_t>& bytes, std::string& error) {
    if (!check_rgb(image, error)) {
        return false;
    }
    const std::string header =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    bytes.assign(header.begin(), header.end());
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    return true;
}

bool decode_png(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    picture = PngPicture{};
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    // The size is read off the header before libpng sees it, whose own refusals of a large
    // picture differ with how large it is.
    if (!check_png_size(data, size, error)) {
        return false;
    }
    ReadState s;
    s.data = data;
    s.size = size;
    bool ok = false;
    try {
        s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_png_error, on_png_warning);
        if (s.png == nullptr) {
            error = "out of memory";
            return false;
        }
        s.info = png_create_info_struct(s.png);
        ok = s.info != nullptr && run_read(s);
    } catch (const std::bad_alloc&) {
        std::snprintf(s.message, sizeof s.message, "out of memory");
    }
    png_destroy_read_struct(&s.png, s.info != nullptr ? &s.info : nullptr, nullptr);
    if (!ok) {
        error = std::string("bad PNG: ") + (s.message[0] != '\0' ? s.message : "out of memory");
        return false;
    }

    const size_t pixel_count = size_t{s.width} * s.height;
    picture.image.width = static_cast<int>(s.width);
    picture.image.height = static_cast<int>(s.height);
    if (!s.indexed && s.channels == 3) {
        // The rows libpng wrote are the picture already: kept, not copied, so that a large
        // picture is held once.
        picture.image.rgb = std::move(s.pixels);
        return true;
    }
    picture.image.rgb.resize(pixel_count * 3);
    uint8_t* rgb = picture.image.rgb.data();
    if (s.indexed) {
        for (size_t i = 0; i < pixel_count; ++i) {
            const uint8_t index = s.pixels[i];
            if (index >= s.palette.size()) {
                error = "bad PNG: a pixel's index lies outside the palette";
                picture = PngPicture{};
                return false;
            }
            std::memcpy(rgb + i * 3, s.palette[index].data(), 3);
            if (s.palette_alpha[index] != 255) {
                picture.has_alpha = true;
            }
        }
        if (picture.has_alpha) {
            picture.alpha.resize(pixel_count);
            for (size_t i = 0; i < pixel_count; ++i) {
                picture.alpha[i] = s.palette_alpha[s.pixels[i]];
            }
        }
        picture.indexed = true;
        picture.indices = std::move(s.pixels);
        picture.palette = std::move(s.palette);
    } else if (s.channels == 4) {
        for (size_t i = 0; i < pixel_count; ++i) {
            std::memcpy(rgb + i * 3, s.pixels.data() + i * 4, 3);
            if (s.pixels[i * 4 + 3] != 255) {
                picture.has_alpha = true;
            }
        }
        if (picture.has_alpha) {
            picture.alpha.resize(pixel_count);
            for (size_t i = 0; i < pixel_count; ++i) {
                picture.alpha[i] = s.pixels[i * 4 + 3];
            }
        }
    }
    return true;
}

} // namespace picture
