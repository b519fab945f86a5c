#include "host/core/screen/hints.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "host/core/screen/compose.h"
#include "host/core/screen/title.h"
#include "host/core/storage/files.h"
#include "machine/dos_drive.h"

namespace host {
namespace {

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::vector<std::string> names_in(const std::string& dir) {
    return names_in_dir(dir.empty() ? "." : dir);
}

// The directory as the user gave it, less any trailing '/'.
std::string shown_dir(const std::string& dir) {
    std::string shown = dir.empty() ? "." : dir;
    while (shown.size() > 1 && shown.back() == '/') {
        shown.pop_back();
    }
    return shown;
}

} // namespace

std::vector<std::string> shared_dos_name_warnings(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& group : pc98::names_sharing_a_dos_name(names_in(dir))) {
        std::string line = shown_dir(dir) + " holds ";
        if (group.size() == 2) {
            line += "both " + group[0] + " and " + group[1];
        } else {
            for (size_t i = 0; i < group.size(); ++i) {
                line += (i == 0 ? "" : i + 1 == group.size() ? " and " : ", ") + group[i];
            }
        }
        out.push_back(line + "; DOS sees one name: rename " +
                      (group.size() == 2 ? "one" : "all but one"));
    }
    return out;
}

std::string missing_image_hint(const std::string& dir, const std::string& picture) {
    if (!picture.empty()) {
        std::error_code ec;
        if (std::filesystem::exists(picture, ec)) {
            return {};
        }
        return "there is no " + picture + ". Make one with `vel new " + picture + "`.";
    }
    const std::vector<std::string> names = names_in(dir);
    if (!image_host_name(names).empty()) {
        return {};
    }
    int images = 0;
    for (const std::string& n : names) {
        images += dos_upper(n) == "IMAGE.VEL";
    }
    if (images > 1) {
        for (const std::string& warning : shared_dos_name_warnings(dir)) {
            if (dos_upper(warning).find("IMAGE.VEL") != std::string::npos) {
                return warning;
            }
        }
    }
    const std::string shown = shown_dir(dir);
    const std::string image = picture_file_name(dir);
    for (const std::string& n : names) {
        if (dos_upper(n) == "IMAGE.VE$" || dos_upper(n) == "IMAGE.VE~") {
            return "there is no " + image + ", but " + (shown == "/" ? "" : shown) + "/" + n +
                   " is left from a save cut short; the program could not rename it (see above)"
                   " and it is left as it is. Make " +
                   shown + " writable and start again, or copy " + n + " to IMAGE.VEL.";
        }
    }
    return "there is no " + image + ". Make one with `vel new " + image +
           "`, or start with `scripts/paint.sh " + shown + "`, which makes one.";
}

std::vector<std::string> help_card(const std::string& picture, const std::string& shots_dir,
                                   const std::string& recording) {
    // Paths too long for the card keep their end, where the names are.
    auto fit = [](std::string label, const std::string& path) {
        const size_t room = static_cast<size_t>(kHostCardColumns - 2) - label.size();
        return label + (path.size() <= room ? path : "..." + path.substr(path.size() - room + 3));
    };
    std::string shots = shots_dir;
    while (shots.size() > 1 && shots.back() == '/') {
        shots.pop_back();
    }
    return {
        "maskpaint: the keys                                        Alt+H closes",
        "",
        "The editor (edit mode)",
        "  Q quit    F1 next pen colour    F2 other draw layer    F3 whole / zoom",
        "  F4 display source    CTRL+F4 backdrop colour    arrows scroll the zoom",
        "  F10 save   CTRL+F10 export the BMP   CTRL+F9 snapshot   F9 restore mode",
        "  Restore mode: up / down choose, F9 restore it, ESC back to edit mode",
        "  Mouse: left paints, picks a swatch, toggles a cell or a button;",
        "         left / right on an intensity digit raise / lower it",
        "",
        "The window (its keys never reach the machine)",
        "  Alt+Z rewind   Alt+Y forward again   Alt+Shift+Z, Alt+Shift+Y ten steps",
        "  F11 fullscreen    F12 screenshot    Alt+H this card",
        "  wheel: arrow keys (SHIFT: left / right)    close button: asks Quit?",
        "  a picture dropped on the window: imported into layer 0, asked first",
        "",
        fit("Picture:     ", picture),
        fit("Screenshots: ", shots + "/SHOTnnnn.PNG"),
        recording.empty() ? std::string("Recording:   none (--record FILE makes one)")
                          : fit("Recording:   ", recording),
    };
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
    // The temporary directory as std::filesystem::temp_directory_path finds it, without
    // starting the C++ library's file system code at every window's start.
    const char* tmp = "/tmp";
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            tmp = value;
            break;
        }
    }
    std::string pattern = std::string(tmp) + "/maskpaint-run-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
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
