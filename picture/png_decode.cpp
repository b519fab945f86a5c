#include "picture/png_decode.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/crc32.h"

namespace picture {

namespace {

struct Fail {
    const char* why;
};

// ---- inflate (RFC 1950 / 1951) ----

class BitReader {
  public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= size_) {
                throw Fail{"the compressed data ends early"};
            }
            v |= static_cast<uint32_t>((data_[pos_] >> bit_) & 1) << i;
            if (++bit_ == 8) {
                bit_ = 0;
                ++pos_;
            }
        }
        return v;
    }
    void align() {
        if (bit_ != 0) {
            bit_ = 0;
            ++pos_;
        }
    }
    uint8_t byte() {
        if (pos_ >= size_) {
            throw Fail{"the compressed data ends early"};
        }
        return data_[pos_++];
    }
    size_t position() const { return pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int bit_ = 0;
};

// A canonical Huffman code: counts of codes per length and the symbols in code order.
struct Huffman {
    std::array<uint16_t, 16> count{};
    std::vector<uint16_t> symbol;

    void build(const uint8_t* lengths, int n) {
        count.fill(0);
        for (int i = 0; i < n; ++i) {
            ++count[lengths[i]];
        }
        count[0] = 0;
        int left = 1;
        for (int len = 1; len < 16; ++len) {
            left = left * 2 - count[len];
            if (left < 0) {
                throw Fail{"a Huffman code is oversubscribed"};
            }
        }
        std::array<uint16_t, 16> offset{};
        for (int len = 1; len < 15; ++len) {
            offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
        }
        symbol.assign(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i) {
            if (lengths[i] != 0) {
                symbol[offset[lengths[i]]++] = static_cast<uint16_t>(i);
            }
        }
    }

    int decode(BitReader& in) const {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= static_cast<int>(in.bits(1));
            const int c = count[len];
            if (code - c < first) {
                return symbol[static_cast<size_t>(index + (code - first))];
            }
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        throw Fail{"a compressed code is not in its table"};
    }
};

constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void inflate_block(BitReader& in, const Huffman& lit, const Huffman& dist,
                   std::vector<uint8_t>& out, size_t limit) {
    for (;;) {
        const int sym = lit.decode(in);
        if (sym < 256) {
            out.push_back(static_cast<uint8_t>(sym));
        } else if (sym == 256) {
            return;
        } else {
            const int li = sym - 257;
            if (li >= 29) {
                throw Fail{"a bad length code"};
            }
            const size_t len = kLengthBase[li] + in.bits(kLengthExtra[li]);
            const int di = dist.decode(in);
            if (di >= 30) {
                throw Fail{"a bad distance code"};
            }
            const size_t d = kDistBase[di] + in.bits(kDistExtra[di]);
            if (d > out.size()) {
                throw Fail{"a distance reaches before the start of the data"};
            }
            for (size_t i = 0; i < len; ++i) {
                out.push_back(out[out.size() - d]);
            }
        }
        if (out.size() > limit) {
            throw Fail{"more pixel data than the picture holds"};
        }
    }
}

std::vector<uint8_t> zlib_inflate(const std::vector<uint8_t>& z, size_t limit) {
    if (z.size() < 2 || (z[0] & 0x0F) != 8 || ((z[0] << 8) | z[1]) % 31 != 0 || (z[1] & 0x20)) {
        throw Fail{"the pixel data is not a zlib stream"};
    }
    BitReader in(z.data() + 2, z.size() - 2);
    std::vector<uint8_t> out;
    Huffman lit, dist;
    bool last = false;
    while (!last) {
        last = in.bits(1) != 0;
        const uint32_t type = in.bits(2);
        if (type == 0) {
            in.align();
            const uint32_t len = in.byte() | in.byte() << 8;
            const uint32_t nlen = in.byte() | in.byte() << 8;
            if ((len ^ 0xFFFF) != nlen) {
                throw Fail{"a stored block's length is damaged"};
            }
            for (uint32_t i = 0; i < len; ++i) {
                out.push_back(in.byte());
            }
            if (out.size() > limit) {
                throw Fail{"more pixel data than the picture holds"};
            }
        } else if (type == 1) {
            uint8_t lengths[288 + 30];
            std::memset(lengths, 8, 144);
            std::memset(lengths + 144, 9, 112);
            std::memset(lengths + 256, 7, 24);
            std::memset(lengths + 280, 8, 8);
            std::memset(lengths + 288, 5, 30);
            lit.build(lengths, 288);
            dist.build(lengths + 288, 30);
            inflate_block(in, lit, dist, out, limit);
        } else if (type == 2) {
            const int nlit = static_cast<int>(in.bits(5)) + 257;
            const int ndist = static_cast<int>(in.bits(5)) + 1;
            const int ncode = static_cast<int>(in.bits(4)) + 4;
            if (nlit > 286 || ndist > 30) {
                throw Fail{"a block has too many codes"};
            }
            static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
            uint8_t lengths[320] = {};
            for (int i = 0; i < ncode; ++i) {
                lengths[kOrder[i]] = static_cast<uint8_t>(in.bits(3));
            }
            Huffman lencode;
            lencode.build(lengths, 19);
            std::memset(lengths, 0, sizeof lengths);
            int i = 0;
            while (i < nlit + ndist) {
                const int sym = lencode.decode(in);
                if (sym < 16) {
                    lengths[i++] = static_cast<uint8_t>(sym);
                    continue;
                }
                uint8_t value = 0;
                int repeat = 0;
                if (sym == 16) {
                    if (i == 0) {
                        throw Fail{"a repeated code length with none before it"};
                    }
                    value = lengths[i - 1];
                    repeat = 3 + static_cast<int>(in.bits(2));
                } else if (sym == 17) {
                    repeat = 3 + static_cast<int>(in.bits(3));
                } else {
                    repeat = 11 + static_cast<int>(in.bits(7));
                }
                if (i + repeat > nlit + ndist) {
                    throw Fail{"code lengths run past their table"};
                }
                while (repeat-- > 0) {
                    lengths[i++] = value;
                }
            }
            if (lengths[256] == 0) {
                throw Fail{"a block without an end code"};
            }
            lit.build(lengths, nlit);
            dist.build(lengths + nlit, ndist);
            inflate_block(in, lit, dist, out, limit);
        } else {
            throw Fail{"a compressed block of an unknown type"};
        }
    }
    return out;
}

// ---- PNG ----

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the row filters of one (sub-)image in place; raw holds height rows of 1 + stride bytes.
void unfilter(uint8_t* raw, size_t stride, size_t height, size_t bpp) {
    const uint8_t* prev = nullptr;
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = raw + y * (stride + 1);
        const uint8_t type = row[0];
        uint8_t* px = row + 1;
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= bpp ? px[i - bpp] : 0;
            const int b = prev != nullptr ? prev[i] : 0;
            const int c = prev != nullptr && i >= bpp ? prev[i - bpp] : 0;
            switch (type) {
            case 0:
                break;
            case 1:
                px[i] = static_cast<uint8_t>(px[i] + a);
                break;
            case 2:
                px[i] = static_cast<uint8_t>(px[i] + b);
                break;
            case 3:
                px[i] = static_cast<uint8_t>(px[i] + (a + b) / 2);
                break;
            case 4:
                px[i] = static_cast<uint8_t>(px[i] + paeth(a, b, c));
                break;
            default:
                throw Fail{"a row has an unknown filter"};
            }
        }
        prev = px;
    }
}

struct Header {
    uint32_t width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0, channels = 0;
};

// Sample n (0-based) of a row of samples of `depth` bits.
uint32_t sample(const uint8_t* row, size_t n, int depth) {
    if (depth == 16) {
        return static_cast<uint32_t>(row[2 * n]) << 8 | row[2 * n + 1];
    }
    if (depth == 8) {
        return row[n];
    }
    const size_t bit = n * static_cast<size_t>(depth);
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A sample widened or scaled to 8 bits as libpng's expand and scale_16 do.
uint8_t to8(uint32_t v, int depth) {
    if (depth == 16) {
        return static_cast<uint8_t>((v * 255 + 32895) >> 16);
    }
    return static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
}

} // namespace

bool decode_png_portable(const uint8_t* data, size_t size, PngPicture& picture,
                         std::string& error) {
    picture = PngPicture{};
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    if (!check_png_size(data, size, error)) {
        return false;
    }
    try {
        Header h;
        std::vector<std::array<uint8_t, 3>> palette;
        std::array<uint8_t, 256> palette_alpha{};
        palette_alpha.fill(255);
        bool has_trns = false;
        std::array<uint32_t, 3> trns{}; // the transparent grey or RGB value
        std::vector<uint8_t> z;
        bool seen_header = false, seen_end = false;
        size_t at = 8;
        while (!seen_end) {
            if (size - at < 12) {
                throw Fail{"the file ends early (truncated)"};
            }
            const uint32_t len = be32(data + at);
            if (len > 0x7FFFFFFFu || size - at - 12 < len) {
                throw Fail{"the file ends early (truncated)"};
            }
            const uint8_t* type = data + at + 4;
            const uint8_t* body = data + at + 8;
            if (pc98::crc32(type, len + 4) != be32(body + len)) {
                throw Fail{"a chunk's checksum is wrong"};
            }
            at += 12 + len;
            const std::string name(reinterpret_cast<const char*>(type), 4);
            if (!seen_header && name != "IHDR") {
                throw Fail{"the first chunk is not IHDR"};
            }
            if (name == "IHDR") {
                if (seen_header || len != 13) {
                    throw Fail{"a bad IHDR chunk"};
                }
                seen_header = true;
                h.width = be32(body);
                h.height = be32(body + 4);
                h.depth = body[8];
                h.type = body[9];
                h.interlace = body[12];
                if (h.width == 0 || h.height == 0) {
                    throw Fail{"bad picture size"};
                }
                // Its size was checked before the first chunk was read (check_png_size).
                const int d = h.depth;
                const bool ok =
                    (h.type == 0 && (d == 1 || d == 2 || d == 4 || d == 8 || d == 16)) ||
                    (h.type == 3 && (d == 1 || d == 2 || d == 4 || d == 8)) ||
                    ((h.type == 2 || h.type == 4 || h.type == 6) && (d == 8 || d == 16));
                if (!ok || body[10] != 0 || body[11] != 0 || h.interlace > 1) {
                    throw Fail{"an unsupported pixel layout"};
                }
                h.channels = h.type == 2 ? 3 : h.type == 4 ? 2 : h.type == 6 ? 4 : 1;
            } else if (name == "PLTE") {
                if (len == 0 || len % 3 != 0 || len / 3 > 256) {
                    throw Fail{"a bad palette"};
                }
                palette.resize(len / 3);
                for (size_t i = 0; i < palette.size(); ++i) {
                    palette[i] = {body[3 * i], body[3 * i + 1], body[3 * i + 2]};
                }
            } else if (name == "tRNS") {
                if (h.type == 3) {
                    for (uint32_t i = 0; i < len && i < 256; ++i) {
                        palette_alpha[i] = body[i];
                    }
                } else if ((h.type == 0 && len == 2) || (h.type == 2 && len == 6)) {
                    has_trns = true;
                    for (uint32_t i = 0; i < len / 2; ++i) {
                        trns[i] = static_cast<uint32_t>(body[2 * i]) << 8 | body[2 * i + 1];
                    }
                }
            } else if (name == "IDAT") {
                z.insert(z.end(), body, body + len);
            } else if (name == "IEND") {
                seen_end = true;
            } else if ((type[0] & 0x20) == 0) {
                throw Fail{"an unknown critical chunk"};
            }
        }
        if (h.type == 3 && palette.empty()) {
            throw Fail{"a palette picture without a palette"};
        }

        // The passes: one for a plain picture, Adam7's seven for an interlaced one.
        struct Pass {
            int x0, y0, dx, dy;
        };
        static constexpr Pass kPlain[] = {{0, 0, 1, 1}};
        static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        const Pass* passes = h.interlace ? kAdam7 : kPlain;
        const int pass_count = h.interlace ? 7 : 1;
        const size_t bits_per_pixel = static_cast<size_t>(h.depth * h.channels);
        const size_t bpp = (bits_per_pixel + 7) / 8;
        size_t expected = 0;
        for (int p = 0; p < pass_count; ++p) {
            const Pass& s = passes[p];
            const size_t w = h.width > uint32_t(s.x0) ? (h.width - s.x0 + s.dx - 1) / s.dx : 0;
            const size_t rows = h.height > uint32_t(s.y0) ? (h.height - s.y0 + s.dy - 1) / s.dy : 0;
            if (w != 0 && rows != 0) {
                expected += rows * (1 + (w * bits_per_pixel + 7) / 8);
            }
        }
        std::vector<uint8_t> raw = zlib_inflate(z, expected + (size_t{1} << 20));
        if (raw.size() < expected) {
            throw Fail{"the pixel data ends early"};
        }

        const size_t pixels = size_t{h.width} * h.height;
        picture.image.width = static_cast<int>(h.width);
        picture.image.height = static_cast<int>(h.height);
        picture.image.rgb.resize(pixels * 3);
        picture.alpha.assign(pixels, 255); // given up below when every pixel is opaque
        if (h.type == 3) {
            picture.indexed = true;
            picture.indices.resize(pixels);
            picture.palette = palette;
        }
        size_t offset = 0;
        for (int p = 0; p < pass_count; ++p) {
            const Pass& s = passes[p];
            const size_t w = h.width > uint32_t(s.x0) ? (h.width - s.x0 + s.dx - 1) / s.dx : 0;
            const size_t rows = h.height > uint32_t(s.y0) ? (h.height - s.y0 + s.dy - 1) / s.dy : 0;
            if (w == 0 || rows == 0) {
                continue;
            }
            const size_t stride = (w * bits_per_pixel + 7) / 8;
            unfilter(raw.data() + offset, stride, rows, bpp);
            for (size_t r = 0; r < rows; ++r) {
                const uint8_t* row = raw.data() + offset + r * (stride + 1) + 1;
                const size_t y = s.y0 + r * s.dy;
                for (size_t c = 0; c < w; ++c) {
                    const size_t x = s.x0 + c * s.dx;
                    const size_t i = y * h.width + x;
                    uint8_t* out = picture.image.rgb.data() + i * 3;
                    const size_t n = c * static_cast<size_t>(h.channels);
                    if (h.type == 3) {
                        const uint32_t index = sample(row, c, h.depth);
                        if (index >= palette.size()) {
                            throw Fail{"a pixel's index lies outside the palette"};
                        }
                        picture.indices[i] = static_cast<uint8_t>(index);
                        std::memcpy(out, palette[index].data(), 3);
                        picture.alpha[i] = palette_alpha[index];
                        picture.has_alpha |= palette_alpha[index] != 255;
                        continue;
                    }
                    const bool colour = (h.type & 2) != 0;
                    const uint32_t v0 = sample(row, n, h.depth);
                    const uint32_t v1 = colour ? sample(row, n + 1, h.depth) : v0;
                    const uint32_t v2 = colour ? sample(row, n + 2, h.depth) : v0;
                    out[0] = to8(v0, h.depth);
                    out[1] = to8(v1, h.depth);
                    out[2] = to8(v2, h.depth);
                    if (h.type & 4) {
                        const uint32_t a = sample(row, n + (colour ? 3 : 1), h.depth);
                        picture.alpha[i] = to8(a, h.depth);
                        picture.has_alpha |= a != (1u << h.depth) - 1;
                    } else if (has_trns) {
                        const bool clear = colour
                                               ? (v0 == trns[0] && v1 == trns[1] && v2 == trns[2])
                                               : v0 == trns[0];
                        picture.alpha[i] = clear ? 0 : 255;
                        picture.has_alpha |= clear;
                    }
                }
            }
            offset += rows * (stride + 1);
        }
        if (!picture.has_alpha) {
            picture.alpha = {};
        }
    } catch (const Fail& f) {
        picture = PngPicture{};
        error = std::string("bad PNG: ") + f.why;
        return false;
    } catch (const std::bad_alloc&) {
        picture = PngPicture{};
        error = "bad PNG: out of memory";
        return false;
    }
    return true;
}

} // namespace picture
