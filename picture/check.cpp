#include "picture/check.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "editor/inspect.h"

namespace picture {

std::string quoted(const uint8_t* bytes, size_t count) {
    std::ostringstream s;
    s << '"';
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s << static_cast<char>(c);
        } else {
            s << "\\x" << std::hex << std::setw(2) << std::setfill('0') << std::uppercase << int{c}
              << std::dec;
        }
    }
    s << '"';
    return s.str();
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
