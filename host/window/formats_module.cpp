// The window's module of picture formats (picture_formats.h): the picture library's readers and
// writers, linked here with the system's libraries for them.
#include "host/window/picture_formats.h"

extern "C" __attribute__((visibility("default"))) const host::PictureFormats*
MASKPAINT_PICTURE_FORMATS_ENTRY() {
    static const host::PictureFormats formats{
        .decode_png = &picture::decode_png,
        .decode_jpeg = &picture::decode_jpeg,
        .decode_gif = &picture::decode_gif,
        .decode_webp = &picture::decode_webp,
        .encode_png_rgb = &picture::encode_png_rgb,
        .encode_png_indexed = &picture::encode_png_indexed,
        .check_indexed = &picture::check_indexed,
        .encode_ppm = &picture::encode_ppm,
    };
    return &formats;
}
