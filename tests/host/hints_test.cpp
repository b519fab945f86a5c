// What the window sets in its environment before SDL starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/core/screen/compose.h"
#include "host/core/screen/hints.h"
#include "host/core/session/options.h"
#include "tests/support/support.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::pair<std::string, std::string> kNoCompose{"XCOMPOSEFILE", "/dev/null"};
const std::pair<std::string, std::string> kNoBus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};

// A listening socket at PATH, as a session bus leaves in its runtime directory.
int bind_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    return fd;
}

TEST(LeanStartEnvironment, turns_off_the_bus_lookup_only_where_no_session_bus_is_to_be_found) {
    testsupport::TempDir with_bus("bus"), without_bus("nobus"), file_bus("filebus");
    const int fd = bind_socket((with_bus / "bus").string());
    std::ofstream(file_bus / "bus") << "not a socket";
    const std::string with = with_bus.path().string(), without = without_bus.path().string(),
                      file = file_bus.path().string();
    const struct {
        const char* bus;
        const char* runtime;
        Settings want;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", nullptr, {kNoCompose}},
        {"unix:path=/run/user/1000/bus", without.c_str(), {kNoCompose}},
        {nullptr, with.c_str(), {kNoCompose}},
        {"", with.c_str(), {kNoCompose}},
        {nullptr, nullptr, {kNoCompose, kNoBus}},
        {"", nullptr, {kNoCompose, kNoBus}},
        {nullptr, without.c_str(), {kNoCompose, kNoBus}},
        {nullptr, file.c_str(), {kNoCompose, kNoBus}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::lean_start_environment(c.bus, c.runtime), c.want)
            << "bus " << (c.bus != nullptr ? c.bus : "(unset)") << ", runtime "
            << (c.runtime != nullptr ? c.runtime : "(unset)");
    }
    ::close(fd);
}

TEST(HelpCard, fits_the_card_in_printable_text_and_keeps_the_end_of_a_long_path) {
    const std::string deep = "/home/ann/" + std::string(120, 'd') + "/sunset.vel";
    for (const auto& card : {host::help_card("pics/IMAGE.VEL", "/home/ann/pics", ""),
                             host::help_card(deep, "/home/ann/pics/", "/tmp/session.txt")}) {
        for (const std::string& line : card) {
            EXPECT_LE(line.size(), static_cast<size_t>(host::kHostCardColumns - 2)) << line;
            for (char c : line) {
                EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
            }
        }
    }
    const auto card = host::help_card(deep, "/home/ann/pics/", "/tmp/session.txt");
    auto has = [&](const std::string& text) {
        return std::any_of(card.begin(), card.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("d/sunset.vel")) << "the picture's name stays whole";
    EXPECT_TRUE(has("/home/ann/pics/SHOTnnnn.PNG"));
    EXPECT_TRUE(has("/tmp/session.txt"));
    EXPECT_TRUE(has("Alt+Z rewind"));
}

// The window's host keys and mouse actions as README's "Host keys and actions" names them (a
// row for each: F11, F12, Alt+..., the wheel, a dropped picture, the close button) are each on
// the help card and in the window's --help; the rows of what the process is sent are neither.
TEST(HelpCard, the_card_and_the_help_name_every_host_key_and_action_readme_lists) {
    const std::string readme =
        testsupport::read_text(std::filesystem::path(MASKPAINT_SOURCE_DIR) / "README.md");
    const std::vector<std::string> rows =
        testsupport::markdown_table_first_cells(testsupport::markdown_section(
            testsupport::markdown_section(readme, "## The window: `build/bin/maskpaint`"),
            "### Host keys and actions"));
    ASSERT_FALSE(rows.empty());
    const auto lines = host::help_card("pics/IMAGE.VEL", "/home/ann/pics", "");
    std::string card;
    for (const std::string& line : lines) {
        card += line + "\n";
    }
    EXPECT_LE(lines.size(), static_cast<size_t>(host::kHostCardRows));
    const std::string help = host::usage_text(host::HostKind::window);
    // What each kind of row is called on the card and in --help.
    const struct {
        const char* row; // a part of README's first cell
        const char* named;
    } actions[] = {
        {.row = "mouse wheel", .named = "wheel"},
        {.row = "dropped", .named = "dropped on the window"},
        {.row = "close button", .named = "close button"},
    };
    for (const std::string& row : rows) {
        if (row.find("SIG") != std::string::npos || row.find("display") != std::string::npos) {
            continue; // sent to the process, no key or mouse action
        }
        std::vector<std::string> names;
        for (const auto& a : actions) {
            if (row.find(a.row) != std::string::npos) {
                names.emplace_back(a.named);
            }
        }
        if (names.empty()) {
            // Keys: "Alt+Shift+Z, Alt+Shift+Y".
            for (size_t at = 0; at < row.size();) {
                const size_t end = std::min(row.find(", ", at), row.size());
                names.push_back(row.substr(at, end - at));
                at = end + 2;
            }
        }
        for (const std::string& name : names) {
            EXPECT_NE(card.find(name), std::string::npos) << name << " is not on the card:\n"
                                                          << card;
            EXPECT_NE(help.find(name), std::string::npos) << name << " is not in --help:\n" << help;
        }
    }
}

// What the window adds when the program found no picture: why, from what the directory holds.
TEST(MissingImageHint, says_why_there_is_no_picture_from_what_the_directory_holds) {
    const struct {
        std::vector<const char*> files;
        const char* hint; // a part of it; "" for none at all
    } cases[] = {
        {{"IMAGE.VEL"}, ""},
        {{"image.vel"}, ""},
        {{}, "/IMAGE.VEL. Make one with `vel new "},
        {{"IMAGE.VEL", "image.vel"},
         " holds both IMAGE.VEL and image.vel; DOS sees one name: rename one"},
        {{"IMAGE.VE$"}, "/IMAGE.VE$ is left from a save cut short; the program could not rename"},
        {{"image.ve~", "IMAGE.BMP"}, "/image.ve~ is left from a save cut short"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir("hint");
        std::string listed;
        for (const char* name : c.files) {
            std::ofstream(dir / name) << "x";
            listed += std::string(name) + " ";
        }
        const std::string hint = host::missing_image_hint(dir.path().string());
        if (std::string(c.hint).empty()) {
            EXPECT_EQ(hint, "") << listed;
        } else {
            EXPECT_NE(hint.find(c.hint), std::string::npos) << listed << ": " << hint;
        }
    }
    testsupport::TempDir dir("warnings");
    for (const char* name : {"A.TXT", "a.txt", "IMAGE.BMP", "image.bmp", "b.txt", "LONG NAME.TEXT",
                             "long name.text"}) {
        std::ofstream(dir / name) << "x";
    }
    const std::string shown = dir.path().string();
    EXPECT_EQ(host::shared_dos_name_warnings(shown + "/"),
              (std::vector<std::string>{
                  shown + " holds both A.TXT and a.txt; DOS sees one name: rename one",
                  shown + " holds both IMAGE.BMP and image.bmp; DOS sees one name: rename one"}));
}

} // namespace
