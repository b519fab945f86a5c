#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "host/core/storage/files.h"
#include "picture/convert.h"
#include "picture/document.h"
#include "picture/formats.h"
#include "picture/import.h"
#include "picture/import_layer.h"
#include "picture/model.h"
#include "picture/palette_file.h"
#include "tools/vel/commands.h"
#include "tools/vel/shared.h"
#include "tools/vel/vel.h"

namespace vel {

using picture::Document;
using picture::kColours;
using picture::kHeight;
using picture::kMask;
using picture::kWidth;
using picture::Layer;
using picture::Model;
using picture::Triples;

namespace {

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

} // namespace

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

    picture::Converted converted;
    bool exact = false;
    if (!picture::import_layer(picture, o, document->palette, converted, exact, problem)) {
        return file_error(err, path, problem);
    }
    const Layer& layer = converted.layer;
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
                const bool shows = converted.covered[i] != 0;
                document->set_mask(x, y, shows == (which == 0));
            }
        }
    }
    model.put(*document);
    if ((status = write_picture(err, target, model)) != kExitOk) {
        return status;
    }
    if (!picture.note.empty()) {
        out << path << ": " << picture.note << "\n";
    }
    return kExitOk;
}

} // namespace vel
