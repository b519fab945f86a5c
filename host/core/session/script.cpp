#include "host/core/session/script.h"

#include "host/core/input/keys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/session/signals.h"

namespace host {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A script text quoted for an error message: printable ASCII kept, everything else as \xNN,
// cut short so that a huge line gives a short message.
std::string quoted(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "'";
    size_t shown = 0;
    for (char ch : s) {
        if (shown == 40) {
            out += "...";
            break;
        }
        const auto c = static_cast<uint8_t>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        ++shown;
    }
    out += "'";
    return out;
}

// One line split into words, remembering where each word starts so that commands taking the
// rest of the line (type, file names) can have it.
struct Line {
    std::string_view text; // without comment and trailing blanks
    std::vector<std::string_view> words;
    std::vector<size_t> starts;

    std::string_view rest_from(size_t word) const {
        return word < words.size() ? text.substr(starts[word]) : std::string_view{};
    }
};

Line split(std::string_view raw) {
    Line line;
    // A '#' at the start of a word begins a comment.
    size_t end = raw.size();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '#' && (i == 0 || is_blank(raw[i - 1]))) {
            end = i;
            break;
        }
    }
    while (end > 0 && (is_blank(raw[end - 1]) || raw[end - 1] == '\r')) {
        --end;
    }
    line.text = raw.substr(0, end);
    size_t i = 0;
    while (i < end) {
        while (i < end && is_blank(raw[i])) {
            ++i;
        }
        if (i == end) {
            break;
        }
        const size_t start = i;
        while (i < end && !is_blank(raw[i])) {
            ++i;
        }
        line.words.push_back(raw.substr(start, i - start));
        line.starts.push_back(start);
    }
    return line;
}

bool parse_decimal(std::string_view s, uint64_t limit, uint64_t& value) {
    if (s.empty() || s.size() > 12) {
        return false;
    }
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > limit) {
        return false;
    }
    value = v;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parse_hex_byte(std::string_view s, uint8_t& value) {
    if (s.size() != 2 || hex_digit(s[0]) < 0 || hex_digit(s[1]) < 0) {
        return false;
    }
    value = static_cast<uint8_t>(hex_digit(s[0]) * 16 + hex_digit(s[1]));
    return true;
}

class LineParser {
  public:
    LineParser(const Line& line, int number, ScriptError& error)
        : line_(line), number_(number), error_(error) {}

    bool fail(const std::string& message) {
        error_.line = number_;
        error_.message = message;
        return false;
    }

    bool word_count(size_t low, size_t high, const char* usage) {
        const size_t args = line_.words.size() - 1;
        if (args < low || args > high) {
            return fail(std::string("usage: ") + usage);
        }
        return true;
    }

    bool coordinate(size_t word, bool is_x, int& value) {
        uint64_t v = 0;
        const int limit = is_x ? kScreenWidth - 1 : kScreenHeight - 1;
        if (!parse_decimal(line_.words[word], static_cast<uint64_t>(limit), v)) {
            return fail(std::string(is_x ? "x" : "y") + " must be a decimal number from 0 to " +
                        std::to_string(limit) + ", not " + quoted(line_.words[word]));
        }
        value = static_cast<int>(v);
        return true;
    }

    bool button(size_t word, MouseButton& value) {
        if (word >= line_.words.size()) {
            value = MouseButton::left;
            return true;
        }
        if (line_.words[word] == "left") {
            value = MouseButton::left;
        } else if (line_.words[word] == "right") {
            value = MouseButton::right;
        } else {
            return fail("button must be left or right, not " + quoted(line_.words[word]));
        }
        return true;
    }

    bool rest(size_t word, const char* what, std::string& value) {
        const std::string_view r = line_.rest_from(word);
        if (r.empty()) {
            return fail(std::string("missing ") + what);
        }
        value.assign(r);
        return true;
    }

    bool parse(ScriptCommand& cmd) {
        const std::string_view name = line_.words[0];
        cmd.line = number_;
        if (name == "key") {
            cmd.op = ScriptOp::key;
            if (!word_count(1, 2, "key SC [CH] (two hex digits each)")) {
                return false;
            }
            uint8_t sc = 0;
            if (!parse_hex_byte(line_.words[1], sc)) {
                return fail("scan code must be two hex digits, not " + quoted(line_.words[1]));
            }
            uint8_t ch = unshifted_key_data(sc);
            if (line_.words.size() == 3 && !parse_hex_byte(line_.words[2], ch)) {
                return fail("character code must be two hex digits, not " + quoted(line_.words[2]));
            }
            cmd.keys.push_back(static_cast<uint16_t>(sc << 8 | ch));
            return true;
        }
        if (name == "type") {
            cmd.op = ScriptOp::type;
            std::string text;
            if (!rest(1, "text to type", text)) {
                return false;
            }
            for (char c : text) {
                uint16_t word = 0;
                if (!key_word_typing(c, word)) {
                    return fail("no key types the character " + quoted(std::string_view(&c, 1)));
                }
                cmd.keys.push_back(word);
            }
            return true;
        }
        if (name == "move") {
            cmd.op = ScriptOp::move;
            return word_count(2, 2, "move X Y") && coordinate(1, true, cmd.x0) &&
                   coordinate(2, false, cmd.y0);
        }
        if (name == "down" || name == "up") {
            cmd.op = name == "down" ? ScriptOp::down : ScriptOp::up;
            if (!word_count(1, 1, name == "down" ? "down left|right" : "up left|right")) {
                return false;
            }
            return button(1, cmd.button);
        }
        if (name == "click") {
            cmd.op = ScriptOp::click;
            return word_count(2, 3, "click X Y [left|right]") && coordinate(1, true, cmd.x0) &&
                   coordinate(2, false, cmd.y0) && button(3, cmd.button);
        }
        if (name == "drag") {
            cmd.op = ScriptOp::drag;
            return word_count(4, 5, "drag X0 Y0 X1 Y1 [left|right]") &&
                   coordinate(1, true, cmd.x0) && coordinate(2, false, cmd.y0) &&
                   coordinate(3, true, cmd.x1) && coordinate(4, false, cmd.y1) &&
                   button(5, cmd.button);
        }
        if (name == "run") {
            cmd.op = ScriptOp::run;
            if (!word_count(0, 1, "run [N]")) {
                return false;
            }
            uint64_t n = 0;
            if (line_.words.size() == 2 && !parse_decimal(line_.words[1], kMaxRunPasses, n)) {
                return fail("pass count must be a decimal number from 0 to " +
                            std::to_string(kMaxRunPasses) + ", not " + quoted(line_.words[1]));
            }
            cmd.count = static_cast<uint32_t>(n);
            return true;
        }
        if (name == "text" || name == "vram" || name == "shot" || name == "counters") {
            cmd.op = name == "text"       ? ScriptOp::text
                     : name == "vram"     ? ScriptOp::vram
                     : name == "counters" ? ScriptOp::counters
                                          : ScriptOp::shot;
            if (!rest(1, "file name", cmd.path)) {
                return false;
            }
            if (cmd.op == ScriptOp::shot) {
                const std::string& p = cmd.path;
                const bool png = p.size() > 4 && p.compare(p.size() - 4, 4, ".png") == 0;
                const bool ppm = p.size() > 4 && p.compare(p.size() - 4, 4, ".ppm") == 0;
                if (!png && !ppm) {
                    return fail("a shot is written as .png or .ppm, not " + quoted(p));
                }
            }
            return true;
        }
        if (name == "rewind-on") {
            cmd.op = ScriptOp::rewind_on;
            return word_count(0, 0, "rewind-on");
        }
        if (name == "rewind" || name == "redo") {
            cmd.op = name == "rewind" ? ScriptOp::rewind : ScriptOp::redo;
            return word_count(0, 0, name == "rewind" ? "rewind" : "redo");
        }
        if (name == "expect-text") {
            cmd.op = ScriptOp::expect_text;
            if (line_.words.size() < 4) {
                return fail("usage: expect-text ROW COL TEXT");
            }
            uint64_t row = 0, col = 0;
            if (!parse_decimal(line_.words[1], 24, row)) {
                return fail("row must be a decimal number from 0 to 24, not " +
                            quoted(line_.words[1]));
            }
            if (!parse_decimal(line_.words[2], 79, col)) {
                return fail("column must be a decimal number from 0 to 79, not " +
                            quoted(line_.words[2]));
            }
            cmd.row = static_cast<int>(row);
            cmd.column = static_cast<int>(col);
            if (!rest(3, "text", cmd.path)) {
                return false;
            }
            if (cmd.column + cmd.path.size() > 80) {
                return fail("the expected text runs past column 79");
            }
            return true;
        }
        return fail("unknown command " + quoted(name));
    }

  private:
    const Line& line_;
    int number_;
    ScriptError& error_;
};

} // namespace

bool parse_script_line(std::string_view raw, int number, ScriptCommand& command, bool& has_command,
                       ScriptError& error) {
    has_command = false;
    // A NUL cannot be part of a file name or of anything typed: taken as it stands, it would
    // cut a name short behind a check made on the whole of it.
    const size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) {
        error.line = number;
        error.message = "a NUL byte at column " + std::to_string(nul + 1);
        return false;
    }
    if (raw.size() > kMaxScriptLineBytes) {
        error.line = number;
        error.message = "the line is longer than " + std::to_string(kMaxScriptLineBytes) + " bytes";
        return false;
    }
    const Line line = split(raw);
    if (line.words.empty()) {
        return true;
    }
    command = ScriptCommand{};
    LineParser parser(line, number, error);
    if (!parser.parse(command)) {
        return false;
    }
    has_command = true;
    return true;
}

bool parse_script(std::string_view script, std::vector<ScriptCommand>& commands,
                  ScriptError& error) {
    commands.clear();
    int number = 0;
    size_t pos = 0;
    while (pos < script.size()) {
        size_t end = script.find('\n', pos);
        if (end == std::string_view::npos) {
            end = script.size();
        }
        if (number == kMaxScriptLines) {
            error.line = number;
            error.message = "more than " + std::to_string(kMaxScriptLines) + " lines";
            commands.clear();
            return false;
        }
        ++number;
        ScriptCommand cmd;
        bool has_command = false;
        if (!parse_script_line(script.substr(pos, end - pos), number, cmd, has_command, error)) {
            commands.clear();
            return false;
        }
        pos = end + 1;
        if (has_command) {
            commands.push_back(std::move(cmd));
        }
    }
    return true;
}

namespace {

// Room for the longest line, its LF and one more byte (a line that does not end by then is too
// long), and a read's worth beyond it.
constexpr size_t kReadBytes = 65536;
constexpr size_t kBufferBytes = kMaxScriptLineBytes + 2 + kReadBytes;

} // namespace

ScriptReader::ScriptReader(int fd) : fd_(fd), buffer_(kBufferBytes) {}

ScriptReader::~ScriptReader() {
    if (fd_ > STDIN_FILENO) {
        ::close(fd_);
    }
}

std::unique_ptr<ScriptReader> ScriptReader::open(const std::string& name, std::string& error) {
    int fd = STDIN_FILENO;
    const std::string shown = name == "-" ? "from standard input" : name;
    if (name != "-") {
        // A FIFO waits here for its writer, as a script being written by another program
        // should; a stop signal ends the wait (EINTR).
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open the script " + name + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot read the script " + shown + ": it is a directory";
        if (fd != STDIN_FILENO) {
            ::close(fd);
        }
        return nullptr;
    }
    return std::make_unique<ScriptReader>(fd);
}

bool ScriptReader::take_line(size_t end, size_t skip, ScriptCommand& command, bool& has_command,
                             ScriptError& error) {
    ++line_;
    const std::string_view raw(buffer_.data() + begin_, end - begin_);
    begin_ = end + skip;
    return parse_script_line(raw, line_, command, has_command, error);
}

ScriptReader::Status ScriptReader::next(ScriptCommand& command, ScriptError& error) {
    for (;;) {
        const char* from = buffer_.data() + begin_;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        const size_t pending = end_ - begin_;
        if (lf != nullptr || at_eof_ || pending > kMaxScriptLineBytes) {
            if (pending == 0) {
                return Status::end;
            }
            if (line_ == kMaxScriptLines) {
                error.line = line_;
                error.message = "more than " + std::to_string(kMaxScriptLines) + " lines";
                return Status::malformed;
            }
            bool has_command = false;
            bool ok = true;
            if (lf != nullptr) {
                ok = take_line(static_cast<size_t>(lf - buffer_.data()), 1, command, has_command,
                               error);
            } else if (at_eof_) {
                ok = take_line(end_, 0, command, has_command, error); // the last line, no LF
            } else {
                // No line end within the longest line: the parser reports what comes first in
                // it, a NUL or the length. Nothing more of the file is read.
                ok = take_line(begin_ + kMaxScriptLineBytes + 1, 0, command, has_command, error);
            }
            if (!ok) {
                return Status::malformed;
            }
            if (has_command) {
                return Status::command;
            }
            continue;
        }
        // Keep the unfinished line at the front and read behind it.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
            begin_ = 0;
            end_ = pending;
        }
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
        } else if (n == 0) {
            at_eof_ = true;
        } else if (errno == EINTR) {
            if (stop_signal() != 0) {
                return Status::interrupted;
            }
        } else {
            error.line = line_ + 1;
            error.message = std::string("cannot read the script: ") + std::strerror(errno);
            return Status::unreadable;
        }
    }
}

} // namespace host
