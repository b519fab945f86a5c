#include "picture/check.h"

#include <cstring>

#include "editor/inspect.h"

namespace picture {

// Built by hand rather than with a string stream: the page links this, and a stream would bring
// the whole of the C++ library's locale machinery into its module.
std::string quoted(const uint8_t* bytes, size_t count) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string s = "\"";
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            s += "\\x";
            s += kHex[c >> 4];
            s += kHex[c & 0xF];
        }
    }
    s += '"';
    return s;
}

bool check_picture_bytes(const std::vector<uint8_t>& bytes, std::string& problem) {
    if (bytes.size() != editor::kImageFileBytes) {
        problem = std::to_string(bytes.size()) + " bytes, expected " +
                  std::to_string(editor::kImageFileBytes);
        return false;
    }
    if (std::memcmp(bytes.data(), kMagic, kMagicBytes) != 0) {
        problem = "magic is " + quoted(bytes.data(), kMagicBytes) + ", expected \"" + kMagic + "\"";
        return false;
    }
    return true;
}

} // namespace picture
