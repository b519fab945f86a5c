#include "host/core/screen/console_lines.h"

namespace host {

std::string ConsoleLines::put(uint8_t byte) {
    constexpr uint8_t kEsc = 0x1B;
    switch (escape_) {
    case Escape::start:
        escape_ = byte == '[' ? Escape::control : byte == '=' ? Escape::position1 : Escape::none;
        return {};
    case Escape::position1:
        escape_ = Escape::position2;
        return {};
    case Escape::position2:
        escape_ = Escape::none;
        return {};
    case Escape::control:
        if (byte >= 0x20 && byte <= 0x3F) {
            return {}; // a parameter byte
        }
        escape_ = Escape::none;
        if (byte >= 0x40 && byte <= 0x7E) {
            return {}; // the final byte
        }
        break; // anything else ends the sequence and counts as itself
    case Escape::none:
        break;
    }
    if (byte == kEsc) {
        escape_ = Escape::start;
        return {};
    }
    if (byte == '\n') {
        std::string line = line_ + '\n';
        line_.clear();
        return line;
    }
    if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
        line_ += static_cast<char>(byte);
    } else if (byte >= 0x80) {
        line_ += '?';
    }
    return {};
}

std::string ConsoleLines::finish() {
    escape_ = Escape::none;
    if (line_.empty()) {
        return {};
    }
    std::string line = line_ + '\n';
    line_.clear();
    return line;
}

} // namespace host
