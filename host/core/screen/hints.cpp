#include "host/core/screen/hints.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "host/core/screen/title.h"

namespace host {
namespace {

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

std::string missing_image_hint(const std::string& dir, const std::string& picture) {
    if (!picture.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(picture, ec)) {
            return {};
        }
        return "there is no " + picture + ". Make one with `vel new " + picture + "`.";
    }
    if (!image_host_name(dir).empty()) {
        return {};
    }
    std::string shown = dir;
    while (shown.size() > 1 && shown.back() == '/') {
        shown.pop_back();
    }
    const std::string image = picture_file_name(dir);
    return "there is no " + image + ". Make one with `vel new " + image +
           "`, or start with `scripts/paint.sh " + shown + "`, which makes one.";
}

std::string no_display_message() {
    const std::string x = env_or_empty("DISPLAY");
    const std::string wayland = env_or_empty("WAYLAND_DISPLAY");
    std::string message;
    if (!x.empty()) {
        message = "cannot open the display \"" + x + "\" (DISPLAY): no X server answers there";
        if (!wayland.empty()) {
            message += ", nor a Wayland compositor at \"" + wayland + "\" (WAYLAND_DISPLAY)";
        }
    } else if (!wayland.empty()) {
        message = "cannot open the display \"" + wayland +
                  "\" (WAYLAND_DISPLAY): no Wayland compositor answers there";
    } else {
        message = "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)";
    }
    return message + "; maskpaint-headless runs without one";
}

QuietRuntimeDir::QuietRuntimeDir() {
    const std::string runtime = env_or_empty("XDG_RUNTIME_DIR");
    const std::string wayland = env_or_empty("WAYLAND_DISPLAY");
    if ((!runtime.empty() && runtime[0] == '/') || (!wayland.empty() && wayland[0] == '/')) {
        return;
    }
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "maskpaint-run-XXXXXX");
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        return; // the probe may then speak; nothing worse
    }
    made_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", made_.c_str(), 1);
}

QuietRuntimeDir::~QuietRuntimeDir() {
    if (!made_.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::rmdir(made_.c_str());
    }
}

std::vector<std::pair<std::string, std::string>> lean_start_environment(const char* session_bus,
                                                                        const char* runtime_dir) {
    std::vector<std::pair<std::string, std::string>> out{{"XCOMPOSEFILE", "/dev/null"}};
    if (session_bus != nullptr && session_bus[0] != '\0') {
        return out;
    }
    // Where libdbus looks when the address is not given.
    struct stat st {};
    if (runtime_dir != nullptr && runtime_dir[0] == '/' &&
        ::stat((std::string(runtime_dir) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        return out;
    }
    out.emplace_back("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return out;
}

void set_lean_start_environment() {
    for (const auto& [name, value] : lean_start_environment(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                            std::getenv("XDG_RUNTIME_DIR"))) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

} // namespace host
