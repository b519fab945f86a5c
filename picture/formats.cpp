// libjpeg reports errors by longjmp to the setjmp point of the call in progress, as libpng
// does (png.cpp): each setjmp sits in a small function with no objects of its own, the work it
// guards runs in a function it calls that keeps no objects with destructors, and every buffer
// lives in a state record owned by the caller. giflib and libwebp return their errors.
#include "picture/formats.h"

#include <cstdio>
#include <cstring>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>

namespace picture {

namespace {

constexpr const char* kTruncated = "the file ends early (truncated)";

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegState {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool too_large = false;
    bool cmyk = false;
    bool inverted = false; // Adobe's CMYK, stored inverted
    std::string size_error;
    std::vector<uint8_t> pixels; // 3 or 4 bytes a pixel
};

void on_jpeg_error(j_common_ptr common) {
    auto* state = reinterpret_cast<JpegState*>(common->client_data);
    (*common->err->format_message)(common, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings are said nowhere, except the one for data that stops short: libjpeg would fill the
// rest of the picture with grey and call it done.
void on_jpeg_message(j_common_ptr common, int level) {
    if (level < 0 && common->err->msg_code == JWRN_JPEG_EOF) {
        auto* state = reinterpret_cast<JpegState*>(common->client_data);
        std::snprintf(state->message, sizeof state->message, "%s", kTruncated);
        std::longjmp(state->jump, 1);
    }
}

void jpeg_body(JpegState& s) {
    jpeg_create_decompress(&s.info);
    jpeg_mem_src(&s.info, s.data, static_cast<unsigned long>(s.size));
    jpeg_read_header(&s.info, TRUE);
    if (!check_picture_size(s.info.image_width, s.info.image_height, s.size_error)) {
        s.too_large = true;
        return;
    }
    s.cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    s.inverted = s.info.saw_Adobe_marker != 0;
    s.info.out_color_space = s.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&s.info);
    const size_t channels = static_cast<size_t>(s.info.output_components);
    if (channels != (s.cmyk ? 4u : 3u)) {
        std::snprintf(s.message, sizeof s.message, "an unsupported pixel layout");
        std::longjmp(s.jump, 1);
    }
    const size_t row = size_t{s.info.output_width} * channels;
    s.pixels.resize(row * s.info.output_height);
    while (s.info.output_scanline < s.info.output_height) {
        JSAMPROW at = s.pixels.data() + row * s.info.output_scanline;
        jpeg_read_scanlines(&s.info, &at, 1);
    }
    jpeg_finish_decompress(&s.info);
}

bool run_jpeg(JpegState& s) {
    if (setjmp(s.jump) != 0) {
        return false;
    }
    jpeg_body(s);
    return true;
}

// ---- GIF -------------------------------------------------------------------------------------

struct GifReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

int on_gif_read(GifFileType* gif, GifByteType* out, int count) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(count), r->size - r->at);
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

// giflib's error, or the truncation that caused it when the reader ran out of bytes.
std::string gif_problem(int code, const GifReader& reader) {
    std::string problem = "bad GIF: ";
    const char* text = GifErrorString(code);
    const bool ended =
        reader.at >= reader.size || code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON;
    problem.append(ended ? kTruncated : text != nullptr ? text : "unreadable");
    return problem;
}

// Reads the first frame of an open GIF into picture; false with the reason in error.
bool read_first_frame(GifFileType* gif, PngPicture& picture, std::string& error) {
    const int width = gif->SWidth;
    const int height = gif->SHeight;
    if (width <= 0 || height <= 0) {
        error = "bad GIF: a screen of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels";
        return false;
    }
    if (!check_picture_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height), error)) {
        return false;
    }
    int transparent = -1;
    bool have_frame = false;
    bool animated = false;
    std::vector<uint8_t> line;
    while (!animated) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            error = gif_problem(gif->Error, *static_cast<const GifReader*>(gif->UserData));
            return false;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                error = gif_problem(gif->Error, *static_cast<const GifReader*>(gif->UserData));
                return false;
            }
            // A graphic control block before the first frame: its transparent colour.
            if (code == GRAPHICS_EXT_FUNC_CODE && !have_frame && block != nullptr &&
                block[0] >= 4 && (block[1] & 1) != 0) {
                transparent = block[4];
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    error = gif_problem(gif->Error, *static_cast<const GifReader*>(gif->UserData));
                    return false;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            continue;
        }
        if (have_frame) {
            animated = true;
            break;
        }
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            error = gif_problem(gif->Error, *static_cast<const GifReader*>(gif->UserData));
            return false;
        }
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        if (map == nullptr || map->ColorCount <= 0) {
            error = "bad GIF: a frame without a colour table";
            return false;
        }
        if (desc.Width <= 0 || desc.Height <= 0 ||
            !check_picture_size(static_cast<uint64_t>(desc.Width),
                                static_cast<uint64_t>(desc.Height), error)) {
            if (error.empty()) {
                error = "bad GIF: an empty frame";
            }
            return false;
        }
        const size_t pixels = size_t(width) * size_t(height);
        picture.image.width = width;
        picture.image.height = height;
        picture.image.rgb.assign(pixels * 3, 0);
        picture.alpha.assign(pixels, 0);
        picture.indices.assign(pixels, 0);
        picture.palette.clear();
        for (int i = 0; i < map->ColorCount; ++i) {
            const GifColorType& c = map->Colors[i];
            picture.palette.push_back({c.Red, c.Green, c.Blue});
        }
        line.resize(size_t(desc.Width));
        // Interlaced frames come in four passes of rows.
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        bool outside_table = false;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = desc.Interlace ? kStart[pass] : 0;
            const int step = desc.Interlace ? kStep[pass] : 1;
            for (int r = start; r < desc.Height; r += step) {
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
                    error = gif_problem(gif->Error, *static_cast<const GifReader*>(gif->UserData));
                    return false;
                }
                const int y = desc.Top + r;
                if (y < 0 || y >= height) {
                    continue;
                }
                for (int c = 0; c < desc.Width; ++c) {
                    const int x = desc.Left + c;
                    const uint8_t index = line[size_t(c)];
                    if (x < 0 || x >= width || index == transparent) {
                        continue;
                    }
                    if (index >= map->ColorCount) {
                        outside_table = true;
                        continue;
                    }
                    const size_t i = size_t(y) * size_t(width) + size_t(x);
                    std::memcpy(picture.image.rgb.data() + i * 3, picture.palette[index].data(), 3);
                    picture.alpha[i] = 255;
                    picture.indices[i] = index;
                }
            }
        }
        if (outside_table) {
            error = "bad GIF: a pixel's index lies outside the colour table";
            return false;
        }
        have_frame = true;
    }
    if (!have_frame) {
        error = "bad GIF: no frame";
        return false;
    }
    picture.has_alpha = false;
    for (const uint8_t a : picture.alpha) {
        if (a != 255) {
            picture.has_alpha = true;
            break;
        }
    }
    if (picture.has_alpha) {
        picture.indices.clear();
        picture.palette.clear();
    } else {
        picture.alpha.clear();
        picture.indexed = true;
    }
    if (animated) {
        picture.note = "an animated GIF: only its first frame is taken";
    }
    return true;
}

} // namespace

bool decode_jpeg(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    picture = PngPicture{};
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) {
        error = "not a JPEG file";
        return false;
    }
    JpegState s;
    s.data = data;
    s.size = size;
    s.info.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = on_jpeg_error;
    s.errors.emit_message = on_jpeg_message;
    s.info.client_data = &s;
    bool ok = false;
    try {
        ok = run_jpeg(s);
    } catch (const std::bad_alloc&) {
        std::snprintf(s.message, sizeof s.message, "out of memory");
    }
    const int width = static_cast<int>(s.info.output_width);
    const int height = static_cast<int>(s.info.output_height);
    jpeg_destroy_decompress(&s.info);
    if (s.too_large) {
        error = s.size_error;
        return false;
    }
    if (!ok) {
        error = std::string("bad JPEG: ") + (s.message[0] != '\0' ? s.message : "out of memory");
        return false;
    }
    const size_t pixels = size_t(width) * size_t(height);
    picture.image.width = width;
    picture.image.height = height;
    if (!s.cmyk) {
        picture.image.rgb = std::move(s.pixels);
        return true;
    }
    // No colour profile is applied: each ink takes its share of white away, as a plain
    // conversion does.
    picture.image.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = s.pixels.data() + i * 4;
        const unsigned k = s.inverted ? p[3] : 255u - p[3];
        for (size_t c = 0; c < 3; ++c) {
            const unsigned ink = s.inverted ? p[c] : 255u - p[c];
            picture.image.rgb[i * 3 + c] = static_cast<uint8_t>((ink * k + 127) / 255);
        }
    }
    picture.note = "a CMYK JPEG: its colours are converted to RGB without a colour profile";
    return true;
}

bool decode_gif(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    picture = PngPicture{};
    if (size < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0)) {
        error = "not a GIF file";
        return false;
    }
    GifReader reader{data, size, 0};
    int code = 0;
    GifFileType* gif = DGifOpen(&reader, on_gif_read, &code);
    if (gif == nullptr) {
        error = gif_problem(code, reader);
        return false;
    }
    bool ok = false;
    try {
        ok = read_first_frame(gif, picture, error);
    } catch (const std::bad_alloc&) {
        error = "bad GIF: out of memory";
    }
    DGifCloseFile(gif, &code);
    if (!ok) {
        picture = PngPicture{};
    }
    return ok;
}

bool decode_webp(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    picture = PngPicture{};
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) {
        error = "not a WebP file";
        return false;
    }
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) {
        error = status == VP8_STATUS_NOT_ENOUGH_DATA ? std::string("bad WebP: ") + kTruncated
                                                     : "bad WebP: not a picture libwebp reads";
        return false;
    }
    if (features.width <= 0 || features.height <= 0 ||
        !check_picture_size(static_cast<uint64_t>(features.width),
                            static_cast<uint64_t>(features.height), error)) {
        if (error.empty()) {
            error = "bad WebP: an empty picture";
        }
        return false;
    }
    const size_t pixels = size_t(features.width) * size_t(features.height);
    std::vector<uint8_t> rgba;
    try {
        rgba.resize(pixels * 4);
    } catch (const std::bad_alloc&) {
        error = "bad WebP: out of memory";
        return false;
    }
    if (features.has_animation) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) {
            error = "bad WebP: libwebp is not the version it was built with";
            return false;
        }
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        const WebPData whole = {data, size};
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&whole, &options);
        WebPAnimInfo info{};
        uint8_t* frame = nullptr;
        int timestamp = 0;
        const bool ok = decoder != nullptr && WebPAnimDecoderGetInfo(decoder, &info) &&
                        int(info.canvas_width) == features.width &&
                        int(info.canvas_height) == features.height &&
                        WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame != nullptr;
        if (ok) {
            std::memcpy(rgba.data(), frame, rgba.size());
        }
        WebPAnimDecoderDelete(decoder);
        if (!ok) {
            error = "bad WebP: its first frame cannot be read (damaged or truncated)";
            return false;
        }
        if (info.frame_count > 1) {
            picture.note = "an animated WebP: only its first frame is taken";
        }
    } else if (WebPDecodeRGBAInto(data, size, rgba.data(), rgba.size(), features.width * 4) ==
               nullptr) {
        error = "bad WebP: its pixels cannot be read (damaged or truncated)";
        return false;
    }
    picture.image.width = features.width;
    picture.image.height = features.height;
    picture.image.rgb.resize(pixels * 3);
    picture.alpha.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(picture.image.rgb.data() + i * 3, rgba.data() + i * 4, 3);
        picture.alpha[i] = rgba[i * 4 + 3];
        picture.has_alpha = picture.has_alpha || rgba[i * 4 + 3] != 255;
    }
    if (!picture.has_alpha) {
        picture.alpha.clear();
    }
    return true;
}

} // namespace picture
