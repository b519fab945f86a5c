#include "picture/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace picture {
namespace {

constexpr int kMaxSide = 65535; // the logical screen's sides are 16-bit words

std::string gif_problem(const char* what, int code) {
    const char* text = GifErrorString(code);
    return std::string("cannot write the GIF (") + what +
           "): " + (text != nullptr ? text : "unknown error");
}

// The colour table giflib writes: a power of two of at least 2 entries, the rest black.
ColorMapObject* colour_map(const GifColours& colours) {
    int size = 2;
    while (size < static_cast<int>(colours.size())) {
        size *= 2;
    }
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    if (map == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < size; ++i) {
        const bool given = i < static_cast<int>(colours.size());
        map->Colors[i].Red = given ? colours[static_cast<size_t>(i)][0] : 0;
        map->Colors[i].Green = given ? colours[static_cast<size_t>(i)][1] : 0;
        map->Colors[i].Blue = given ? colours[static_cast<size_t>(i)][2] : 0;
    }
    return map;
}

} // namespace

struct GifWriter::State {
    GifFileType* gif = nullptr;
    Sink sink;
    bool sink_failed = false;
    bool loop = false;
    int width = 0, height = 0;
    GifColours global;          // the first frame's colours
    std::vector<uint8_t> shown; // the picture as the frames so far leave it, as RGB
    std::vector<uint8_t> row;   // one row of the rectangle being written
    std::string error;
};

namespace {

int on_write(GifFileType* gif, const GifByteType* data, int size) {
    auto* state = static_cast<GifWriter::State*>(gif->UserData);
    if (state->sink_failed || !state->sink(data, static_cast<size_t>(size))) {
        state->sink_failed = true;
        return 0;
    }
    return size;
}

} // namespace

GifWriter::GifWriter() = default;

GifWriter::~GifWriter() {
    if (state_ != nullptr) {
        if (state_->gif != nullptr) {
            int code = 0;
            EGifCloseFile(state_->gif, &code);
        }
        delete state_;
    }
}

bool GifWriter::open(int width, int height, bool loop, Sink sink, std::string& error) {
    if (state_ != nullptr) {
        error = "the GIF is already open";
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        error = "a GIF cannot be " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels (each side 1..65535)";
        return false;
    }
    state_ = new State;
    state_->sink = std::move(sink);
    state_->loop = loop;
    state_->width = width;
    state_->height = height;
    state_->row.resize(static_cast<size_t>(width));
    int code = 0;
    state_->gif = EGifOpen(state_, on_write, &code);
    if (state_->gif == nullptr) {
        error = gif_problem("open", code);
        return false;
    }
    // Delays and the looping extension are GIF89a's.
    EGifSetGifVersion(state_->gif, true);
    return true;
}

bool GifWriter::add_frame(const uint8_t* indices, const GifColours& colours, int delay_cs,
                          std::string& error) {
    if (state_ == nullptr || state_->gif == nullptr) {
        error = "the GIF is not open";
        return false;
    }
    State& s = *state_;
    if (colours.empty() || colours.size() > 256) {
        error = "a GIF frame takes 1..256 colours, not " + std::to_string(colours.size());
        return false;
    }
    const size_t pixels = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    for (size_t i = 0; i < pixels; ++i) {
        if (indices[i] >= colours.size()) {
            error = "a GIF frame's pixel names colour " + std::to_string(indices[i]) + " of " +
                    std::to_string(colours.size());
            return false;
        }
    }
    delay_cs = std::clamp(delay_cs, 0, 65535);
    GifFileType* gif = s.gif;
    auto fail = [&](const char* what) {
        error = s.sink_failed ? std::string("cannot write the GIF: its file refused the bytes")
                              : gif_problem(what, gif->Error);
        return false;
    };

    // The rectangle to write: everything for the first frame, else where the colours shown
    // change (compared as RGB, so a frame with a table of its own compares truly).
    int left = 0, top = 0, right = s.width - 1, bottom = s.height - 1;
    if (frames_ == 0) {
        s.global = colours;
        ColorMapObject* map = colour_map(colours);
        if (map == nullptr) {
            error = "out of memory for the GIF's colours";
            return false;
        }
        const int bits = GifBitSize(map->ColorCount);
        const int put = EGifPutScreenDesc(gif, s.width, s.height, bits, 0, map);
        GifFreeMapObject(map);
        if (put == GIF_ERROR) {
            return fail("screen");
        }
        if (s.loop) {
            static const uint8_t kLooping[] = {'N', 'E', 'T', 'S', 'C', 'A',
                                               'P', 'E', '2', '.', '0'};
            static const uint8_t kForever[] = {1, 0, 0}; // sub-block 1, play count 0: forever
            if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
                EGifPutExtensionBlock(gif, sizeof kLooping, kLooping) == GIF_ERROR ||
                EGifPutExtensionBlock(gif, sizeof kForever, kForever) == GIF_ERROR ||
                EGifPutExtensionTrailer(gif) == GIF_ERROR) {
                return fail("loop");
            }
        }
        s.shown.assign(pixels * 3, 0);
    } else {
        left = s.width;
        top = s.height;
        right = -1;
        bottom = -1;
        for (int y = 0; y < s.height; ++y) {
            const uint8_t* in = indices + static_cast<size_t>(y) * static_cast<size_t>(s.width);
            const uint8_t* was = s.shown.data() + static_cast<size_t>(y) * s.width * 3;
            for (int x = 0; x < s.width; ++x) {
                if (std::memcmp(colours[in[x]].data(), was + x * 3, 3) != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = y;
                }
            }
        }
        if (right < 0) {
            // Nothing changed: one pixel rewritten as it is carries the delay.
            left = right = top = bottom = 0;
        }
    }

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay_cs;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) ==
        GIF_ERROR) {
        return fail("frame control");
    }
    ColorMapObject* local = nullptr;
    if (colours != s.global) {
        local = colour_map(colours);
        if (local == nullptr) {
            error = "out of memory for the GIF's colours";
            return false;
        }
    }
    const int w = right - left + 1, h = bottom - top + 1;
    const int put = EGifPutImageDesc(gif, left, top, w, h, false, local);
    GifFreeMapObject(local);
    if (put == GIF_ERROR) {
        return fail("frame");
    }
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* in = indices + static_cast<size_t>(y) * s.width + left;
        std::memcpy(s.row.data(), in, static_cast<size_t>(w));
        if (EGifPutLine(gif, s.row.data(), w) == GIF_ERROR) {
            return fail("pixels");
        }
        uint8_t* was = s.shown.data() + (static_cast<size_t>(y) * s.width + left) * 3;
        for (int x = 0; x < w; ++x) {
            std::memcpy(was + x * 3, colours[in[x]].data(), 3);
        }
    }
    ++frames_;
    return true;
}

bool GifWriter::close(std::string& error) {
    if (state_ == nullptr || state_->gif == nullptr) {
        error = "the GIF is not open";
        return false;
    }
    if (frames_ == 0) {
        error = "a GIF needs at least one frame";
        return false;
    }
    int code = 0;
    const int closed = EGifCloseFile(state_->gif, &code);
    state_->gif = nullptr;
    if (closed == GIF_ERROR || state_->sink_failed) {
        error = state_->sink_failed ? "cannot write the GIF: its file refused the bytes"
                                    : gif_problem("end", code);
        return false;
    }
    return true;
}

bool encode_gif_frame(int width, int height, const std::vector<uint8_t>& indices,
                      const GifColours& colours, std::vector<uint8_t>& bytes, std::string& error) {
    if (indices.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        error = "a GIF frame of " + std::to_string(width) + " x " + std::to_string(height) +
                " needs as many indices";
        return false;
    }
    bytes.clear();
    GifWriter writer;
    const auto sink = [&bytes](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    };
    return writer.open(width, height, false, sink, error) &&
           writer.add_frame(indices.data(), colours, 0, error) && writer.close(error);
}

} // namespace picture
