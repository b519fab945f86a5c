// The project's own sample picture: a landscape drawn by the program, in a palette of its own,
// with layer 1 as the background and layer 0 masked over part of it.
#pragma once

#include "picture/document.h"

namespace picture {

void draw_sample(Document& document);

} // namespace picture
