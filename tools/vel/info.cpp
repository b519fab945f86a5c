/*
 * Reports on one picture file: its 16 palette entries, the pixels of each colour in both layers,
 * and the share the mask gives to layer 0. command_info reads the arguments, starts a Model and
 * loads the file through it, then hands print_info both the raw bytes and the Document taken from
 * the model. Both are needed because the stored intensities come from the bytes, while the packed
 * colours and the pixels come from the document. No part of the report is printed until the load
 * has succeeded.
 */
#include <array>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "picture/check.h"
#include "picture/document.h"
#include "picture/model.h"
#include "tools/vel/commands.h"
#include "tools/vel/shared.h"
#include "tools/vel/vel.h"

namespace vel {

using picture::Document;
using picture::kColours;
using picture::kHeight;
using picture::kPixels;
using picture::kWidth;
using picture::Model;

namespace {

const char* const kInfoHelp = R"(usage: vel info FILE

Checks that FILE is a maskpaint picture (exactly 288,056 bytes, starting with
the magic "QUIL0000", letter case included) and says what is wrong if it is not.
For a good picture it prints the 16 palette entries (packed colour 0GRB in hex
and the green, red and blue intensities 0..15; a stored intensity above 15 is
flagged, the editor reads it as 15), the number of pixels of each colour in
each layer, and how many pixels the mask gives to layer 0.
)";

// Reads the palette straight out of file without a bounds check, so file must already have passed
// the size check in read_and_load.
void print_info(std::ostream& out, const std::string& path, const std::vector<uint8_t>& file,
                const Document& document) {
    out << path << ": maskpaint picture, " << file.size() << " bytes, magic \"" << picture::kMagic
        << "\"\n\n";
    out << std::setw(5) << "entry" << std::setw(8) << "packed" << std::setw(4) << "G"
        << std::setw(4) << "R" << std::setw(4) << "B"
        << "\n";
    for (int i = 0; i < kColours; ++i) {
        // Three bytes an entry, green, red, blue, right after the magic: entry 5 starts 15 bytes
        // past it.
        const uint8_t* stored = file.data() + picture::kMagicBytes + i * 3;
        // Hex, uppercase and the '0' fill stay set on a stream, so the packed colour gets a stream
        // of its own.
        std::ostringstream packed;
        packed << std::hex << std::uppercase << std::setw(3) << std::setfill('0')
               << document.packed(i) << "h";
        std::ostringstream line;
        line << std::setw(5) << i << std::setw(8) << packed.str();
        for (int c = 0; c < 3; ++c) {
            // A uint8_t would be printed as a character; int makes it a number.
            line << std::setw(4) << int{stored[c]};
        }
        static const char* const kNames[3] = {"green", "red", "blue"};
        std::string flags;
        for (int c = 0; c < 3; ++c) {
            if (stored[c] > 15) {
                // A stored red of 20 and blue of 17 give "red 20, blue 17".
                flags += std::string(flags.empty() ? "" : ", ") + kNames[c] + " " +
                         std::to_string(stored[c]);
            }
        }
        if (!flags.empty()) {
            line << "   above 15: " << flags << " (the editor reads 15)";
        }
        out << line.str() << "\n";
    }

    // Indexed by layer, then colour. The pixel's colour is used as an index unchecked, so it must
    // stay below kColours.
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
    // 100.0 keeps the division in floating point: 64,000 of 256,000 pixels print as 25.00.
    percent << std::fixed << std::setprecision(2) << 100.0 * shown / kPixels;
    out << "\nmask: " << shown << " of " << kPixels << " pixels (" << percent.str()
        << "%) show layer 0\n";
}

} // namespace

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
    // The model must be started before it can load; the || stops at the first failure and leaves
    // its code in status.
    if ((status = start_model(err, model)) != kExitOk ||
        (status = read_and_load(err, path, model, file)) != kExitOk) {
        return status;
    }
    auto document = std::make_unique<Document>();
    model.get(*document);
    print_info(out, path, file, *document);
    return kExitOk;
}

} // namespace vel
