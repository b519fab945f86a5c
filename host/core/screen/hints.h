// What the window tells a person who started it where it cannot go on: a picture directory
// without a picture, a display that does not answer. Plain text, no terminal sequences.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

// One line for each DOS name that several of DIR's host names differ from only in case
// ("DIR holds both IMAGE.VEL and image.vel; DOS sees one name: rename one"): the drive refuses
// such a name whole, so the hosts say it before the program starts. Empty when there is none.
std::vector<std::string> shared_dos_name_warnings(const std::string& dir);

// When the program found no IMAGE.VEL in DIR (in any letter case, as the modelled drive finds
// it): a line that says why. Two files under the name: the same line as above. A copy left by
// an interrupted save (IMAGE.VE$ or IMAGE.VE~) that the program could not put in place: that it
// is left as it is, and what to do. Else one that names DIR/IMAGE.VEL and says how to make one.
// Empty when the file is there, so that a picture the program refused for its content gets no
// advice about a missing one.
// A picture opened by name (`maskpaint FILE`, picture FILE as given) is that file instead.
std::string missing_image_hint(const std::string& dir, const std::string& picture = {});

// The window's help card (Alt+H): the editor's keys and mouse, the host keys, the picture file,
// where screenshots and a recording go. Lines of printable ASCII that fit the card
// (kHostCardColumns - 2 characters).
std::vector<std::string> help_card(const std::string& picture, const std::string& shots_dir,
                                   const std::string& recording);

// Why no window opened on the display the environment names: the display DISPLAY (or
// WAYLAND_DISPLAY) gives, by name, when either is set; otherwise that neither is set.
std::string no_display_message();

// SDL's Wayland probe reaches libwayland, which prints "XDG_RUNTIME_DIR is invalid" straight to
// the terminal when the variable is unset or relative. While one of these lives, the variable
// names a private, empty directory made for it, so the probe fails quietly; the variable and the
// directory go again when it ends. Nothing changes when the variable is already usable or when
// WAYLAND_DISPLAY is an absolute path (which needs no runtime directory).
class QuietRuntimeDir {
  public:
    QuietRuntimeDir();
    ~QuietRuntimeDir();
    QuietRuntimeDir(const QuietRuntimeDir&) = delete;
    QuietRuntimeDir& operator=(const QuietRuntimeDir&) = delete;

  private:
    std::string made_;
};

// The window reads keys as scan codes, never composed text, and uses no desktop service. Two
// things SDL's start would do for those anyway cost it more than its own start-up, and are
// turned off in the window's own environment before SDL starts (the window starts no
// program that would inherit them):
// - the input method parses the locale's whole Compose table (some 500 KB of text for UTF-8):
//   XCOMPOSEFILE names an empty file instead;
// - with no session bus to find (DBUS_SESSION_BUS_ADDRESS unset or empty, and no socket at
//   $XDG_RUNTIME_DIR/bus), libdbus would fork dbus-launch to start one for the display: the
//   address becomes one no transport takes, and the lookup fails at once.
// The settings for the environment given, as name and value.
std::vector<std::pair<std::string, std::string>> lean_start_environment(const char* session_bus,
                                                                        const char* runtime_dir);
// Sets them for this process's environment.
void set_lean_start_environment();

} // namespace host
