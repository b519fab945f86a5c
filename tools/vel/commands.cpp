#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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
#include "picture/convert.h"
#include "picture/document.h"
#include "picture/formats.h"
#include "picture/gif.h"
#include "picture/import.h"
#include "picture/model.h"
#include "picture/palette_file.h"
#include "picture/views.h"
#include "tools/vel/timelapse.h"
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
  vel export FILE OUT.png|OUT.gif|OUT.bmp [--show VIEW] [--scale N]
        writes the picture, or one view of it, as PNG, GIF or a 16-colour BMP
  vel import IN OUT [--layer 0|1] [--force] [sizing, colour and dither options]
  vel import IN --into PICTURE.VEL [--layer 0|1] [--mask alpha|layer0|keep] ...
        makes a picture, or one layer of one, from any PNG, BMP, JPEG, GIF or
        WebP, sized to 640 x 400 and reduced to 16 colours of the 4,096
  vel palette FILE [--export OUT.gpl|OUT.pal|OUT.hex] [--set PALETTE]
        prints a picture's 16 colours, writes them as a palette file, or
        replaces them from one
  vel timelapse --dir START_DIR --script RECORDING -o OUT.gif [OPTIONS]
        replays a recorded session and writes it as an animated GIF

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

const char* const kExportHelp =
    R"(usage: vel export FILE OUT.png|OUT.gif|OUT.bmp [--show VIEW] [--scale N]

Writes the picture in FILE, or one view of it, to OUT: a 4-bit indexed PNG when
OUT ends in .png, a 16-colour GIF when it ends in .gif (lossless: 16 colours
are all a picture has), a 16-colour Windows bitmap (640 x 400, 128,118 bytes,
the editor's IMAGE.BMP layout) when it ends in .bmp. Colours are the palette's
intensities widened by 17 (0 -> 00h, 15 -> FFh).

--scale N (1..8) makes each pixel N x N (nearest neighbour, so the pixels stay
crisp): 1280 x 800 at 2. PNG and GIF only; a BMP is the editor's own layout.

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

const char* const kImportHelp = R"(usage: vel import IN OUT [options]
       vel import IN --into PICTURE.VEL [OUT] [options]

Makes a picture from IN: a PNG (any depth, palette, grey, alpha, interlaced), a
BMP, a JPEG, a GIF (its first frame) or a WebP, told apart by their contents.
IN becomes layer 0 (the default) or layer 1 (--layer); the other layer is
colour 15 everywhere and the mask makes the imported layer what the picture
shows. A picture of 640 x 400 pixels, fully opaque, with at most 16 colours
once rounded to 4 bits a channel (v -> round(v / 17)) is taken exactly, as it
stands, colour numbers included; anything else is sized, reduced and dithered:

Sizing to 640 x 400 (shrinking averages the area each pixel covers, in linear
light; growing uses the --upscale filter):
  --fit             the whole picture, bars of the background colour (default)
  --fill            fills the frame, the overflow cropped (see --gravity)
  --stretch         to 640 x 400 whatever the proportions
  --crop X,Y        no scaling: the picture's 640 x 400 pixels from X,Y
  --gravity G       where --fit places it and what --fill keeps: centre (the
                    default), north, south, east, west, northeast, northwest,
                    southeast, southwest
  --background RRGGBB  the bars and what shows through translucent pixels
                    (default 000000)
  --upscale F       nearest (pixel art), bilinear or bicubic (photos; default)
Colours:
  --colours N       2..16 colours, chosen among the 4,096 (default 16)
  --palette FILE    maps to a fixed palette from a .gpl, .pal or .hex file
  --palette-from PICTURE.VEL   maps to that picture's 16 colours
  --dither D        none, bayer2, bayer4, bayer8 (ordered), floyd-steinberg
                    (the default) or atkinson (error diffusion, serpentine)
  --strength S      0..1, how much of the dither is applied (default 1)
Into an existing picture:
  --into PICTURE.VEL  the picture becomes layer --layer of PICTURE.VEL, which
                    keeps its other layer, its mask and its palette (both
                    layers share it: the picture is mapped to it). The result
                    replaces PICTURE.VEL unless OUT is given.
  --mask M          what the mask becomes: alpha (the imported layer shows
                    where IN is opaque), layer0 (all of layer 0) or keep (the
                    default with --into; without it the imported layer shows)

An existing OUT is left alone (exit status 1) unless --force is given. Bad input
gets one line and writes nothing; what a reader leaves out (an animation's other
frames, a CMYK JPEG's colour profile) is said on standard output.
)";

const char* const kPaletteHelp = R"(usage: vel palette FILE [--export OUT] [--set PALETTE]

Prints the 16 palette entries of the picture in FILE: entry, packed colour 0GRB,
the green, red and blue intensities 0..15 and the colour as #rrggbb.

--export OUT writes them as a palette file, in the format OUT's name ends in:
  .gpl   GIMP's palette
  .pal   JASC-PAL (Paint Shop Pro)
  .hex   one rrggbb a line
--set PALETTE replaces entries 0.. with the colours of a palette file in any of
the three formats (1 to 16 colours; entries past them keep their colours) and
writes FILE again. Each colour is snapped to the nearest 4-bit intensities; the
ones that moved are listed, with how far. A file exported and set again gives
the same colours exactly.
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

// Reads a command's arguments. False when the command is to end at once with status: a wrong
// argument (said on err), or --help (the command's help written to out, status 0).
bool parse(const std::string& command, int argc, const char* const* argv,
           const std::vector<OptionSpec>& specs, const char* help, Parsed& parsed,
           std::ostream& out, std::ostream& err, int& status) {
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
    if (parsed.help) {
        out << help;
        status = kExitOk;
        return false;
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

// A picture file read and loaded by the editor's own reader into a started model; file gets its
// bytes.
int read_and_load(std::ostream& err, const std::string& path, Model& model,
                  std::vector<uint8_t>& file) {
    std::string problem;
    if (!read_picture_file(path, file, problem) || !model.load(file, problem)) {
        return file_error(err, path, problem);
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
    if (!parse("new", argc, argv, {{"--force", 0}}, kNewHelp, p, out, err, status)) {
        return status;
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
    if (!parse("info", argc, argv, {}, kInfoHelp, p, out, err, status)) {
        return status;
    }
    if (p.positional.size() != 1) {
        return usage_error(err, "info",
                           p.positional.empty() ? "no FILE given" : "too many arguments");
    }
    const std::string& path = p.positional[0];
    std::vector<uint8_t> file;
    Model model;
    if ((status = start_model(err, model)) != kExitOk ||
        (status = read_and_load(err, path, model, file)) != kExitOk) {
        return status;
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

// A whole number from..to, digits only.
bool parse_number(const std::string& text, int from, int to, int& value) {
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    value = std::stoi(text);
    return value >= from && value <= to;
}

// Each pixel made scale x scale.
std::vector<uint8_t> scale_up(const std::vector<uint8_t>& indices, int scale) {
    if (scale == 1) {
        return indices;
    }
    const size_t s = size_t(scale), w = size_t{kWidth} * s;
    std::vector<uint8_t> out(indices.size() * s * s);
    for (size_t y = 0; y < size_t{kHeight} * s; ++y) {
        const uint8_t* row = indices.data() + (y / s) * size_t{kWidth};
        for (size_t x = 0; x < w; ++x) {
            out[y * w + x] = row[x / s];
        }
    }
    return out;
}

int command_export(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("export", argc, argv, {{"--show", 1}, {"--scale", 1}}, kExportHelp, p, out, err,
               status)) {
        return status;
    }
    View view;
    int scale = 1;
    for (const auto& [name, values] : p.options) {
        const std::string& v = values[0];
        if (name == "--scale") {
            if (!parse_number(v, 1, 8, scale)) {
                return usage_error(err, "export", "'--scale' takes 1..8, not '" + v + "'");
            }
        } else if (v == "composite") {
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
    const bool gif = ends_with_nocase(target, ".gif");
    if (!bmp && !gif && !ends_with_nocase(target, ".png")) {
        return usage_error(err, "export", "OUT must end in .png, .gif or .bmp: '" + target + "'");
    }
    if (bmp && scale != 1) {
        return usage_error(err, "export", "'--scale' is for PNG and GIF; a BMP is 640 x 400");
    }

    std::vector<uint8_t> file;
    Model model;
    if ((status = start_model(err, model)) != kExitOk ||
        (status = read_and_load(err, path, model, file)) != kExitOk) {
        return status;
    }
    std::string problem;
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
    const std::vector<uint8_t> scaled = scale_up(indices, scale);
    std::vector<uint8_t> encoded;
    const bool ok =
        gif ? picture::encode_gif_frame(kWidth * scale, kHeight * scale, scaled,
                                        picture::widened_palette(palette), encoded, problem)
            : picture::encode_png_indexed(kWidth * scale, kHeight * scale, scaled,
                                          picture::widened_palette(palette), encoded, problem);
    if (!ok) {
        return file_error(err, target, problem);
    }
    return write_output(err, target, encoded);
}

// ---- vel import ------------------------------------------------------------------------------

bool parse_decimal_fraction(const std::string& text, double& value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    int dots = 0;
    for (const char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    if (dots > 1 || text == ".") {
        return false;
    }
    value = std::stod(text);
    return value >= 0 && value <= 1;
}

bool parse_hex_colour(std::string text, picture::Rgb& colour) {
    if (!text.empty() && text[0] == '#') {
        text = text.substr(1);
    }
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return false;
    }
    const unsigned long v = std::stoul(text, nullptr, 16);
    colour = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return true;
}

bool parse_gravity(std::string text, double& x, double& y) {
    std::string g;
    for (const char c : text) {
        if (c != '-' && c != '_') {
            g += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    const struct {
        const char* name;
        double x, y;
    } kGravities[] = {{"centre", 0.5, 0.5}, {"center", 0.5, 0.5}, {"north", 0.5, 0},
                      {"south", 0.5, 1},    {"east", 1, 0.5},     {"west", 0, 0.5},
                      {"northeast", 1, 0},  {"northwest", 0, 0},  {"southeast", 1, 1},
                      {"southwest", 0, 1}};
    for (const auto& k : kGravities) {
        if (g == k.name) {
            x = k.x;
            y = k.y;
            return true;
        }
    }
    return false;
}

// A palette file's colours (palette_file.h); far larger than any palette file is refused.
bool read_palette_file(const std::string& path, std::vector<picture::Rgb>& colours,
                       std::string& problem) {
    std::vector<uint8_t> text;
    return host::read_whole_file(path, size_t{1} << 16, text, problem) &&
           picture::parse_palette(std::string(text.begin(), text.end()), colours, problem);
}

// A picture file's document, through the editor's own reader.
int load_document(std::ostream& err, const std::string& path, Model& model, Document& document) {
    std::vector<uint8_t> file;
    if (const int status = read_and_load(err, path, model, file); status != kExitOk) {
        return status;
    }
    model.get(document);
    return kExitOk;
}

// The picture taken as it stands: 640 x 400, opaque, at most `colours` 4-bit colours.
bool take_exactly(const picture::PngPicture& picture, const Triples& base, int colours,
                  Layer& layer) {
    std::string ignored;
    if (picture.image.width != kWidth || picture.image.height != kHeight || picture.has_alpha ||
        !picture::picture_to_layer(picture, base, layer, ignored)) {
        return false;
    }
    std::array<bool, kColours> used{};
    int count = 0;
    for (const uint8_t index : layer.indices) {
        if (!used[index & 15]) {
            used[index & 15] = true;
            ++count;
        }
    }
    return count <= colours;
}

int command_import(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("import", argc, argv,
               {{"--layer", 1},
                {"--force", 0},
                {"--fit", 0},
                {"--fill", 0},
                {"--stretch", 0},
                {"--crop", 1},
                {"--gravity", 1},
                {"--background", 1},
                {"--upscale", 1},
                {"--colours", 1},
                {"--colors", 1},
                {"--palette", 1},
                {"--palette-from", 1},
                {"--dither", 1},
                {"--strength", 1},
                {"--into", 1},
                {"--mask", 1}},
               kImportHelp, p, out, err, status)) {
        return status;
    }
    int which = 0;
    bool force = false;
    bool colours_given = false;
    std::string palette_file, palette_from, into, mask;
    picture::ImportOptions o;
    const auto bad = [&](const std::string& name, const std::string& v, const char* takes) {
        return usage_error(err, "import", "'" + name + "' takes " + takes + ", not '" + v + "'");
    };
    for (const auto& [name, values] : p.options) {
        const std::string v = values.empty() ? "" : values[0];
        if (name == "--force") {
            force = true;
        } else if (name == "--layer") {
            if (v != "0" && v != "1") {
                return bad(name, v, "0 or 1");
            }
            which = v == "0" ? 0 : 1;
        } else if (name == "--fit" || name == "--fill" || name == "--stretch") {
            o.sizing = name == "--fit"    ? picture::Sizing::fit
                       : name == "--fill" ? picture::Sizing::fill
                                          : picture::Sizing::stretch;
        } else if (name == "--crop") {
            const size_t comma = v.find(',');
            if (comma == std::string::npos ||
                !parse_number(v.substr(0, comma), 0, picture::kMaxPngSide, o.crop_x) ||
                !parse_number(v.substr(comma + 1), 0, picture::kMaxPngSide, o.crop_y)) {
                return bad(name, v, "X,Y");
            }
            o.sizing = picture::Sizing::crop;
        } else if (name == "--gravity") {
            if (!parse_gravity(v, o.gravity_x, o.gravity_y)) {
                return bad(name, v,
                           "centre, north, south, east, west, northeast, northwest, "
                           "southeast or southwest");
            }
        } else if (name == "--background") {
            if (!parse_hex_colour(v, o.background)) {
                return bad(name, v, "a colour RRGGBB");
            }
        } else if (name == "--upscale") {
            if (v == "nearest") {
                o.upscale = picture::Upscale::nearest;
            } else if (v == "bilinear") {
                o.upscale = picture::Upscale::bilinear;
            } else if (v == "bicubic") {
                o.upscale = picture::Upscale::bicubic;
            } else {
                return bad(name, v, "nearest, bilinear or bicubic");
            }
        } else if (name == "--colours" || name == "--colors") {
            if (!parse_number(v, 2, kColours, o.colours)) {
                return bad(name, v, "2..16");
            }
            colours_given = true;
        } else if (name == "--palette") {
            palette_file = v;
        } else if (name == "--palette-from") {
            palette_from = v;
        } else if (name == "--dither") {
            const struct {
                const char* name;
                picture::Dither dither;
            } kDithers[] = {{"none", picture::Dither::none},
                            {"bayer2", picture::Dither::bayer2},
                            {"bayer4", picture::Dither::bayer4},
                            {"bayer8", picture::Dither::bayer8},
                            {"floyd-steinberg", picture::Dither::floyd_steinberg},
                            {"atkinson", picture::Dither::atkinson}};
            bool known = false;
            for (const auto& d : kDithers) {
                if (v == d.name) {
                    o.dither = d.dither;
                    known = true;
                }
            }
            if (!known) {
                return bad(name, v, "none, bayer2, bayer4, bayer8, floyd-steinberg or atkinson");
            }
        } else if (name == "--strength") {
            if (!parse_decimal_fraction(v, o.strength)) {
                return bad(name, v, "a number 0..1");
            }
        } else if (name == "--into") {
            into = v;
        } else if (name == "--mask") {
            if (v != "alpha" && v != "layer0" && v != "keep") {
                return bad(name, v, "alpha, layer0 or keep");
            }
            mask = v;
        }
    }
    const size_t wanted = into.empty() ? 2 : 1;
    if (p.positional.size() < wanted || p.positional.size() > 2) {
        return usage_error(err, "import",
                           p.positional.size() < wanted
                               ? (into.empty() ? "needs IN and OUT" : "needs IN")
                               : "too many arguments");
    }
    if (int(!palette_file.empty()) + int(!palette_from.empty()) + int(!into.empty()) > 1 ||
        (colours_given && (!palette_file.empty() || !palette_from.empty() || !into.empty()))) {
        return usage_error(err, "import",
                           "one palette at a time: --colours, --palette, --palette-from and "
                           "--into (which maps to the picture's own) do not go together");
    }
    const std::string& path = p.positional[0];
    const std::string target = p.positional.size() == 2 ? p.positional[1] : into;
    // Replacing the picture it goes into is what --into without OUT asks for.
    if (target != into && (status = refuse_existing(err, target, force)) != kExitOk) {
        return status;
    }

    std::vector<uint8_t> bytes;
    std::string problem;
    if (!host::read_whole_file(path, picture::kMaxPngFileBytes, bytes, problem)) {
        return file_error(err, path, problem);
    }
    picture::PngPicture picture;
    if (!picture::decode_any(bytes.data(), bytes.size(), picture, problem)) {
        return file_error(err, path, problem);
    }
    bytes = {};
    Model model;
    if ((status = start_model(err, model)) != kExitOk) {
        return status;
    }
    auto document = std::make_unique<Document>();
    model.get(*document); // the default palette, as start-up loads it
    const std::string& fixed_from = !into.empty() ? into : palette_from;
    if (!fixed_from.empty()) {
        if ((status = load_document(err, fixed_from, model, *document)) != kExitOk) {
            return status;
        }
        o.fixed = document->palette;
        o.fixed_count = kColours;
    }
    if (!palette_file.empty()) {
        std::vector<picture::Rgb> colours;
        std::vector<std::string> moved;
        if (!read_palette_file(palette_file, colours, problem)) {
            return file_error(err, palette_file, problem);
        }
        o.fixed = document->palette;
        picture::set_palette(colours, o.fixed, moved);
        o.fixed_count = static_cast<int>(colours.size());
    }

    Layer layer;
    picture::Converted converted;
    const bool whole_frame = o.sizing != picture::Sizing::crop || (o.crop_x == 0 && o.crop_y == 0);
    const bool exact = o.fixed_count == 0 && whole_frame &&
                       take_exactly(picture, document->palette, o.colours, layer);
    if (!exact) {
        if (!picture::convert_picture(picture, o, document->palette, converted, problem)) {
            return file_error(err, path, problem);
        }
        layer = std::move(converted.layer);
    }
    if (into.empty()) {
        picture::layer_to_document(layer, which, *document);
    } else {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                document->set_colour(which, x, y, layer.indices[size_t(y * kWidth + x)]);
            }
        }
    }
    document->palette = layer.palette;
    if (mask == "layer0") {
        document->planes[kMask].fill(0xFF);
    } else if (mask == "alpha") {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y * kWidth + x);
                const bool shows = exact || converted.covered[i] != 0;
                document->set_mask(x, y, shows == (which == 0));
            }
        }
    }
    model.put(*document);
    std::vector<uint8_t> file;
    if (!model.save(file, problem)) {
        return file_error(err, target, problem);
    }
    if ((status = write_output(err, target, file)) != kExitOk) {
        return status;
    }
    if (!picture.note.empty()) {
        out << path << ": " << picture.note << "\n";
    }
    return kExitOk;
}

// ---- vel palette -----------------------------------------------------------------------------

int command_palette(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("palette", argc, argv, {{"--export", 1}, {"--set", 1}}, kPaletteHelp, p, out, err,
               status)) {
        return status;
    }
    std::string export_to, set_from;
    for (const auto& [name, values] : p.options) {
        (name == "--export" ? export_to : set_from) = values[0];
    }
    if (p.positional.size() != 1) {
        return usage_error(err, "palette",
                           p.positional.empty() ? "needs FILE" : "too many arguments");
    }
    picture::PaletteFormat format = picture::PaletteFormat::hex;
    if (!export_to.empty() && !picture::palette_format_of(export_to, format)) {
        return usage_error(err, "palette",
                           "OUT must end in .gpl, .pal or .hex: '" + export_to + "'");
    }
    const std::string& path = p.positional[0];
    Model model;
    if ((status = start_model(err, model)) != kExitOk) {
        return status;
    }
    auto document = std::make_unique<Document>();
    if ((status = load_document(err, path, model, *document)) != kExitOk) {
        return status;
    }
    std::string problem;
    if (!set_from.empty()) {
        std::vector<picture::Rgb> colours;
        std::vector<std::string> moved;
        if (!read_palette_file(set_from, colours, problem)) {
            return file_error(err, set_from, problem);
        }
        picture::set_palette(colours, document->palette, moved);
        model.put(*document);
        std::vector<uint8_t> file;
        if (!model.save(file, problem)) {
            return file_error(err, path, problem);
        }
        if ((status = write_output(err, path, file)) != kExitOk) {
            return status;
        }
        out << path << ": " << colours.size() << " colours set from " << set_from << ", "
            << moved.size() << " snapped to 4 bits a channel\n";
        for (const std::string& line : moved) {
            out << "  " << line << "\n";
        }
    }
    if (!export_to.empty()) {
        const std::string text = picture::format_palette(document->palette, format);
        if ((status = write_output(err, export_to,
                                   std::vector<uint8_t>(text.begin(), text.end()))) != kExitOk) {
            return status;
        }
    }
    if (set_from.empty() && export_to.empty()) {
        out << "entry  packed   G   R   B  colour\n";
        for (int i = 0; i < kColours; ++i) {
            const picture::Rgb c = document->rgb(i);
            char line[64];
            std::snprintf(line, sizeof line, "%5d    %03Xh  %2d  %2d  %2d  #%02x%02x%02x\n", i,
                          document->packed(i), document->palette[size_t(i) * 3],
                          document->palette[size_t(i) * 3 + 1],
                          document->palette[size_t(i) * 3 + 2], c[0], c[1], c[2]);
            out << line;
        }
    }
    return kExitOk;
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
    if (command == "palette") {
        return command_palette(rest, args, out, err);
    }
    if (command == "timelapse") {
        return command_timelapse(rest, args, out, err);
    }
    if (!command.empty() && command[0] == '-') {
        return usage_error(err, "vel", "unknown option '" + command + "'");
    }
    return usage_error(err, "vel", "unknown command '" + command + "'");
}

} // namespace vel
