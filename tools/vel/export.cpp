/*
 * Turns a picture file into a PNG, GIF or BMP, with the format picked by the ending of the output
 * name. Options, argument count, name ending and scale are checked before the model is started, so
 * a usage error ends the command before the input is read. From the loaded model there are two
 * routes. A composite BMP comes straight from the model's own export; other requests copy the
 * model into a document, derive colour indices and a palette for the chosen view, and encode
 * those. Output is written only once a complete byte buffer exists.
 */
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "picture/document.h"
#include "picture/formats.h"
#include "picture/gif.h"
#include "picture/model.h"
#include "picture/views.h"
#include "tools/vel/commands.h"
#include "tools/vel/shared.h"
#include "tools/vel/vel.h"

namespace vel {

using picture::Document;
using picture::kHeight;
using picture::kWidth;
using picture::Model;
using picture::Triples;
using picture::View;
using picture::ViewKind;

namespace {

// The limits quoted here repeat checks in command_export (1..8 for the scale, 0..15 for the
// backdrop), so text and code have to change together.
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

bool ends_with_nocase(const std::string& s, const std::string& suffix) {
    // Without this test, stepping back from s.end() by a longer suffix would land before the start
    // of the string.
    if (s.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()),
                      [](char a, char b) {
                          // std::tolower is undefined for negative values, which a plain char can
                          // hold for bytes above 7Fh, hence the casts.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

bool parse_colour(const std::string& text, uint8_t& colour) {
    // At most two characters, all digits, means std::stoi can neither throw nor overflow. "07"
    // reads as 7; "16" passes here and fails the range test below. colour is written only on
    // success.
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

// Each pixel made scale x scale.
std::vector<uint8_t> scale_up(const std::vector<uint8_t>& indices, int scale) {
    if (scale == 1) {
        return indices;
    }
    // Widened to size_t before multiplying, so the size and index arithmetic is not done in int.
    const size_t s = size_t(scale), w = size_t{kWidth} * s;
    std::vector<uint8_t> out(indices.size() * s * s);
    for (size_t y = 0; y < size_t{kHeight} * s; ++y) {
        // Integer division picks the source pixel: at scale 2, output rows 0 and 1 both read row
        // 0, and output column 5 reads column 2. The scale must be at least 1, and indices must
        // hold kWidth x kHeight entries.
        const uint8_t* row = indices.data() + (y / s) * size_t{kWidth};
        for (size_t x = 0; x < w; ++x) {
            out[y * w + x] = row[x / s];
        }
    }
    return out;
}

} // namespace

int command_export(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("export", argc, argv, {{"--show", 1}, {"--scale", 1}}, kExportHelp, p, out, err,
               status)) {
        return status;
    }
    View view;
    int scale = 1;
    // Options are applied in list order, so a later value replaces an earlier one.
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
    // An explicit '--scale 1' with a BMP still passes, since it changes nothing.
    if (bmp && scale != 1) {
        return usage_error(err, "export", "'--scale' is for PNG and GIF; a BMP is 640 x 400");
    }

    std::vector<uint8_t> file;
    Model model;
    // The model has to be started before a file is loaded into it; || stops at the first failure,
    // and status then holds that step's code.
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
    // The scale is 1 here, other values having been refused for BMP above, so the unscaled indices
    // are used. This palette goes in unwidened, unlike the one given to the PNG and GIF encoders.
    if (bmp) {
        return write_output(err, target, picture::build_bmp(indices, palette));
    }
    const std::vector<uint8_t> scaled = scale_up(indices, scale);
    std::vector<uint8_t> encoded;
    // The dimensions passed must match the scaled buffer: at 8 that is 5120 x 3200, or 16,384,000
    // indices.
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

} // namespace vel
