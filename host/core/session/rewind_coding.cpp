#include "host/core/session/rewind_coding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace host::rewind_coding {
namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
} // namespace

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
namespace {

uint32_t get16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}
} // namespace

uint32_t get32(const uint8_t* p) {
    return get16(p) | get16(p + 2) << 16;
}

namespace {

// The runs of a page turn its old bytes into its new ones. They code the exclusive-or of the
// two, x, in tokens of kind, alike bytes skipped before (x = 0), count, then: for a literal the
// count bytes of x; for a fill the one value x holds count times (a flat area painted over
// another); for a copy the distance back to where x held the same count bytes before (a
// pattern that repeats: the rows of a pattern, nine-word groups of a flat picture in
// expanded memory). Pages are at most 16 KiB.
enum Token : uint8_t { kLiteral = 0, kFillRun = 1, kCopy = 2 };
constexpr size_t kTokenHeader = 5;
// Below these lengths a token and the literal header after it cost more than they save.
constexpr size_t kMinAlike = 8;
constexpr size_t kMinFill = 12;
constexpr size_t kMinCopy = 12;
constexpr size_t kHashBits = 12;

uint32_t hash4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Appends a token's header and room for `extra` bytes after it; where those go.
uint8_t* put_token(std::vector<uint8_t>& out, Token kind, size_t same, size_t count, size_t extra) {
    const size_t at = out.size();
    out.resize(at + kTokenHeader + extra);
    uint8_t* p = out.data() + at;
    p[0] = kind;
    p[1] = static_cast<uint8_t>(same);
    p[2] = static_cast<uint8_t>(same >> 8);
    p[3] = static_cast<uint8_t>(count);
    p[4] = static_cast<uint8_t>(count >> 8);
    return p + kTokenHeader;
}

} // namespace

// The first place from i on where x is not zero, or n: eight bytes at a time, since most of a
// page written since the last step is usually as it was.
size_t first_nonzero(const uint8_t* x, size_t i, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t v = 0;
            std::memcpy(&v, x + i, 8);
            if (v != 0) {
                return i + static_cast<size_t>(std::countr_zero(v) / 8);
            }
        }
    }
    while (i < n && x[i] == 0) {
        ++i;
    }
    return i;
}

namespace {

// Appends the runs turning a[0..n) into b[0..n); nothing when they are alike. Short islands
// of alike bytes stay inside a literal.
void code_runs(const uint8_t* a, const uint8_t* b, size_t n, std::vector<uint8_t>& out) {
    std::array<uint8_t, kMaxRun> x;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t u = 0, v = 0;
        std::memcpy(&u, a + k, 8);
        std::memcpy(&v, b + k, 8);
        u ^= v;
        std::memcpy(x.data() + k, &u, 8);
    }
    for (; k < n; ++k) {
        x[k] = static_cast<uint8_t>(a[k] ^ b[k]);
    }
    std::array<uint16_t, size_t{1} << kHashBits> seen; // position + 1 of a 4-byte prefix
    seen.fill(0);
    size_t same = 0;
    size_t literal = 0; // x[literal..i) waits to go out as a literal
    size_t misses = 0;  // in a row: noise is passed over in longer strides
    auto flush = [&](size_t i) {
        if (i > literal) {
            std::memcpy(put_token(out, kLiteral, same, i - literal, i - literal),
                        x.data() + literal, i - literal);
            same = 0;
        }
    };
    size_t i = 0;
    while (i < n) {
        // Alike bytes and fills start where two neighbours are equal; over noise they seldom
        // are, and the test costs one comparison.
        if (i + 1 < n && x[i + 1] == x[i]) {
            if (x[i] == 0) {
                const size_t e = first_nonzero(x.data(), i + 2, n);
                if (e - i >= kMinAlike || e == n) {
                    flush(i);
                    same += e - i;
                    i = literal = e;
                    misses = 0;
                    continue;
                }
            } else {
                size_t e = i + 2;
                while (e < n && x[e] == x[i]) {
                    ++e;
                }
                if (e - i >= kMinFill) {
                    flush(i);
                    *put_token(out, kFillRun, same, e - i, 1) = x[i];
                    same = 0;
                    i = literal = e;
                    misses = 0;
                    continue;
                }
            }
        }
        if (i + 4 <= n) {
            const uint32_t h = hash4(x.data() + i);
            const size_t from = seen[h];
            seen[h] = static_cast<uint16_t>(i + 1);
            if (from != 0) {
                size_t m = 0;
                while (i + m < n && x[from - 1 + m] == x[i + m]) {
                    ++m;
                }
                if (m >= kMinCopy) {
                    flush(i);
                    uint8_t* d = put_token(out, kCopy, same, m, 2);
                    d[0] = static_cast<uint8_t>(i + 1 - from);
                    d[1] = static_cast<uint8_t>((i + 1 - from) >> 8);
                    same = 0;
                    i = literal = i + m;
                    misses /= 2; // between repeats in noise, the strides stay long
                    continue;
                }
            }
        }
        i += 1 + (misses++ >> 4);
    }
    flush(n);
}

} // namespace

// Applies runs to bytes (exclusive-or: the same runs turn either way).
void apply_runs(const uint8_t* coded, size_t length, uint8_t* bytes, size_t n) {
    std::array<uint8_t, kMaxRun> x;
    size_t at = 0;
    size_t pos = 0;
    while (pos + kTokenHeader <= length) {
        const uint8_t kind = coded[pos];
        const size_t same = get16(coded + pos + 1);
        const size_t count = get16(coded + pos + 3);
        pos += kTokenHeader;
        if (same > n - std::min(at, n) || count > n - at - same) {
            return; // not a page of this size
        }
        std::memset(x.data() + at, 0, same);
        at += same;
        if (kind == kLiteral && pos + count <= length) {
            std::memcpy(x.data() + at, coded + pos, count);
            pos += count;
        } else if (kind == kFillRun && pos < length) {
            std::memset(x.data() + at, coded[pos], count);
            pos += 1;
        } else if (kind == kCopy && pos + 2 <= length && get16(coded + pos) <= at &&
                   get16(coded + pos) > 0) {
            // Byte by byte: a copy may overlap what it makes.
            const size_t distance = get16(coded + pos);
            for (size_t k = 0; k < count; ++k) {
                x[at + k] = x[at + k - distance];
            }
            pos += 2;
        } else {
            return;
        }
        for (size_t k = 0; k < count; ++k) {
            bytes[at + k] ^= x[at + k];
        }
        at += count;
    }
}

namespace {

void put_length_at(std::vector<uint8_t>& out, size_t at) {
    const auto coded = static_cast<uint32_t>(out.size() - at - 4);
    for (int k = 0; k < 4; ++k) {
        out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(coded >> (8 * k));
    }
}

} // namespace

// Appends one page's entry: area, page, coded length, then the runs from a to b. Nothing
// when the two are alike.
void code_page(uint8_t area, uint32_t page, const uint8_t* a, const uint8_t* b, size_t n,
               std::vector<uint8_t>& out) {
    if (std::memcmp(a, b, n) == 0) {
        return;
    }
    out.push_back(area);
    put32(out, page);
    const size_t length_at = out.size();
    put32(out, 0);
    code_runs(a, b, n, out);
    put_length_at(out, length_at);
}

void apply_page(const uint8_t* coded, size_t length, uint8_t* bytes, size_t n) {
    apply_runs(coded, length, bytes, n);
}

// The devices' registers are mostly zeros (tables of the devices at rest): kept as runs
// against zeros, in pieces of 16 KiB, behind their length.
namespace {
constexpr size_t kDevicePiece = 16384;

} // namespace

std::vector<uint8_t> code_devices(const std::vector<uint8_t>& bytes) {
    static const std::vector<uint8_t> zeros(kDevicePiece, 0);
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(bytes.size()));
    for (size_t at = 0; at < bytes.size(); at += kDevicePiece) {
        const size_t length_at = out.size();
        put32(out, 0);
        code_runs(zeros.data(), bytes.data() + at, std::min(kDevicePiece, bytes.size() - at), out);
        put_length_at(out, length_at);
    }
    out.shrink_to_fit();
    return out;
}

std::vector<uint8_t> decode_devices(const std::vector<uint8_t>& coded) {
    std::vector<uint8_t> bytes(coded.size() >= 4 ? get32(coded.data()) : 0, 0);
    size_t pos = 4;
    for (size_t at = 0; at < bytes.size() && pos + 4 <= coded.size(); at += kDevicePiece) {
        const size_t length = get32(coded.data() + pos);
        pos += 4;
        apply_runs(coded.data() + pos, std::min(length, coded.size() - pos), bytes.data() + at,
                   std::min(kDevicePiece, bytes.size() - at));
        pos += length;
    }
    return bytes;
}

} // namespace host::rewind_coding
