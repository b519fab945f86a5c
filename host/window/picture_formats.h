// The pictures the system's libraries read and write (picture/png.h and picture/formats.h:
// libpng, libjpeg-turbo, giflib, libwebp), as the window reaches them: through a module of
// their own, maskpaint-formats.so beside the window's libraries, opened with the first picture
// a drop or a screenshot needs. The window's start then maps and relocates none of them.
// picture_formats.cpp stands in for every call of those two headers in the window and forwards
// it to the module (formats_module.cpp), which holds the picture library's own code for them.
#pragma once

#include "picture/formats.h"
#include "picture/png.h"

namespace host {

struct PictureFormats {
    decltype(&picture::decode_png) decode_png;
    decltype(&picture::decode_jpeg) decode_jpeg;
    decltype(&picture::decode_gif) decode_gif;
    decltype(&picture::decode_webp) decode_webp;
    decltype(&picture::encode_png_rgb) encode_png_rgb;
    decltype(&picture::encode_png_indexed) encode_png_indexed;
    decltype(&picture::check_indexed) check_indexed;
    decltype(&picture::encode_ppm) encode_ppm;
};

// The module's one exported function gives its table; a new table gets a new name.
#define MASKPAINT_PICTURE_FORMATS_ENTRY maskpaint_picture_formats_1
// Where the module lies, from the directory of the window's executable: the same in the build
// tree (build/bin, build/lib/maskpaint) and in an installed tree (/usr/bin, /usr/lib/maskpaint).
constexpr const char* kPictureFormatsModule = "../lib/maskpaint/maskpaint-formats.so";

} // namespace host
