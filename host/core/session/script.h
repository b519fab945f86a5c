// The scripted runner's language: one command per line. The runner reads its script as it goes,
// a line at a time, so a script costs the same memory however long it is; a malformed line is
// reported with its line number when the runner reaches it. The parser is a pure function of
// the script's bytes and accepts any bytes without harm. The commands, their words and what
// each does are the rows of script_commands() below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class ScriptOp {
    key,
    type,
    move,
    down,
    up,
    click,
    drag,
    run,
    text,
    vram,
    shot,
    expect_text,
    counters,
    rewind_on,
    rewind,
    redo
};

enum class MouseButton : uint8_t { left = 0, right = 1 };

struct ScriptCommand {
    ScriptOp op = ScriptOp::run;
    int line = 0;               // 1-based line in the script
    std::vector<uint16_t> keys; // key: one word; type: one per character
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    MouseButton button = MouseButton::left;
    uint32_t count = 0; // run: passes
    int row = 0, column = 0;
    std::string path; // text, vram, shot, counters; the text expected for expect-text
};

// What a word of a command is, and where it goes in the command.
enum class ScriptWord : uint8_t {
    scan_code, // two hex digits
    char_code, // two hex digits; when left out, what the scan code's key gives unshifted
    x0,        // a screen column, 0..kScreenWidth-1
    y0,        // a screen row, 0..kScreenHeight-1
    x1,
    y1,
    button, // left or right; when left out, left
    passes, // 0..kMaxRunPasses; when left out, 0
    row,    // a text screen row, 0..24
    column, // a text screen column, 0..79
};

// The most words a command with the rest of the line may have.
constexpr uint8_t kAnyWords = 255;

// One row of the command table: the command's name and what it does, how many words follow it,
// what they are (those beyond `least` may be left out) and, for a command that takes the rest of
// the line behind them (text to type, a file name), what that rest is. README's command table
// is held to the same rows by a test.
struct ScriptCommandRow {
    std::string_view name = {};
    ScriptOp op = ScriptOp::run;
    std::string_view synopsis = {};   // "click X Y [left|right]"
    std::string_view usage_note = {}; // what a wrong count of words is told beside the synopsis
    uint8_t least = 0, most = 0;      // words after the name
    std::span<const ScriptWord> words = {};
    std::string_view rest = {}; // what the rest of the line is; empty when none is taken
    std::string_view help = {};
};

// Every command, in the order README lists them.
std::span<const ScriptCommandRow> script_commands();

struct ScriptError {
    int line = 0;
    std::string message;
};

// The longest line a script may have, its line end (LF) not counted: room for any file name the
// system takes (PATH_MAX is 4,096) behind its command. A longer line, or a line with a NUL byte
// anywhere in it, is malformed.
constexpr size_t kMaxScriptLineBytes = 8192;
// Lines are counted in an int; a script with more lines is malformed at the first one beyond.
constexpr int kMaxScriptLines = 2147483647;

// Parses one line, without its LF. Blank and comment lines give no command (`has_command`
// false). On a malformed line returns false with `number` and a one-line reason (printable
// ASCII only, whatever the script's bytes were).
bool parse_script_line(std::string_view line, int number, ScriptCommand& command, bool& has_command,
                       ScriptError& error);

// Parses a whole script held in memory. On the first malformed line returns false with its
// line number and reason, and no commands.
bool parse_script(std::string_view script, std::vector<ScriptCommand>& commands,
                  ScriptError& error);

// A script read from a file descriptor a line at a time, through a buffer of fixed size: what it
// holds is one line at most, whatever the file is (an endless stream of bytes without a line end
// is malformed at its first line, once that is longer than a line may be).
class ScriptReader {
  public:
    enum class Status {
        command,     // `command` holds the next command
        end,         // the script is used up
        malformed,   // `error` holds the line and the reason
        unreadable,  // the file could not be read; `error.message` says why
        interrupted, // a stop signal came while waiting for input
    };

    // Reads from fd, which the reader closes unless it is standard input.
    explicit ScriptReader(int fd);
    ~ScriptReader();
    ScriptReader(const ScriptReader&) = delete;
    ScriptReader& operator=(const ScriptReader&) = delete;

    // Opens the script named on the command line ("-" for standard input). Null with a reason
    // when it cannot be opened or is a directory.
    static std::unique_ptr<ScriptReader> open(const std::string& name, std::string& error);

    Status next(ScriptCommand& command, ScriptError& error);

  private:
    // Parses the line that ends before `end` (exclusive), moving past it and its LF.
    bool take_line(size_t end, size_t skip, ScriptCommand& command, bool& has_command,
                   ScriptError& error);

    int fd_;
    std::vector<char> buffer_;
    size_t begin_ = 0; // the unparsed bytes are buffer_[begin_, end_)
    size_t end_ = 0;
    int line_ = 0;
    bool at_eof_ = false;
};

// Limits of the numbers a script may give.
constexpr int kScreenWidth = 1120;
constexpr int kScreenHeight = 750;
constexpr uint32_t kMaxRunPasses = 1000000000u;

} // namespace host
