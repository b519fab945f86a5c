#include "host/core/session/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

#include "machine/dos.h"

namespace host {
namespace {

bool parse_unsigned(std::string_view s, uint64_t limit, uint64_t& value) {
    if (s.empty() || s.size() > 20) {
        return false;
    }
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    if (v > limit) {
        return false;
    }
    value = v;
    return true;
}

// "M.mm": a major version of one or two digits and a two-digit minor version, as DOS reports
// them (3.30 is major 3, minor 30).
bool parse_dos_version(std::string_view s, uint8_t& major, uint8_t& minor) {
    const size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 2 || s.size() != dot + 3) {
        return false;
    }
    uint64_t m = 0, n = 0;
    if (!parse_unsigned(s.substr(0, dot), 99, m) || !parse_unsigned(s.substr(dot + 1), 99, n)) {
        return false;
    }
    major = static_cast<uint8_t>(m);
    minor = static_cast<uint8_t>(n);
    return true;
}

// "N:HH": the call number N (decimal, from 1) and the status HH in hex, at most `digits` digits.
bool parse_fault(std::string_view s, size_t digits, pc98::FaultPoint& point) {
    const size_t colon = s.find(':');
    uint64_t at = 0;
    if (colon == std::string_view::npos || !parse_unsigned(s.substr(0, colon), UINT32_MAX, at) ||
        at == 0) {
        return false;
    }
    const std::string_view hex = s.substr(colon + 1);
    if (hex.empty() || hex.size() > digits) {
        return false;
    }
    uint32_t status = 0;
    for (char c : hex) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) {
            return false;
        }
        status = status * 16 + static_cast<uint32_t>(d);
    }
    point =
        pc98::FaultPoint{.at = static_cast<uint32_t>(at), .status = static_cast<uint16_t>(status)};
    return true;
}

} // namespace

bool parse_options(int argc, const char* const* argv, HostKind kind, Options& options,
                   std::string& error) {
    options = Options{};
    options.config.dir = ".";
    bool free_paragraphs_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool has_inline_value = false;
        if (arg.substr(0, 2) == "--") {
            const size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline_value = true;
            }
        } else {
            error = "unexpected argument '" + std::string(arg) + "' (see --help)";
            return false;
        }
        auto flag = [&]() {
            if (has_inline_value) {
                error = "option " + std::string(arg) + " takes no value";
                return false;
            }
            return true;
        };
        auto take = [&]() {
            if (has_inline_value) {
                return true;
            }
            if (i + 1 >= argc) {
                error = "option " + std::string(arg) + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto bad = [&](const char* expected) {
            error = "bad value '" + std::string(value) + "' for " + std::string(arg) +
                    ": expected " + expected;
            return false;
        };
        uint64_t n = 0;
        pc98::MachineConfig& c = options.config;
        if (arg == "--help") {
            if (!flag()) {
                return false;
            }
            options.help = true;
        } else if (arg == "--script" && kind == HostKind::headless) {
            if (!take()) {
                return false;
            }
            if (value.empty()) {
                return bad("a file name or -");
            }
            options.has_script = true;
            options.script = value;
        } else if (arg == "--dir") {
            if (!take()) {
                return false;
            }
            if (value.empty()) {
                return bad("a directory");
            }
            c.dir = value;
        } else if (arg == "--state") {
            if (!take()) {
                return false;
            }
            if (value.empty()) {
                return bad("a directory");
            }
            options.has_state = true;
            options.state_dir = value;
        } else if (arg == "--no-state" && kind == HostKind::window) {
            if (!flag()) {
                return false;
            }
            options.no_state = true;
        } else if (arg == "--cpu") {
            if (!take()) {
                return false;
            }
            if (value == "8086") {
                c.cpu = pc98::CpuKind::i8086;
            } else if (value == "80186") {
                c.cpu = pc98::CpuKind::i80186;
            } else if (value == "80286") {
                c.cpu = pc98::CpuKind::i80286;
            } else if (value == "80386") {
                c.cpu = pc98::CpuKind::i80386;
            } else if (value == "v86") {
                c.cpu = pc98::CpuKind::v86;
            } else {
                return bad("8086, 80186, 80286, 80386 or v86");
            }
        } else if (arg == "--dos") {
            if (!take()) {
                return false;
            }
            if (!parse_dos_version(value, c.dos_major, c.dos_minor)) {
                return bad("a version M.mm such as 6.20 or 3.00");
            }
        } else if (arg == "--no-hires") {
            if (!flag()) {
                return false;
            }
            c.hires = false;
        } else if (arg == "--free-paragraphs") {
            if (!take()) {
                return false;
            }
            if (!parse_unsigned(value, UINT32_MAX, n)) {
                return bad("a decimal number of paragraphs");
            }
            c.free_paragraphs = static_cast<uint32_t>(n);
            free_paragraphs_given = true;
        } else if (arg == "--no-mouse") {
            if (!flag()) {
                return false;
            }
            c.mouse = false;
        } else if (arg == "--no-resident-palette") {
            if (!flag()) {
                return false;
            }
            c.resident_palette = false;
        } else if (arg == "--ems") {
            if (!take()) {
                return false;
            }
            if (value == "none") {
                c.ems = pc98::EmsKind::none;
            } else if (value == "3.2") {
                c.ems = pc98::EmsKind::lim32;
            } else if (value == "4.0") {
                c.ems = pc98::EmsKind::lim40;
            } else {
                return bad("none, 3.2 or 4.0");
            }
        } else if (arg == "--ems-pages") {
            if (!take()) {
                return false;
            }
            if (!parse_unsigned(value, UINT16_MAX, n)) {
                return bad("a decimal page count from 0 to 65535");
            }
            c.ems_pages = static_cast<uint16_t>(n);
        } else if (arg == "--disk-free") {
            if (!take()) {
                return false;
            }
            if (!parse_unsigned(value, UINT64_MAX, n)) {
                return bad("a decimal number of bytes");
            }
            c.disk_free = n;
        } else if (arg == "--fail-dos" || arg == "--fail-ems") {
            if (!take()) {
                return false;
            }
            const bool dos = arg == "--fail-dos";
            pc98::FaultPoint point;
            if (!parse_fault(value, dos ? 4 : 2, point)) {
                return bad(dos ? "N:EE, a call number from 1 and a DOS error code in hex"
                               : "N:SS, a call number from 1 and an EMS status in hex");
            }
            (dos ? c.dos_faults : c.ems_faults).push_back(point);
        } else if (arg == "--power-cut") {
            if (!take()) {
                return false;
            }
            if (!parse_unsigned(value, UINT32_MAX, n) || n == 0) {
                return bad("a DOS file-service call number from 1");
            }
            c.power_cut_at = static_cast<uint32_t>(n);
        } else if (arg == "--fullscreen" && kind == HostKind::window) {
            if (!flag()) {
                return false;
            }
            options.fullscreen = true;
        } else if (arg == "--record" && kind == HostKind::window) {
            if (!take()) {
                return false;
            }
            if (value.empty()) {
                return bad("a file");
            }
            options.record = value;
        } else if (arg == "--force" && kind == HostKind::window) {
            if (!flag()) {
                return false;
            }
            options.force = true;
        } else if (arg == "--swap-roll-keys" && kind == HostKind::window) {
            if (!flag()) {
                return false;
            }
            options.swap_roll_keys = true;
        } else if (arg == "--integer-scale" && kind == HostKind::window) {
            if (!flag()) {
                return false;
            }
            options.integer_scale = true;
        } else {
            error = "unknown option '" + std::string(arg) + "' (see --help)";
            return false;
        }
    }
    if (options.has_state && options.no_state) {
        error = "--state and --no-state exclude each other";
        return false;
    }
    // Whether the resident palette program is loaded decides how much is left; it may come
    // after --free-paragraphs on the line.
    const uint32_t most = pc98::Dos::max_free_paragraphs(options.config);
    if (free_paragraphs_given && options.config.free_paragraphs > most) {
        error =
            "--free-paragraphs " + std::to_string(options.config.free_paragraphs) +
            ": a 640 KiB machine leaves at most " + std::to_string(most) +
            " free paragraphs behind the program" +
            (options.config.resident_palette ? " (with the resident palette program loaded)" : "");
        return false;
    }
    return true;
}

bool check_dos_directory(const std::string& dir, std::string& error) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        error = "--dir " + dir + ": " +
                (errno == ENOENT ? std::string("no such directory") : std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "--dir " + dir + ": not a directory";
        return false;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        error = "--dir " + dir + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    ::closedir(d);
    return true;
}

std::string usage_text(HostKind kind) {
    std::string s;
    if (kind == HostKind::headless) {
        s += "usage: maskpaint-headless [--script FILE|-] [options]\n"
             "Runs maskpaint on the modelled PC-9801 without a window, driven by a script.\n\n"
             "  --script FILE          the script (- for standard input); without one the\n"
             "                         program runs until it waits for input\n";
    } else {
        s += "usage: maskpaint [options]\n"
             "Runs maskpaint on the modelled PC-9801 in a window.\n\n";
    }
    s += "  --dir DIR              the DOS current directory, where IMAGE.VEL is (default: .)\n";
    if (kind == HostKind::headless) {
        s += "  --state DIR            keep expanded memory and the resident palette block in\n"
             "                         DIR between runs (default: nothing is kept)\n";
    } else {
        s += "  --state DIR            keep expanded memory and the resident palette block in\n"
             "                         DIR between runs (default: one for each picture\n"
             "                         directory, named from its real path, under\n"
             "                         $XDG_STATE_HOME/maskpaint or ~/.local/state/maskpaint)\n"
             "  --no-state             keep nothing between runs\n";
    }
    s += "  --cpu 8086|80186|80286|80386|v86   processor (default: v86)\n"
         "  --dos M.mm             DOS version (default: 6.20)\n"
         "  --no-hires             the machine is not in high-resolution mode\n"
         "  --free-paragraphs N    free paragraphs behind the program's stack, at most what\n"
         "                         a 640 KiB machine leaves (the default)\n"
         "  --no-mouse             no mouse driver\n"
         "  --no-resident-palette  the resident palette program is not loaded\n"
         "  --ems none|3.2|4.0     expanded memory driver (default: 4.0)\n"
         "  --ems-pages N          expanded memory pages of 16 KiB (default: 2048)\n"
         "  --disk-free BYTES      space left on the DOS drive (default: unlimited)\n"
         "  --fail-dos N:EE        the N-th DOS file-service call (3Ch 3Dh 3Eh 3Fh 40h 41h\n"
         "                         42h 43h 45h 56h 68h, counted from 1) fails with error EEh;\n"
         "                         may be repeated\n"
         "  --fail-ems N:SS        the N-th INT 67h call fails with status SSh; may be repeated\n"
         "  --power-cut N          the machine loses power at the N-th DOS file-service call:\n"
         "                         the run ends at once with exit status 67, nothing is saved\n";
    if (kind == HostKind::window) {
        s += "  --fullscreen           start in fullscreen (F11 toggles)\n"
             "  --swap-roll-keys       Page Down is ROLL UP and Page Up is ROLL DOWN\n"
             "  --integer-scale        whole scale factors only, black bars round the picture\n"
             "                         (default: the whole factor, then smooth to the window)\n"
             "  --record FILE          write the session as a script for maskpaint-headless\n"
             "                         --script; an existing FILE is refused\n"
             "  --force                with --record, replace an existing FILE\n"
             "\nHost keys (they never reach the machine):\n"
             "  F11                    fullscreen on/off\n"
             "  F12                    screenshot: the screen as shown, SHOTnnnn.PNG in --dir\n"
             "  Alt+Z                  rewind: the machine as before the last press or key\n"
             "  Alt+Y                  forward again over what was rewound\n"
             "The mouse wheel types the arrow keys (with SHIFT left and right): the zoom view\n"
             "scrolls. Files on the disk are not rewound. The PC keyboard's map to the PC-98\n"
             "keys and every host key: README.md, \"Keys in the window\" and \"Host keys and\n"
             "actions\".\n";
    }
    s += "  --help                 this text\n\n"
         "Exit status: the program's own (0 after a quit, 1, 2, 5, 11..15 when it refuses to\n"
         "start)";
    if (kind == HostKind::headless) {
        s += "; 64 the script ended first; 65 a malformed script line; 66 an output\n"
             "failed, an expect-text did not match or the state was not saved; 69 the runner\n"
             "cannot start (bad option, unusable --dir, --state or script, a directory in use,\n"
             "no font); 128+N stopped by signal N (SIGINT, SIGTERM, SIGHUP).\n";
    } else {
        s += "; 66 the state was not saved; 69 the window cannot\n"
             "start (bad option, unusable --dir or --state, a directory in use, no font, no\n"
             "display); 128+N stopped by signal N (SIGINT, SIGTERM, SIGHUP); 129 when the\n"
             "display connection is lost, as for a hangup.\n";
    }
    return s;
}

std::string default_state_dir(const std::string& picture_dir) {
    std::string base;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = std::string(xdg) + "/maskpaint";
    } else if (home != nullptr && home[0] != '\0') {
        base = std::string(home) + "/.local/state/maskpaint";
    } else {
        return {};
    }
    char* real = ::realpath(picture_dir.c_str(), nullptr);
    if (real == nullptr) {
        return {};
    }
    const std::string path(real);
    std::free(real);
    // The path made readable (slashes as dashes, the last 80 characters), then a hash of the
    // whole path, so that two directories never share a name however alike they read.
    std::string readable;
    for (char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        readable += c == '/' ? '-' : plain ? c : '_';
    }
    while (!readable.empty() && readable.front() == '-') {
        readable.erase(readable.begin());
    }
    if (readable.size() > 80) {
        readable = readable.substr(readable.size() - 80);
    }
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return base + "/" + (readable.empty() ? std::string("root") : readable) + "-" + hex;
}

} // namespace host
