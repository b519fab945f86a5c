// The window's calls of picture/png.h and picture/formats.h, forwarded to its module of picture
// formats (picture_formats.h), which is opened at the first of them. Should it be missing or
// damaged, each call gives the reason, as a reader gives one for a damaged picture, and the
// window goes on without the picture.
#include "host/window/picture_formats.h"

#include <dlfcn.h>
#include <limits.h>
#include <string>
#include <unistd.h>
#include <utility>

#define MASKPAINT_STRINGIFY(x) #x
#define MASKPAINT_NAME_OF(x) MASKPAINT_STRINGIFY(x)

namespace host {
namespace {

std::string module_path() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return kPictureFormatsModule; // from the working directory: at worst not found
    }
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    return dir + kPictureFormatsModule;
}

// The module's table, or null with the reason (once: the module stays open).
const PictureFormats* formats(std::string& error) {
    static std::string failure;
    static const PictureFormats* table = []() -> const PictureFormats* {
        const std::string path = module_path();
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        const char* entry_name = MASKPAINT_NAME_OF(MASKPAINT_PICTURE_FORMATS_ENTRY);
        void* entry = module != nullptr ? ::dlsym(module, entry_name) : nullptr;
        if (entry == nullptr) {
            const char* why = ::dlerror();
            failure = "the picture formats could not be loaded: " +
                      (why != nullptr ? std::string(why) : path);
            return nullptr;
        }
        return reinterpret_cast<const PictureFormats* (*)()>(entry)();
    }();
    if (table == nullptr) {
        error = failure;
    }
    return table;
}

// A writer's call of the module, or false with the reason why there is no module.
template <class Call, class... Args>
bool call(Call PictureFormats::*which, std::string& error, Args&&... args) {
    const PictureFormats* f = formats(error);
    return f != nullptr && (f->*which)(std::forward<Args>(args)..., error);
}

// A reader's: without the module, no picture and the reason, as a reader gives them.
template <class Call>
bool decode(Call PictureFormats::*which, const uint8_t* data, size_t size,
            picture::PngPicture& picture, std::string& error) {
    const PictureFormats* f = formats(error);
    if (f == nullptr) {
        picture = picture::PngPicture{};
        return false;
    }
    return (f->*which)(data, size, picture, error);
}

} // namespace
} // namespace host

namespace picture {

bool decode_png(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    return host::decode(&host::PictureFormats::decode_png, data, size, picture, error);
}

bool decode_jpeg(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    return host::decode(&host::PictureFormats::decode_jpeg, data, size, picture, error);
}

bool decode_gif(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    return host::decode(&host::PictureFormats::decode_gif, data, size, picture, error);
}

bool decode_webp(const uint8_t* data, size_t size, PngPicture& picture, std::string& error) {
    return host::decode(&host::PictureFormats::decode_webp, data, size, picture, error);
}

bool encode_png_rgb(const RgbImage& image, std::vector<uint8_t>& bytes, std::string& error) {
    return host::call(&host::PictureFormats::encode_png_rgb, error, image, bytes);
}

bool encode_png_indexed(int width, int height, const std::vector<uint8_t>& indices,
                        const std::vector<std::array<uint8_t, 3>>& palette,
                        std::vector<uint8_t>& bytes, std::string& error) {
    return host::call(&host::PictureFormats::encode_png_indexed, error, width, height, indices,
                      palette, bytes);
}

bool check_indexed(int width, int height, const std::vector<uint8_t>& indices,
                   const std::vector<std::array<uint8_t, 3>>& palette, std::string& error) {
    return host::call(&host::PictureFormats::check_indexed, error, width, height, indices, palette);
}

bool encode_ppm(const RgbImage& image, std::vector<uint8_t>& bytes, std::string& error) {
    return host::call(&host::PictureFormats::encode_ppm, error, image, bytes);
}

} // namespace picture
