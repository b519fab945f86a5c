#include "host/core/storage/first_picture.h"

#include <cctype>
#include <memory>
#include <vector>

#include "host/core/storage/files.h"
#include "host/core/storage/picture_file.h"
#include "picture/model.h"
#include "picture/sample.h"

namespace host {

namespace {

// The program's picture and the two copies a save makes of it.
constexpr const char* kPictureNames[] = {"IMAGE.VEL", "IMAGE.VE$", "IMAGE.VE~"};

} // namespace

bool holds_picture_or_copy(const pc98::MachineConfig& config) {
    std::vector<std::string> wanted;
    for (const char* dos : kPictureNames) {
        if (config.dos_names.empty()) {
            wanted.push_back(dos);
            continue;
        }
        for (const auto& [name, host_name] : config.dos_names) {
            if (name == dos) {
                wanted.push_back(host_name);
            }
        }
    }
    for (const std::string& name : names_in_dir(config.dir)) {
        for (const std::string& w : wanted) {
            // DOS matches its names in any letter case; a picture named is matched as named.
            if (config.dos_names.empty() ? dos_upper(name) == w : name == w) {
                return true;
            }
        }
    }
    return false;
}

std::string picture_path(const pc98::MachineConfig& config) {
    const std::string name = picture_host_name(config);
    const std::string& dir = config.dir;
    const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    return base + (name.empty() ? "IMAGE.VEL" : name);
}

bool write_first_picture(const std::string& path, bool sample, std::string& error) {
    // The file is the program's own: its write_image over the planes as its start-up leaves
    // them, or over the sample drawn into them.
    picture::Model model;
    if (!model.start(error)) {
        return false;
    }
    if (sample) {
        auto document = std::make_unique<picture::Document>();
        picture::draw_sample(*document);
        model.put(*document);
    }
    std::vector<uint8_t> bytes;
    if (!model.save(bytes, error) ||
        !write_file_atomically(path, bytes.data(), bytes.size(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace host
