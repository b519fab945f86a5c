#include "picture/gif.h"

#include <gif_lib.h>

#include "picture/gif_lzw.h"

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

// The entries of the colour table giflib writes: a power of two, at least 2.
int table_size(const GifColours& colours) {
    int size = 2;
    while (size < static_cast<int>(colours.size())) {
        size *= 2;
    }
    return size;
}

// The colour table giflib writes, the entries beyond the colours black.
ColorMapObject* colour_map(const GifColours& colours) {
    const int size = table_size(colours);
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

// The highest number of a row, to tell a frame that names a colour it does not have.
uint8_t highest(const uint8_t* numbers, size_t size) {
    return size == 0 ? 0 : *std::max_element(numbers, numbers + size);
}

} // namespace

struct GifWriter::State {
    GifFileType* gif = nullptr;
    Sink sink;
    bool sink_failed = false;
    bool loop = false;
    int width = 0, height = 0;
    GifColours global;                // the first frame's colours
    std::vector<uint8_t> shown;       // the picture as the frames so far leave it, numbers ...
    GifColours shown_colours;         // ... in these colours
    std::vector<uint8_t> row;         // one row of the rectangle being written
    std::vector<uint8_t> row_differs; // of the frame being written, the rows that differ
    GifLzw lzw;
    std::string error;

    // Whether a frame's colour numbers mean what the ones shown mean: its colours begin with
    // theirs.
    bool same_numbers(const GifColours& colours) const {
        return colours.size() >= shown_colours.size() &&
               std::equal(shown_colours.begin(), shown_colours.end(), colours.begin());
    }

    // The rectangle where the frame's colours differ from the ones shown; right < 0 when they
    // are the same. The rows that differ are marked in row_differs. may_differ, when given and
    // the numbers mean what they meant, names the only rows that can differ (nonzero entries).
    // False, with the number in bad, when a row that differs names a colour the frame does not
    // have. Colour numbers compare directly while the frame's colours begin with the ones shown
    // (a screen's list only grows); otherwise, colour by colour.
    bool find_change(const uint8_t* indices, const GifColours& colours, const uint8_t* may_differ,
                     int& left, int& top, int& right, int& bottom, uint8_t& bad) {
        const bool same_numbers = this->same_numbers(colours);
        if (!same_numbers) {
            may_differ = nullptr;
        }
        left = width;
        top = height;
        right = -1;
        bottom = -1;
        const auto w = static_cast<size_t>(width);
        row_differs.assign(static_cast<size_t>(height), 0);
        for (int y = 0; y < height; ++y) {
            if (may_differ != nullptr && may_differ[y] == 0) {
                continue;
            }
            const uint8_t* in = indices + static_cast<size_t>(y) * w;
            const uint8_t* was = shown.data() + static_cast<size_t>(y) * w;
            if (same_numbers && std::memcmp(in, was, w) == 0) {
                continue;
            }
            bad = highest(in, w);
            if (bad >= colours.size()) {
                return false;
            }
            const auto differs = [&](int x) {
                return same_numbers ? in[x] != was[x] : colours[in[x]] != shown_colours[was[x]];
            };
            // Only what could widen the rectangle is looked at: from each end inwards.
            int x = 0;
            while (x < width && x < left && !differs(x)) {
                ++x;
            }
            const bool found_left = x < width && x < left;
            int r = width - 1;
            while (r >= 0 && r > right && !differs(r)) {
                --r;
            }
            const bool found_right = r >= 0 && r > right;
            if (found_left) {
                left = x;
            }
            if (found_right) {
                right = r;
            }
            // The numbers differ somewhere in the row (memcmp said so); colours may not.
            bool row_changed = same_numbers || found_left || found_right;
            for (int m = x; !row_changed && m <= r; ++m) {
                row_changed = differs(m);
            }
            if (row_changed) {
                row_differs[static_cast<size_t>(y)] = 1;
                top = std::min(top, y);
                bottom = y;
            }
        }
        return true;
    }

    // Whether a pixel of the frame shows what is shown there now.
    bool unchanged(const uint8_t* in, const uint8_t* was, const GifColours& colours,
                   bool numbers) const {
        return numbers ? *in == *was : colours[*in] == shown_colours[*was];
    }

    // A colour number of the frame's table (table_size entries) that no changed pixel of the
    // rectangle uses, to stand for the pixels that stay as they are; -1 when every one is used.
    int free_number(const uint8_t* indices, const GifColours& colours, int table_size, int left,
                    int top, int right, int bottom) const {
        const bool numbers = same_numbers(colours);
        std::array<bool, 256> used{};
        const auto w = static_cast<size_t>(width);
        for (int y = top; y <= bottom; ++y) {
            if (row_differs[static_cast<size_t>(y)] == 0) {
                continue;
            }
            const uint8_t* in = indices + static_cast<size_t>(y) * w;
            const uint8_t* was = shown.data() + static_cast<size_t>(y) * w;
            for (int x = left; x <= right; ++x) {
                if (!unchanged(in + x, was + x, colours, numbers)) {
                    used[in[x]] = true;
                }
            }
        }
        for (int i = 0; i < table_size; ++i) {
            if (!used[static_cast<size_t>(i)]) {
                return i;
            }
        }
        return -1;
    }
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
                          std::string& error, const uint8_t* may_differ) {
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
    // Every row of the first frame is looked at; of a later one, the rows that differ from
    // the frame before, which were looked at when they came.
    const auto bad_number = [&](uint8_t number) {
        error = "a GIF frame's pixel names colour " + std::to_string(number) + " of " +
                std::to_string(colours.size());
        return false;
    };
    if (frames_ == 0 && highest(indices, pixels) >= colours.size()) {
        return bad_number(highest(indices, pixels));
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
    int keep = NO_TRANSPARENT_COLOR; // the number that leaves a pixel as it is shown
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
    } else {
        uint8_t number = 0;
        if (!s.find_change(indices, colours, may_differ, left, top, right, bottom, number)) {
            return bad_number(number);
        }
        if (right < 0) {
            // Nothing changed: one pixel rewritten as it is carries the delay.
            left = right = top = bottom = 0;
        } else {
            // Inside the rectangle, what stays as it was is left to show through: long runs of
            // one number, which the compression makes short work of.
            keep = s.free_number(indices, colours, table_size(colours), left, top, right, bottom);
        }
    }

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = delay_cs;
    control.TransparentColor = keep;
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
    // The pixels are compressed here and handed to giflib as compressed data, after the code
    // size byte its image descriptor wrote (the bits of the table it uses).
    bool first_block = true;
    const uint8_t run_number = keep == NO_TRANSPARENT_COLOR ? 0 : static_cast<uint8_t>(keep);
    s.lzw.start(std::max(GifBitSize(table_size(colours)), 2), run_number,
                [&](const uint8_t* block) {
                    const int written =
                        first_block ? EGifPutCode(gif, 0, block) : EGifPutCodeNext(gif, block);
                    first_block = false;
                    return written != GIF_ERROR;
                });
    const bool numbers = frames_ > 0 && s.same_numbers(colours);
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* in = indices + static_cast<size_t>(y) * s.width + left;
        if (keep == NO_TRANSPARENT_COLOR) {
            std::memcpy(s.row.data(), in, static_cast<size_t>(w));
        } else if (s.row_differs[static_cast<size_t>(y)] == 0) {
            if (!s.lzw.put_run(static_cast<size_t>(w))) {
                return fail("pixels");
            }
            continue;
        } else {
            const uint8_t* was = s.shown.data() + static_cast<size_t>(y) * s.width + left;
            for (int x = 0; x < w; ++x) {
                s.row[static_cast<size_t>(x)] = s.unchanged(in + x, was + x, colours, numbers)
                                                    ? static_cast<uint8_t>(keep)
                                                    : in[x];
            }
        }
        if (!s.lzw.put(s.row.data(), static_cast<size_t>(w))) {
            return fail("pixels");
        }
    }
    if (!s.lzw.finish() || EGifPutCodeNext(gif, nullptr) == GIF_ERROR) {
        return fail("pixels");
    }
    // What a viewer shows now is this frame, all of it. Where the numbers mean what they meant,
    // the rows outside the rectangle hold them already.
    const size_t w_all = static_cast<size_t>(s.width);
    if (frames_ > 0 && s.same_numbers(colours)) {
        std::memcpy(s.shown.data() + static_cast<size_t>(top) * w_all,
                    indices + static_cast<size_t>(top) * w_all,
                    static_cast<size_t>(bottom - top + 1) * w_all);
    } else {
        s.shown.assign(indices, indices + w_all * static_cast<size_t>(s.height));
    }
    s.shown_colours = colours;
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
