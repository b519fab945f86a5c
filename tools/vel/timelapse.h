// vel timelapse: a recorded session (the window's --record, or any runner script) replayed
// through the scripted runner on a private copy of its start directory, and written as an
// animated GIF of the screen or of the picture, a frame wherever what is shown changed.
#pragma once

#include <ostream>

namespace vel {

int command_timelapse(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace vel
