// The scripted runner's language: one command per line. The runner reads its script as it goes,
// a line at a time, so a script costs the same memory however long it is; a malformed line is
// reported with its line number when the runner reaches it. The parser is a pure function of
// the script's bytes and accepts any bytes without harm.
//
//   key SC [CH]           queue the key word SC x 256 + CH (two hex digits each)
//   type TEXT             queue the key words that type TEXT
//   move X Y              the mouse is at screen (X, Y)
//   down left|right       press a button where the mouse is
//   up left|right         release it
//   click X Y [BUTTON]    move, down, run, up, run
//   drag X0 Y0 X1 Y1 [BUTTON]
//   run [N]               run until the program waits with nothing pending, and N more passes
//   text FILE             text screen dump, 25 lines of 80 characters
//   vram FILE             graphics memory, 4 planes of 105,000 bytes
//   shot FILE             the screen as a person sees it (.png or .ppm)
//   expect-text ROW COL TEXT   stop with a report unless the text screen shows TEXT there
//   counters FILE         the machine's rule-violation counters, one "name value" per line
//   rewind-on             from here on keep a step of rewind before each press and key
//   rewind                the machine as it was before the last press or key (see rewind.h)
//   redo                  forward again over what the last rewind took back
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
