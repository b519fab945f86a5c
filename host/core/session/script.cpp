#include "host/core/session/script.h"

#include "host/core/input/keys.h"
#include "host/core/session/options.h"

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

// The most digits a number in a script has; a longer word is refused, leading zeros and all.
constexpr size_t kScriptDigits = 12;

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

using W = ScriptWord;

constexpr ScriptWord kKeyWords[] = {W::scan_code, W::char_code};
constexpr ScriptWord kPoint[] = {W::x0, W::y0};
constexpr ScriptWord kButtonWords[] = {W::button};
constexpr ScriptWord kClick[] = {W::x0, W::y0, W::button};
constexpr ScriptWord kDrag[] = {W::x0, W::y0, W::x1, W::y1, W::button};
constexpr ScriptWord kPasses[] = {W::passes};
constexpr ScriptWord kPlace[] = {W::row, W::column};

constexpr ScriptCommandRow kCommands[] = {
    {.name = "key",
     .op = ScriptOp::key,
     .synopsis = "key SC [CH]",
     .usage_note = " (two hex digits each)",
     .least = 1,
     .most = 2,
     .words = kKeyWords,
     .help = "queue the key word SC x 256 + CH"},
    {.name = "type",
     .op = ScriptOp::type,
     .synopsis = "type TEXT",
     .most = kAnyWords,
     .rest = "text to type",
     .help = "queue the key words that type TEXT"},
    {.name = "move",
     .op = ScriptOp::move,
     .synopsis = "move X Y",
     .least = 2,
     .most = 2,
     .words = kPoint,
     .help = "the mouse is at screen (X, Y)"},
    {.name = "down",
     .op = ScriptOp::down,
     .synopsis = "down left|right",
     .least = 1,
     .most = 1,
     .words = kButtonWords,
     .help = "press a button where the mouse is"},
    {.name = "up",
     .op = ScriptOp::up,
     .synopsis = "up left|right",
     .least = 1,
     .most = 1,
     .words = kButtonWords,
     .help = "release it"},
    {.name = "click",
     .op = ScriptOp::click,
     .synopsis = "click X Y [left|right]",
     .least = 2,
     .most = 3,
     .words = kClick,
     .help = "move, down, run, up, run"},
    {.name = "drag",
     .op = ScriptOp::drag,
     .synopsis = "drag X0 Y0 X1 Y1 [left|right]",
     .least = 4,
     .most = 5,
     .words = kDrag,
     .help = "move, down, run, then a move and a run for each pixel of the line, up, run"},
    {.name = "run",
     .op = ScriptOp::run,
     .synopsis = "run [N]",
     .most = 1,
     .words = kPasses,
     .help = "run until the program waits with nothing pending, and N more passes"},
    {.name = "text",
     .op = ScriptOp::text,
     .synopsis = "text FILE",
     .most = kAnyWords,
     .rest = "file name",
     .help = "text screen dump, 25 lines of 80 characters"},
    {.name = "vram",
     .op = ScriptOp::vram,
     .synopsis = "vram FILE",
     .most = kAnyWords,
     .rest = "file name",
     .help = "graphics memory, 4 planes of 105,000 bytes"},
    {.name = "shot",
     .op = ScriptOp::shot,
     .synopsis = "shot FILE",
     .most = kAnyWords,
     .rest = "file name",
     .help = "the screen as a person sees it (.png or .ppm)"},
    {.name = "counters",
     .op = ScriptOp::counters,
     .synopsis = "counters FILE",
     .most = kAnyWords,
     .rest = "file name",
     .help = "the machine's rule-violation counters, one \"name value\" per line"},
    {.name = "expect-text",
     .op = ScriptOp::expect_text,
     .synopsis = "expect-text ROW COL TEXT",
     .least = 3,
     .most = kAnyWords,
     .words = kPlace,
     .rest = "text",
     .help = "stop with a report unless the text screen shows TEXT there"},
    {.name = "rewind-on",
     .op = ScriptOp::rewind_on,
     .synopsis = "rewind-on",
     .help = "from here on keep a step of rewind before each press and key"},
    {.name = "rewind",
     .op = ScriptOp::rewind,
     .synopsis = "rewind",
     .help = "the machine as it was before the last press or key (see rewind.h)"},
    {.name = "redo",
     .op = ScriptOp::redo,
     .synopsis = "redo",
     .help = "forward again over what the last rewind took back"},
};

// The decimal words: what a message calls each and the largest it may be.
struct DecimalWord {
    const char* what;
    uint64_t most;
};

DecimalWord decimal_word(ScriptWord word) {
    switch (word) {
    case W::x0:
    case W::x1:
        return {"x", kScreenWidth - 1};
    case W::y0:
    case W::y1:
        return {"y", kScreenHeight - 1};
    case W::passes:
        return {"pass count", kMaxRunPasses};
    case W::row:
        return {"row", 24};
    default:
        return {"column", 79};
    }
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

    bool parse(ScriptCommand& cmd) {
        const std::string_view name = line_.words[0];
        cmd.line = number_;
        const ScriptCommandRow* row = nullptr;
        for (const ScriptCommandRow& r : kCommands) {
            if (r.name == name) {
                row = &r;
                break;
            }
        }
        if (row == nullptr) {
            return fail("unknown command " + quoted(name));
        }
        cmd.op = row->op;
        const size_t args = line_.words.size() - 1;
        if (args < row->least || (row->most != kAnyWords && args > row->most)) {
            return fail("usage: " + std::string(row->synopsis) + std::string(row->usage_note));
        }
        uint8_t scan = 0;
        bool has_char = false;
        uint8_t ch = 0;
        for (size_t i = 0; i < row->words.size() && i < args; ++i) {
            if (!word(row->words[i], line_.words[i + 1], cmd, scan, ch, has_char)) {
                return false;
            }
        }
        if (!row->rest.empty()) {
            const std::string_view r = line_.rest_from(row->words.size() + 1);
            if (r.empty()) {
                return fail("missing " + std::string(row->rest));
            }
            cmd.path.assign(r);
        }
        return finish(cmd, scan, has_char ? ch : unshifted_key_data(scan));
    }

  private:
    bool word(ScriptWord kind, std::string_view w, ScriptCommand& cmd, uint8_t& scan, uint8_t& ch,
              bool& has_char) {
        switch (kind) {
        case W::scan_code:
            if (!parse_hex_byte(w, scan)) {
                return fail("scan code must be two hex digits, not " + quoted(w));
            }
            return true;
        case W::char_code:
            if (!parse_hex_byte(w, ch)) {
                return fail("character code must be two hex digits, not " + quoted(w));
            }
            has_char = true;
            return true;
        case W::button:
            if (w == "left") {
                cmd.button = MouseButton::left;
            } else if (w == "right") {
                cmd.button = MouseButton::right;
            } else {
                return fail("button must be left or right, not " + quoted(w));
            }
            return true;
        default:
            break;
        }
        const DecimalWord d = decimal_word(kind);
        uint64_t v = 0;
        if (!parse_decimal(w, kScriptDigits, d.most, v)) {
            return fail(std::string(d.what) + " must be a decimal number from 0 to " +
                        std::to_string(d.most) + ", not " + quoted(w));
        }
        const int n = static_cast<int>(v);
        switch (kind) {
        case W::x0:
            cmd.x0 = n;
            break;
        case W::y0:
            cmd.y0 = n;
            break;
        case W::x1:
            cmd.x1 = n;
            break;
        case W::y1:
            cmd.y1 = n;
            break;
        case W::passes:
            cmd.count = static_cast<uint32_t>(v);
            break;
        case W::row:
            cmd.row = n;
            break;
        default:
            cmd.column = n;
            break;
        }
        return true;
    }

    // What a command means beyond its words: the key words a key or a text gives, the shot's
    // file kinds, where the expected text ends.
    bool finish(ScriptCommand& cmd, uint8_t scan, uint8_t ch) {
        switch (cmd.op) {
        case ScriptOp::key:
            cmd.keys.push_back(static_cast<uint16_t>(scan << 8 | ch));
            return true;
        case ScriptOp::type:
            for (char c : cmd.path) {
                uint16_t word = 0;
                if (!key_word_typing(c, word)) {
                    return fail("no key types the character " + quoted(std::string_view(&c, 1)));
                }
                cmd.keys.push_back(word);
            }
            cmd.path.clear();
            return true;
        case ScriptOp::shot: {
            const std::string& p = cmd.path;
            const bool png = p.size() > 4 && p.compare(p.size() - 4, 4, ".png") == 0;
            const bool ppm = p.size() > 4 && p.compare(p.size() - 4, 4, ".ppm") == 0;
            if (!png && !ppm) {
                return fail("a shot is written as .png or .ppm, not " + quoted(p));
            }
            return true;
        }
        case ScriptOp::expect_text:
            if (cmd.column + cmd.path.size() > 80) {
                return fail("the expected text runs past column 79");
            }
            return true;
        default:
            return true;
        }
    }

    const Line& line_;
    int number_;
    ScriptError& error_;
};

} // namespace

std::span<const ScriptCommandRow> script_commands() {
    return kCommands;
}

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
