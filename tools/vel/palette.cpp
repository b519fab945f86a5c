/*
 * Lists, replaces or exports the palette of one picture. The file is loaded into a Model and
 * copied out to a Document; --set changes the document's palette, puts the document back into the
 * model and saves that over FILE. --export then formats the palette from the same document, and
 * the table is printed only when neither option is given. Each step returns its status on failure,
 * so the later ones are not reached.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "picture/document.h"
#include "picture/model.h"
#include "picture/palette_file.h"
#include "tools/vel/commands.h"
#include "tools/vel/shared.h"
#include "tools/vel/vel.h"

namespace vel {

using picture::Document;
using picture::kColours;
using picture::Model;

namespace {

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

} // namespace

int command_palette(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("palette", argc, argv, {{"--export", 1}, {"--set", 1}}, kPaletteHelp, p, out, err,
               status)) {
        return status;
    }
    // An empty string stands for an option not given, and "--set=" with nothing after it has the
    // same effect. Of a repeated option the last value counts.
    std::string export_to, set_from;
    for (const auto& [name, values] : p.options) {
        (name == "--export" ? export_to : set_from) = values[0];
    }
    if (p.positional.size() != 1) {
        return usage_error(err, "palette",
                           p.positional.empty() ? "needs FILE" : "too many arguments");
    }
    // Checked before any file is touched: with a wrong ending on OUT, a --set in the same command
    // does not change FILE either. The starting value is not used unless there is an export.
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
        // set_palette works on the document alone. write_picture saves from the model, so without
        // the put the old palette would be written back.
        picture::set_palette(colours, document->palette, moved);
        model.put(*document);
        if ((status = write_picture(err, path, model)) != kExitOk) {
            return status;
        }
        out << path << ": " << colours.size() << " colours set from " << set_from << ", "
            << moved.size() << " snapped to 4 bits a channel\n";
        for (const std::string& line : moved) {
            out << "  " << line << "\n";
        }
    }
    // Runs after --set, so with both options OUT gets the new colours as snapped. If this write
    // fails, FILE has already been rewritten.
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
            // With intensities 0..15 a line takes 35 characters and the final zero. The palette
            // holds green, red, blue for each entry: entry 2 is at indexes 6, 7 and 8.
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

} // namespace vel
