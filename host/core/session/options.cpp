#include "host/core/session/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

#include "host/core/storage/picture_file.h"
#include "machine/dos.h"

namespace host {

bool parse_decimal(std::string_view s, size_t digits, uint64_t limit, uint64_t& value) {
    if (s.empty() || s.size() > digits) {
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

namespace {

// As many digits as the largest number an option takes, 2^64 - 1, has.
constexpr size_t kOptionDigits = 20;

bool parse_unsigned(std::string_view s, uint64_t limit, uint64_t& value) {
    return parse_decimal(s, kOptionDigits, limit, value);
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

using pc98::CpuKind;
using pc98::EmsKind;

constexpr OptionChoice kCpus[] = {
    {"8086", static_cast<uint64_t>(CpuKind::i8086)},
    {"80186", static_cast<uint64_t>(CpuKind::i80186)},
    {"80286", static_cast<uint64_t>(CpuKind::i80286)},
    {"80386", static_cast<uint64_t>(CpuKind::i80386)},
    {"v86", static_cast<uint64_t>(CpuKind::v86)},
};
constexpr OptionChoice kEmsDrivers[] = {
    {"none", static_cast<uint64_t>(EmsKind::none)},
    {"3.2", static_cast<uint64_t>(EmsKind::lim32)},
    {"4.0", static_cast<uint64_t>(EmsKind::lim40)},
};

constexpr OptionRow kOptions[] = {
    {.name = "--script",
     .kind = OptionKind::text,
     .hosts = OptionHosts::headless,
     .value = "FILE",
     .expected = "a file name or -",
     .help = "the script (- for standard input); without one the\n"
             "program runs until it waits for input",
     .store =
         [](Options& o, const OptionValue& v) {
             o.has_script = true;
             o.script = v.text;
         }},
    {.name = "--dir",
     .kind = OptionKind::text,
     .hosts = OptionHosts::both,
     .value = "DIR",
     .expected = "a directory",
     .help = "the DOS current directory, where IMAGE.VEL is (default: .)",
     .store = [](Options& o, const OptionValue& v) { o.config.dir = v.text; }},
    {.name = "--state",
     .kind = OptionKind::text,
     .hosts = OptionHosts::headless,
     .value = "DIR",
     .expected = "a directory",
     .help = "keep expanded memory and the resident palette block in\n"
             "DIR between runs (default: nothing is kept)",
     .store =
         [](Options& o, const OptionValue& v) {
             o.has_state = true;
             o.state_dir = v.text;
         }},
    {.name = "--state",
     .kind = OptionKind::text,
     .hosts = OptionHosts::window,
     .value = "DIR",
     .expected = "a directory",
     .help = "keep expanded memory and the resident palette block in\n"
             "DIR between runs (default: one for each picture\n"
             "directory, named from its real path, under\n"
             "$XDG_STATE_HOME/maskpaint or ~/.local/state/maskpaint)",
     .store =
         [](Options& o, const OptionValue& v) {
             o.has_state = true;
             o.state_dir = v.text;
         }},
    {.name = "--no-state",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::window,
     .help = "keep nothing between runs",
     .store = [](Options& o, const OptionValue&) { o.no_state = true; }},
    {.name = "--cpu",
     .kind = OptionKind::choice,
     .hosts = OptionHosts::both,
     .choices = kCpus,
     .help = "processor (default: v86)",
     .store = [](Options& o,
                 const OptionValue& v) { o.config.cpu = static_cast<CpuKind>(v.number); }},
    {.name = "--dos",
     .kind = OptionKind::version,
     .hosts = OptionHosts::both,
     .value = "M.mm",
     .expected = "a version M.mm such as 6.20 or 3.00",
     .help = "DOS version (default: 6.20)",
     .store =
         [](Options& o, const OptionValue& v) {
             o.config.dos_major = v.major;
             o.config.dos_minor = v.minor;
         }},
    {.name = "--no-hires",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::both,
     .help = "the machine is not in high-resolution mode",
     .store = [](Options& o, const OptionValue&) { o.config.hires = false; }},
    {.name = "--free-paragraphs",
     .kind = OptionKind::number,
     .hosts = OptionHosts::both,
     .value = "N",
     .high = UINT32_MAX,
     .expected = "a decimal number of paragraphs",
     .help = "free paragraphs behind the program's stack, at most what\n"
             "a 640 KiB machine leaves (the default)",
     .store =
         [](Options& o, const OptionValue& v) {
             o.config.free_paragraphs = static_cast<uint32_t>(v.number);
         }},
    {.name = "--no-mouse",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::both,
     .help = "no mouse driver",
     .store = [](Options& o, const OptionValue&) { o.config.mouse = false; }},
    {.name = "--no-resident-palette",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::both,
     .help = "the resident palette program is not loaded",
     .store = [](Options& o, const OptionValue&) { o.config.resident_palette = false; }},
    {.name = "--ems",
     .kind = OptionKind::choice,
     .hosts = OptionHosts::both,
     .choices = kEmsDrivers,
     .help = "expanded memory driver (default: 4.0)",
     .store = [](Options& o,
                 const OptionValue& v) { o.config.ems = static_cast<EmsKind>(v.number); }},
    {.name = "--ems-pages",
     .kind = OptionKind::number,
     .hosts = OptionHosts::both,
     .value = "N",
     .high = UINT16_MAX,
     .expected = "a decimal page count from 0 to 65535",
     .help = "expanded memory pages of 16 KiB (default: 2048)",
     .store = [](Options& o,
                 const OptionValue& v) { o.config.ems_pages = static_cast<uint16_t>(v.number); }},
    {.name = "--disk-free",
     .kind = OptionKind::number,
     .hosts = OptionHosts::both,
     .value = "BYTES",
     .high = UINT64_MAX,
     .expected = "a decimal number of bytes",
     .help = "space left on the DOS drive (default: unlimited)",
     .store = [](Options& o, const OptionValue& v) { o.config.disk_free = v.number; }},
    {.name = "--fail-dos",
     .kind = OptionKind::fault,
     .hosts = OptionHosts::both,
     .value = "N:EE",
     .high = 0xFFFF,
     .expected = "N:EE, a call number from 1 and a DOS error code in hex",
     .help = "the N-th DOS file-service call (3Ch 3Dh 3Eh 3Fh 40h 41h\n"
             "42h 43h 45h 56h 68h, counted from 1) fails with error EEh;\n"
             "may be repeated",
     .store = [](Options& o, const OptionValue& v) { o.config.dos_faults.push_back(v.fault); }},
    {.name = "--fail-ems",
     .kind = OptionKind::fault,
     .hosts = OptionHosts::both,
     .value = "N:SS",
     .high = 0xFF,
     .expected = "N:SS, a call number from 1 and an EMS status in hex",
     .help = "the N-th INT 67h call fails with status SSh; may be repeated",
     .store = [](Options& o, const OptionValue& v) { o.config.ems_faults.push_back(v.fault); }},
    {.name = "--power-cut",
     .kind = OptionKind::number,
     .hosts = OptionHosts::both,
     .value = "N",
     .low = 1,
     .high = UINT32_MAX,
     .expected = "a DOS file-service call number from 1",
     .help = "the machine loses power at the N-th DOS file-service call:\n"
             "the run ends at once with exit status 67, nothing is saved",
     .store =
         [](Options& o, const OptionValue& v) {
             o.config.power_cut_at = static_cast<uint32_t>(v.number);
         }},
    {.name = "--fullscreen",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::window,
     .help = "start in fullscreen (F11 toggles)",
     .store = [](Options& o, const OptionValue&) { o.fullscreen = true; }},
    {.name = "--swap-roll-keys",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::window,
     .help = "Page Down is ROLL UP and Page Up is ROLL DOWN",
     .store = [](Options& o, const OptionValue&) { o.swap_roll_keys = true; }},
    {.name = "--integer-scale",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::window,
     .help = "whole scale factors only, black bars round the picture\n"
             "(default: the whole factor, then smooth to the window)",
     .store = [](Options& o, const OptionValue&) { o.integer_scale = true; }},
    {.name = "--record",
     .kind = OptionKind::text,
     .hosts = OptionHosts::window,
     .value = "FILE",
     .expected = "a file",
     .help = "write the session as a script for maskpaint-headless\n"
             "--script; an existing FILE is refused",
     .store = [](Options& o, const OptionValue& v) { o.record = v.text; }},
    {.name = "--force",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::window,
     .help = "with --record, replace an existing FILE",
     .store = [](Options& o, const OptionValue&) { o.force = true; }},
    {.name = "--help",
     .kind = OptionKind::flag,
     .hosts = OptionHosts::both,
     .help = "this text",
     .store = [](Options& o, const OptionValue&) { o.help = true; }},
};

bool for_host(const OptionRow& row, HostKind kind) {
    return row.hosts == OptionHosts::both ||
           row.hosts == (kind == HostKind::headless ? OptionHosts::headless : OptionHosts::window);
}

// The number of hex digits `high` has: a fault's status may have up to that many.
size_t hex_digits(uint64_t high) {
    size_t n = 1;
    while (high > 15) {
        high >>= 4;
        ++n;
    }
    return n;
}

// Reads `text` as the row's value; false when the row does not take it.
bool read_value(const OptionRow& row, std::string_view text, OptionValue& value) {
    value.text = text;
    switch (row.kind) {
    case OptionKind::flag:
        return true;
    case OptionKind::text:
        return !text.empty();
    case OptionKind::number:
        return parse_unsigned(text, row.high, value.number) && value.number >= row.low;
    case OptionKind::choice:
        for (const OptionChoice& choice : row.choices) {
            if (text == choice.word) {
                value.number = choice.value;
                return true;
            }
        }
        return false;
    case OptionKind::version:
        return parse_dos_version(text, value.major, value.minor);
    case OptionKind::fault:
        return parse_fault(text, hex_digits(row.high), value.fault);
    }
    return false;
}

// What a refused value should have been: the row's words, or a choice's words listed.
std::string expected_value(const OptionRow& row) {
    if (row.kind != OptionKind::choice) {
        return std::string(row.expected);
    }
    std::string s;
    for (size_t i = 0; i < row.choices.size(); ++i) {
        if (i > 0) {
            s += i + 1 == row.choices.size() ? " or " : ", ";
        }
        s += row.choices[i].word;
    }
    return s;
}

} // namespace

std::span<const OptionRow> option_rows() {
    return kOptions;
}

std::string option_synopsis(const OptionRow& row) {
    std::string s(row.name);
    if (row.kind == OptionKind::choice) {
        s += ' ';
        for (size_t i = 0; i < row.choices.size(); ++i) {
            s += i == 0 ? "" : "|";
            s += row.choices[i].word;
        }
    } else if (row.kind != OptionKind::flag) {
        s += ' ';
        s += row.value;
    }
    return s;
}

bool parse_options(int argc, const char* const* argv, HostKind kind, Options& options,
                   std::string& error) {
    options = Options{};
    options.config.dir = ".";
    bool free_paragraphs_given = false;
    bool dir_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view text;
        bool has_inline_value = false;
        if (arg.substr(0, 2) != "--") {
            if (options.picture.empty() && !arg.empty()) {
                options.picture = arg;
                continue;
            }
            error = "unexpected argument '" + std::string(arg) + "' (see --help)";
            return false;
        }
        const size_t eq = arg.find('=');
        if (eq != std::string_view::npos) {
            text = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline_value = true;
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& r : kOptions) {
            if (r.name == arg && for_host(r, kind)) {
                row = &r;
                break;
            }
        }
        if (row == nullptr) {
            error = "unknown option '" + std::string(arg) + "' (see --help)";
            return false;
        }
        if (row->kind == OptionKind::flag && has_inline_value) {
            error = "option " + std::string(arg) + " takes no value";
            return false;
        }
        if (row->kind != OptionKind::flag && !has_inline_value) {
            if (i + 1 >= argc) {
                error = "option " + std::string(arg) + " needs a value";
                return false;
            }
            text = argv[++i];
        }
        OptionValue value;
        if (!read_value(*row, text, value)) {
            error = "bad value '" + std::string(text) + "' for " + std::string(arg) +
                    ": expected " + expected_value(*row);
            return false;
        }
        row->store(options, value);
        free_paragraphs_given = free_paragraphs_given || row->name == "--free-paragraphs";
        dir_given = dir_given || row->name == "--dir";
    }
    if (!options.picture.empty()) {
        if (dir_given) {
            error = "a picture FILE and --dir exclude each other (FILE names its directory)";
            return false;
        }
        if (!use_picture_file(options.picture, options.config, error)) {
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
        s += "usage: maskpaint-headless [--script FILE|-] [options] [PICTURE]\n"
             "Runs maskpaint on the modelled PC-9801 without a window, driven by a script.\n\n";
    } else {
        s += "usage: maskpaint [options] [PICTURE]\n"
             "Runs maskpaint on the modelled PC-9801 in a window.\n\n";
    }
    // Each option's text starts in one column; a synopsis too wide for it keeps three spaces
    // before its text. The text's further lines start in the same column.
    constexpr size_t kIndent = 2, kColumn = 25;
    s += "  PICTURE                a picture file of any name (sunset.vel), shown to the\n"
         "                         program as IMAGE.VEL, its export as sunset.bmp\n";
    for (const OptionRow& row : kOptions) {
        if (!for_host(row, kind)) {
            continue;
        }
        if (row.name == "--help" && kind == HostKind::window) {
            s +=
                "\nHost keys (they never reach the machine):\n"
                "  F11                    fullscreen on/off\n"
                "  F12                    screenshot of the screen as shown: SHOTnnnn.PNG beside\n"
                "                         the picture\n"
                "  Alt+Z                  rewind: the machine as before the last press or key\n"
                "  Alt+Y                  forward again over what was rewound\n"
                "  Alt+Shift+Z, Alt+Shift+Y   ten steps back, or forward again, at once\n"
                "  Alt+H                  help: the keys, the picture file, where files go\n"
                "The mouse wheel types the arrow keys (with SHIFT left and right): the zoom view\n"
                "scrolls. A picture file dropped on the window is imported into layer 0 after a\n"
                "Y/N question. The close button reaches the editor's \"Quit?\". Files on the disk\n"
                "are not rewound. The PC keyboard's map to the PC-98 keys and every host key:\n"
                "README.md, \"Keys in the window\" and \"Host keys and actions\".\n";
        }
        const std::string synopsis = option_synopsis(row);
        s.append(kIndent, ' ');
        s += synopsis;
        s.append(kIndent + synopsis.size() < kColumn ? kColumn - kIndent - synopsis.size() : 3,
                 ' ');
        std::string_view help = row.help;
        for (size_t nl = help.find('\n'); nl != std::string_view::npos; nl = help.find('\n')) {
            s += help.substr(0, nl + 1);
            s.append(kColumn, ' ');
            help.remove_prefix(nl + 1);
        }
        s += help;
        s += '\n';
    }
    s += "\nExit status: the program's own (0 after a quit, 1, 2, 5, 11..15 when it refuses to\n"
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

std::string default_state_dir(const std::string& picture_dir, const std::string& picture_name) {
    std::string base;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = std::string(xdg) + "/maskpaint";
    } else if (home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.local/state/maskpaint";
    } else {
        return {};
    }
    char* real = ::realpath(picture_dir.c_str(), nullptr);
    if (real == nullptr) {
        return {};
    }
    std::string path(real);
    std::free(real);
    if (!picture_name.empty()) {
        path += (path == "/" ? "" : "/") + picture_name;
    }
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
