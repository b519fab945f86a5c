// The program's console output as a terminal should see it from the window: plain lines of
// text. The console bytes carry the machine's escape sequences (cursor moves, clears, the
// status line's colours) and control bytes meant for the text screen; passed on they move a
// terminal's cursor and leave text like "Saved.6b.6464" behind. The window shows the text
// screen itself; the terminal gets only the lines a start-up writes, then nothing.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class ConsoleLines {
  public:
    // One console byte. Escape sequences are dropped whole, as the console model reads them
    // (ESC [ parameters final, ESC = row column, ESC and one byte); CR, BEL, BS and the other
    // control bytes are dropped; a tab stays; bytes outside ASCII show as '?'. Returns a line
    // (ended by '\n') when LF ends one, otherwise "".
    std::string put(uint8_t byte);
    // The text of an unfinished line, ended by '\n', or "" when there is none; the line is
    // then gone.
    std::string finish();

  private:
    enum class Escape { none, start, control, position1, position2 };
    Escape escape_ = Escape::none;
    std::string line_;
};

} // namespace host
