#include "host/core/storage/picture_files.h"

#include "host/core/storage/files.h"

namespace host {

namespace {

bool write_bytes(const std::string& path, bool encoded, const std::vector<uint8_t>& bytes,
                 std::string& error) {
    return encoded && write_file_atomically(path, bytes.data(), bytes.size(), error);
}

} // namespace

bool write_png_rgb(const std::string& path, const picture::RgbImage& image, std::string& error) {
    std::vector<uint8_t> bytes;
    return write_bytes(path, picture::encode_png_rgb(image, bytes, error), bytes, error);
}

bool write_png_indexed(const std::string& path, int width, int height,
                       const std::vector<uint8_t>& indices,
                       const std::vector<std::array<uint8_t, 3>>& palette, std::string& error) {
    std::vector<uint8_t> bytes;
    return write_bytes(path,
                       picture::encode_png_indexed(width, height, indices, palette, bytes, error),
                       bytes, error);
}

bool write_ppm(const std::string& path, const picture::RgbImage& image, std::string& error) {
    std::vector<uint8_t> bytes;
    return write_bytes(path, picture::encode_ppm(image, bytes, error), bytes, error);
}

bool read_png_rgb(const std::string& path, picture::RgbImage& image, bool& has_alpha,
                  std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, picture::kMaxPngFileBytes, bytes, error)) {
        return false;
    }
    picture::PngPicture decoded;
    if (!picture::decode_png(bytes.data(), bytes.size(), decoded, error)) {
        return false;
    }
    image = std::move(decoded.image);
    has_alpha = decoded.has_alpha;
    return true;
}

} // namespace host
