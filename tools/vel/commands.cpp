#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "editor/inspect.h"
#include "host/core/session/runner.h"
#include "host/core/storage/dir_lock.h"
#include "host/core/storage/files.h"
#include "host/core/storage/picture_files.h"
#include "picture/check.h"
#include "picture/document.h"
#include "picture/import.h"
#include "picture/model.h"
#include "picture/views.h"
#include "tools/vel/vel.h"

namespace vel {

namespace {

using picture::Document;
using picture::kColours;
using picture::kHeight;
using picture::kMask;
using picture::kPixels;
using picture::kPlanes;
using picture::kWidth;
using picture::Layer;
using picture::Model;
using picture::Triples;
using picture::View;
using picture::ViewKind;

const char* const kUsage = R"(usage: vel COMMAND [ARGUMENTS]

Makes, inspects and converts maskpaint pictures (IMAGE.VEL files) with the
editor's own file code.

  vel new [FILE] [--force]
        a fresh picture as the editor starts one (default FILE: IMAGE.VEL)
  vel info FILE
        checks a picture and shows its palette, its colours and its mask
  vel export FILE OUT.png|OUT.bmp [--show composite|layer0|layer1|mask|backdrop N]
        writes the picture, or one view of it, as PNG or as a 16-colour BMP
  vel import IN.png|IN.bmp OUT [--layer 0|1] [--force]
        makes a picture from a 640 x 400 PNG or BMP of at most 16 colours

  vel COMMAND --help   tells more about one command

Exit status: 0 done; 1 a file is missing, unreadable or not what it should be
(nothing is written then); 2 the command line is wrong. Every error is one line
on standard error: "vel: NAME: problem".
)";

const char* const kNewHelp = R"(usage: vel new [FILE] [--force]

Writes a fresh picture as the editor starts one: both layers colour 15 everywhere,
the mask clear (the picture shows layer 1), and the default palette. FILE is
IMAGE.VEL in the current directory unless given. An existing FILE is left alone
(exit status 1) unless --force is given.
)";

const char* const kInfoHelp = R"(usage: vel info FILE

Checks that FILE is a maskpaint picture (exactly 288,056 bytes, starting with
the magic "QUIL0000", letter case included) and says what is wrong if it is not.
For a good picture it prints the 16 palette entries (packed colour 0GRB in hex
and the green, red and blue intensities 0..15; a stored intensity above 15 is
flagged, the editor reads it as 15), the number of pixels of each colour in
each layer, and how many pixels the mask gives to layer 0.
)";

const char* const kExportHelp = R"(usage: vel export FILE OUT.png|OUT.bmp [--show VIEW]

Writes the picture in FILE, or one view of it, to OUT: a 4-bit indexed PNG when
OUT ends in .png, a 16-colour Windows bitmap (640 x 400, 128,118 bytes, the
editor's IMAGE.BMP layout) when it ends in .bmp. Colours are the palette's
intensities widened by 17 (0 -> 00h, 15 -> FFh).

VIEW is one of
  composite    what the editor shows and exports: layer 0 where the mask bit
               is 1, layer 1 where it is 0 (the default; as BMP it is byte for
               byte the editor's own export)
  layer0       layer 0 alone
  layer1       layer 1 alone
  mask         the mask: white (index 15) where the picture shows layer 0,
               black (index 0) where it shows layer 1, in a black and white
               palette whatever the picture's colours
  backdrop N   layer 0 over backdrop colour N (0..15), as the editor's display
               source 1 shows it
)";

const char* const kImportHelp = R"(usage: vel import IN.png|IN.bmp OUT [--layer 0|1] [--force]

Makes a picture from IN, a PNG (any colour type and depth) or an uncompressed
BMP (1, 4, 8, 24 or 32 bits per pixel), told apart by their contents. IN must
be 640 x 400 pixels, fully opaque, with at most 16 distinct colours counted as
they stand in the file, before rounding; anything else is refused and nothing
is written.

IN becomes layer 0 (the default) or layer 1; the other layer is colour 15
everywhere, and the mask makes the imported layer what the picture shows (all
ones for layer 0, all zeros for layer 1). Each colour is rounded to 4-bit
intensities, v -> round(v / 17); colours that round to the same 4-bit colour
become one palette entry. An indexed picture of at most 16 palette entries keeps
its colour numbers; otherwise a colour that the default palette has keeps that
entry's number, and the others take the free entries in the order they first
appear. Palette entries the picture does not use keep the default colours.

An existing OUT is left alone (exit status 1) unless --force is given.
)";

int file_error(std::ostream& err, const std::string& name, const std::string& problem) {
    err << "vel: " << name << ": " << problem << "\n";
    return kExitBadInput;
}

int usage_error(std::ostream& err, const std::string& command, const std::string& problem) {
    if (command == "vel") {
        err << "vel: " << problem << " (see 'vel --help')\n";
    } else {
        err << "vel: " << command << ": " << problem << " (see 'vel " << command << " --help')\n";
    }
    return kExitUsage;
}

std::string errno_text() {
    std::string text = std::strerror(errno);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// Reads a picture file and checks its size and magic, the two things the editor checks before
// it takes anything from a file.
bool read_picture_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        problem = errno_text();
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        problem = "is a directory";
        return false;
    }
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) != editor::kImageFileBytes) {
        problem = std::to_string(info.st_size) + " bytes, expected " +
                  std::to_string(editor::kImageFileBytes);
        return false;
    }
    if (!host::read_whole_file(path, editor::kImageFileBytes, bytes, problem)) {
        return false;
    }
    return picture::check_picture_bytes(bytes, problem);
}

bool ends_with_nocase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// Command lines: positional arguments and options, an option's value either the next
// argument or after '='. "--" ends the options.
struct OptionSpec {
    const char* name;
    int values; // how many arguments follow it
};

struct Parsed {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::vector<std::string>>> options;
    bool help = false;
};

bool parse(const std::string& command, int argc, const char* const* argv,
           const std::vector<OptionSpec>& specs, Parsed& parsed, std::ostream& err, int& status) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        std::string inline_value;
        bool has_inline = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : specs) {
            if (arg == s.name) {
                option = &s;
            }
        }
        if (option == nullptr) {
            status = usage_error(err, command, "unknown option '" + arg + "'");
            return false;
        }
        std::vector<std::string> values;
        if (has_inline) {
            if (option->values == 0) {
                status = usage_error(err, command, "option '" + arg + "' takes no value");
                return false;
            }
            values.push_back(inline_value);
        }
        while (static_cast<int>(values.size()) < option->values) {
            if (i + 1 >= argc) {
                status = usage_error(err, command, "option '" + arg + "' needs a value");
                return false;
            }
            values.emplace_back(argv[++i]);
        }
        // "--show backdrop N": the backdrop view takes its colour as one more argument.
        if (arg == "--show" && values[0] == "backdrop") {
            if (i + 1 >= argc) {
                status = usage_error(err, command, "'--show backdrop' needs a colour 0..15");
                return false;
            }
            values.emplace_back(argv[++i]);
        }
        parsed.options.emplace_back(arg, values);
    }
    return true;
}

// Writes a file the whole or not at all, unless a run of the editor holds its directory. Every
// command that writes a file writes it here and nowhere else, so none can bypass the lock.
int write_output(std::ostream& err, const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string problem;
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    host::DirectoryLock lock;
    if (!lock.acquire(dir, problem)) {
        err << "vel: " << problem << "\n";
        return host::kExitCannotStart;
    }
    if (!host::write_file_atomically(path, bytes.data(), bytes.size(), problem)) {
        return file_error(err, path, problem);
    }
    return kExitOk;
}

int start_model(std::ostream& err, Model& model) {
    std::string problem;
    if (!model.start(problem)) {
        err << "vel: " << problem << "\n";
        return kExitBadInput;
    }
    return kExitOk;
}

// ---- vel new ---------------------------------------------------------------------------------

// A picture the command would replace is left alone unless --force is given.
int refuse_existing(std::ostream& err, const std::string& path, bool force) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return file_error(err, path, "is a directory");
        }
        if (!force) {
            return file_error(err, path, "already exists (use --force to replace it)");
        }
    }
    return kExitOk;
}

int command_new(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("new", argc, argv, {{"--force", 0}}, p, err, status)) {
        return status;
    }
    if (p.help) {
        out << kNewHelp;
        return kExitOk;
    }
    if (p.positional.size() > 1) {
        return usage_error(err, "new", "too many arguments");
    }
    const bool force = !p.options.empty();
    const std::string path = p.positional.empty() ? "IMAGE.VEL" : p.positional[0];
    if ((status = refuse_existing(err, path, force)) != kExitOk) {
        return status;
    }
    Model model;
    if ((status = start_model(err, model)) != kExitOk) {
        return status;
    }
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!model.save(bytes, problem)) {
        return file_error(err, path, problem);
    }
    return write_output(err, path, bytes);
}

// ---- vel info --------------------------------------------------------------------------------

void print_info(std::ostream& out, const std::string& path, const std::vector<uint8_t>& file,
                const Document& document) {
    out << path << ": maskpaint picture, " << file.size() << " bytes, magic \"" << picture::kMagic
        << "\"\n\n";
    out << std::setw(5) << "entry" << std::setw(8) << "packed" << std::setw(4) << "G"
        << std::setw(4) << "R" << std::setw(4) << "B"
        << "\n";
    for (int i = 0; i < kColours; ++i) {
        const uint8_t* stored = file.data() + picture::kMagicBytes + i * 3;
        std::ostringstream packed;
        packed << std::hex << std::uppercase << std::setw(3) << std::setfill('0')
               << document.packed(i) << "h";
        std::ostringstream line;
        line << std::setw(5) << i << std::setw(8) << packed.str();
        for (int c = 0; c < 3; ++c) {
            line << std::setw(4) << int{stored[c]};
        }
        static const char* const kNames[3] = {"green", "red", "blue"};
        std::string flags;
        for (int c = 0; c < 3; ++c) {
            if (stored[c] > 15) {
                flags += std::string(flags.empty() ? "" : ", ") + kNames[c] + " " +
                         std::to_string(stored[c]);
            }
        }
        if (!flags.empty()) {
            line << "   above 15: " << flags << " (the editor reads 15)";
        }
        out << line.str() << "\n";
    }

    std::array<std::array<uint32_t, kColours>, 2> counts{};
    uint32_t shown = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            ++counts[0][document.colour(0, x, y)];
            ++counts[1][document.colour(1, x, y)];
            shown += document.mask(x, y) ? 1 : 0;
        }
    }
    out << "\n"
        << std::setw(6) << "colour" << std::setw(11) << "layer 0" << std::setw(11) << "layer 1"
        << "\n";
    for (size_t c = 0; c < size_t{kColours}; ++c) {
        out << std::setw(6) << c << std::setw(11) << counts[0][c] << std::setw(11) << counts[1][c]
            << "\n";
    }
    std::ostringstream percent;
    percent << std::fixed << std::setprecision(2) << 100.0 * shown / kPixels;
    out << "\nmask: " << shown << " of " << kPixels << " pixels (" << percent.str()
        << "%) show layer 0\n";
}

int command_info(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("info", argc, argv, {}, p, err, status)) {
        return status;
    }
    if (p.help) {
        out << kInfoHelp;
        return kExitOk;
    }
    if (p.positional.size() != 1) {
        return usage_error(err, "info",
                           p.positional.empty() ? "no FILE given" : "too many arguments");
    }
    const std::string& path = p.positional[0];
    std::vector<uint8_t> file;
    std::string problem;
    if (!read_picture_file(path, file, problem)) {
        return file_error(err, path, problem);
    }
    Model model;
    if ((status = start_model(err, model)) != kExitOk) {
        return status;
    }
    if (!model.load(file, problem)) {
        return file_error(err, path, problem);
    }
    auto document = std::make_unique<Document>();
    model.get(*document);
    print_info(out, path, file, *document);
    return kExitOk;
}

// ---- vel export ------------------------------------------------------------------------------

bool parse_colour(const std::string& text, uint8_t& colour) {
    if (text.empty() || text.size() > 2 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int value = std::stoi(text);
    if (value > 15) {
        return false;
    }
    colour = static_cast<uint8_t>(value);
    return true;
}

int command_export(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("export", argc, argv, {{"--show", 1}}, p, err, status)) {
        return status;
    }
    if (p.help) {
        out << kExportHelp;
        return kExitOk;
    }
    View view;
    for (const auto& [name, values] : p.options) {
        const std::string& v = values[0];
        if (v == "composite") {
            view.kind = ViewKind::composite;
        } else if (v == "layer0") {
            view.kind = ViewKind::layer0;
        } else if (v == "layer1") {
            view.kind = ViewKind::layer1;
        } else if (v == "mask") {
            view.kind = ViewKind::mask;
        } else if (v == "backdrop") {
            view.kind = ViewKind::backdrop;
            if (!parse_colour(values[1], view.backdrop)) {
                return usage_error(err, "export",
                                   "backdrop colour must be 0..15, not '" + values[1] + "'");
            }
        } else {
            return usage_error(err, "export", "unknown view '" + v + "'");
        }
    }
    const std::vector<std::string>& files = p.positional;
    if (files.size() != 2) {
        return usage_error(err, "export",
                           files.size() < 2 ? "needs FILE and OUT" : "too many arguments");
    }
    const std::string& path = files[0];
    const std::string& target = files[1];
    const bool bmp = ends_with_nocase(target, ".bmp");
    if (!bmp && !ends_with_nocase(target, ".png")) {
        return usage_error(err, "export", "OUT must end in .png or .bmp: '" + target + "'");
    }

    std::vector<uint8_t> file;
    std::string problem;
    if (!read_picture_file(path, file, problem)) {
        return file_error(err, path, problem);
    }
    Model model;
    if ((status = start_model(err, model)) != kExitOk) {
        return status;
    }
    if (!model.load(file, problem)) {
        return file_error(err, path, problem);
    }
    if (bmp && view.kind == ViewKind::composite) {
        std::vector<uint8_t> bytes;
        if (!model.export_bmp(bytes, problem)) {
            return file_error(err, target, problem);
        }
        return write_output(err, target, bytes);
    }
    auto document = std::make_unique<Document>();
    model.get(*document);
    const std::vector<uint8_t> indices = picture::view_indices(*document, view);
    const Triples palette = picture::view_palette(*document, view);
    if (bmp) {
        return write_output(err, target, picture::build_bmp(indices, palette));
    }
    std::vector<uint8_t> png;
    if (!picture::encode_png_indexed(kWidth, kHeight, indices, picture::widened_palette(palette),
                                     png, problem)) {
        return file_error(err, target, problem);
    }
    return write_output(err, target, png);
}

// ---- vel import ------------------------------------------------------------------------------

int command_import(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("import", argc, argv, {{"--layer", 1}, {"--force", 0}}, p, err, status)) {
        return status;
    }
    if (p.help) {
        out << kImportHelp;
        return kExitOk;
    }
    int which = 0;
    bool force = false;
    for (const auto& [name, values] : p.options) {
        if (name == "--force") {
            force = true;
        } else if (values[0] == "0") {
            which = 0;
        } else if (values[0] == "1") {
            which = 1;
        } else {
            return usage_error(err, "import", "'--layer' takes 0 or 1, not '" + values[0] + "'");
        }
    }
    if (p.positional.size() != 2) {
        return usage_error(err, "import",
                           p.positional.size() < 2 ? "needs IN and OUT" : "too many arguments");
    }
    const std::string& path = p.positional[0];
    const std::string& target = p.positional[1];
    if ((status = refuse_existing(err, target, force)) != kExitOk) {
        return status;
    }

    std::vector<uint8_t> bytes;
    std::string problem;
    if (!host::read_whole_file(path, picture::kMaxPngFileBytes, bytes, problem)) {
        return file_error(err, path, problem);
    }
    picture::PngPicture picture;
    if (!picture::decode_picture(bytes.data(), bytes.size(), picture, problem)) {
        return file_error(err, path, problem);
    }
    Model model;
    if ((status = start_model(err, model)) != kExitOk) {
        return status;
    }
    auto document = std::make_unique<Document>();
    model.get(*document); // the default palette, as start-up loads it
    Layer layer;
    if (!picture::picture_to_layer(picture, document->palette, layer, problem)) {
        return file_error(err, path, problem);
    }
    picture::layer_to_document(layer, which, *document);
    model.put(*document);
    std::vector<uint8_t> file;
    if (!model.save(file, problem)) {
        return file_error(err, target, problem);
    }
    return write_output(err, target, file);
}

} // namespace

int vel_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    if (argc < 2) {
        return usage_error(err, "vel", "no command given");
    }
    const std::string command = argv[1];
    const int rest = argc - 2;
    const char* const* args = argv + 2;
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (command == "new") {
        return command_new(rest, args, out, err);
    }
    if (command == "info") {
        return command_info(rest, args, out, err);
    }
    if (command == "export") {
        return command_export(rest, args, out, err);
    }
    if (command == "import") {
        return command_import(rest, args, out, err);
    }
    if (!command.empty() && command[0] == '-') {
        return usage_error(err, "vel", "unknown option '" + command + "'");
    }
    return usage_error(err, "vel", "unknown command '" + command + "'");
}

} // namespace vel
