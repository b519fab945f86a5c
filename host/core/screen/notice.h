// The window's own messages on the machine's text screen: what a host has to tell about the
// state directory (a damaged file kept aside, the directory in use by another window, the state
// not saved) shows where the program's start-up messages show, so a person who started the
// window from a menu, with no terminal, reads it too. The text goes into the console model at its
// cursor, wrapping at 80 columns, without passing the program's console output on.
#pragma once

#include <string>

#include "machine/machine.h"

namespace host {

// Writes "maskpaint: TEXT" and a line saying which key does what (`then`: what a key does now,
// as "go on" or "close the window"), each line ended by CR LF. Bytes outside printable ASCII are
// shown as '?'.
void write_notice(pc98::Machine& machine, const std::string& text, const char* then);

// Writes "maskpaint: TEXT" and the line of keys that answer it (`keys`), as write_notice does.
void write_question(pc98::Machine& machine, const std::string& text, const std::string& keys);

// The text screen and console as the machine powers on, for the program to start on after a
// notice.
void clear_notice(pc98::Machine& machine);

} // namespace host
