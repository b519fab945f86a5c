// A first picture for a window that finds none: a picture directory without IMAGE.VEL, or a
// picture named (`maskpaint FILE`) that does not exist yet. The window offers to make one
// there before the program starts, so that a first start from a menu or a file manager leads
// to a picture rather than to "Failed to load image".
#pragma once

#include <string>

#include "machine/config.h"

namespace host {

// Whether the drive of this configuration shows IMAGE.VEL, or a copy that a save cut short
// left (IMAGE.VE$, IMAGE.VE~), which the program's start puts in place itself: then nothing is
// to be offered.
bool holds_picture_or_copy(const pc98::MachineConfig& config);

// The host file that stands for IMAGE.VEL: the picture named, else DIR/IMAGE.VEL.
std::string picture_path(const pc98::MachineConfig& config);

// Writes a fresh picture as the editor starts one (both layers colour 15, the mask clear, the
// default palette), or the sample picture, to path, as one replacement. False with a reason.
bool write_first_picture(const std::string& path, bool sample, std::string& error);

} // namespace host
