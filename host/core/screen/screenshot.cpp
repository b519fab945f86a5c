#include "host/core/screen/screenshot.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "host/core/storage/files.h"
#include "host/core/storage/picture_files.h"

namespace host {

std::string screenshot_name(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "SHOT%04d.PNG", n);
    return name;
}

bool save_screenshot(const Frame& frame, const std::string& dir, std::string& written,
                     std::string& error) {
    const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    const std::string temp =
        base + kTempFilePrefix + std::to_string(static_cast<long>(getpid())) + "-shot.png";
    if (!write_png_rgb(temp, frame_to_rgb(frame), error)) {
        return false;
    }
    // link() makes the name only if nobody has it: a screenshot, or a file of the user's that
    // happens to bear the name, is never replaced.
    bool done = false;
    for (int n = 1; n <= kMaxScreenshots && !done; ++n) {
        const std::string name = screenshot_name(n);
        if (::link(temp.c_str(), (base + name).c_str()) == 0) {
            written = name;
            done = true;
        } else if (errno != EEXIST) {
            error = "cannot write " + name + ": " + errno_text();
            break;
        }
    }
    if (!done && error.empty()) {
        error = "SHOT0001.PNG to " + screenshot_name(kMaxScreenshots) + " are all taken";
    }
    ::unlink(temp.c_str());
    return done;
}

std::string whole_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.lexically_normal().string();
}

} // namespace host
