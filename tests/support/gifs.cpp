#include "tests/support/gifs.h"

#include <gif_lib.h>

#include <cstring>

namespace testsupport {
namespace {

struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

int on_read(GifFileType* gif, GifByteType* out, int count) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t left = r->bytes->size() - r->at;
    const size_t n = std::min(left, static_cast<size_t>(count));
    std::memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

int on_write(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

} // namespace

GifFileType* open_gif_writer(std::vector<uint8_t>& out, int& error) {
    return EGifOpen(&out, on_write, &error);
}

bool decode_gif_movie(const std::vector<uint8_t>& bytes, GifMovie& movie, std::string& error,
                      bool keep_every_frame) {
    movie = GifMovie{};
    Reader reader{&bytes};
    int code = 0;
    GifFileType* gif = DGifOpen(&reader, on_read, &code);
    if (gif == nullptr) {
        error = GifErrorString(code);
        return false;
    }
    if (DGifSlurp(gif) == GIF_ERROR) {
        error = GifErrorString(gif->Error);
        DGifCloseFile(gif, &code);
        return false;
    }
    movie.width = gif->SWidth;
    movie.height = gif->SHeight;
    movie.last_rgb.assign(static_cast<size_t>(movie.width) * movie.height * 3, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = image.ExtensionBlocks[e];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
                const ExtensionBlock& n = image.ExtensionBlocks[e + 1];
                movie.loops =
                    n.ByteCount == 3 && n.Bytes[0] == 1 && n.Bytes[1] == 0 && n.Bytes[2] == 0;
            }
        }
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, i, &control);
        const GifImageDesc& d = image.ImageDesc;
        movie.frames.push_back(
            {d.Left, d.Top, d.Width, d.Height, control.DelayTime, d.ColorMap != nullptr});
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int px = d.Left + x, py = d.Top + y;
                if (px >= movie.width || py >= movie.height) {
                    continue;
                }
                const int number = image.RasterBits[y * d.Width + x];
                if (number == control.TransparentColor) {
                    continue; // what the frames before left shows through
                }
                const GifColorType c = map->Colors[number];
                uint8_t* out =
                    movie.last_rgb.data() + (static_cast<size_t>(py) * movie.width + px) * 3;
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
            }
        }
        if (keep_every_frame) {
            movie.rgb.push_back(movie.last_rgb);
        }
    }
    DGifCloseFile(gif, &code);
    return true;
}

} // namespace testsupport
