// The window's screenshot: the screen as shown (the composed 1120 x 750 frame with the mouse
// driver's arrow) as a PNG numbered SHOT0001.PNG, SHOT0002.PNG, ... in the picture directory.
// A name already taken is never written over: the picture is written under a temporary name and
// linked to the first free number, which the file system refuses when the name exists.
#pragma once

#include <string>

#include "host/core/screen/compose.h"

namespace host {

constexpr int kMaxScreenshots = 9999;

// The screenshot file for number n (1..kMaxScreenshots), a DOS 8.3 name.
std::string screenshot_name(int n);

// Writes frame as the next free SHOTnnnn.PNG in dir; written is the file's name (without dir).
bool save_screenshot(const Frame& frame, const std::string& dir, std::string& written,
                     std::string& error);

// A path made whole for messages: absolute, without "." and ".." steps (links kept as named).
std::string whole_path(const std::string& path);

} // namespace host
