#include "picture/palette_file.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace picture {

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) {
        ++a;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) {
        --b;
    }
    return s.substr(a, b - a);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(trim(line));
    }
    return lines;
}

// Three whole numbers 0..255 at the start of a line; the rest of it (a colour's name) is
// ignored.
bool three_components(const std::string& line, Rgb& colour) {
    std::istringstream in(line);
    for (uint8_t& c : colour) {
        long v = -1;
        if (!(in >> v) || v < 0 || v > 255) {
            return false;
        }
        c = static_cast<uint8_t>(v);
    }
    return true;
}

bool hex_colour(std::string s, Rgb& colour) {
    if (!s.empty() && s[0] == '#') {
        s = s.substr(1);
    }
    if (s.size() != 6) {
        return false;
    }
    for (const char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    const unsigned long v = std::stoul(s, nullptr, 16);
    colour = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return true;
}

std::string hex_of(const Rgb& c) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", c[0], c[1], c[2]);
    return text;
}

} // namespace

bool palette_format_of(const std::string& name, PaletteFormat& format) {
    const std::string n = lower(name);
    const auto ends = [&](const char* suffix) {
        const std::string s = suffix;
        return n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".gpl")) {
        format = PaletteFormat::gpl;
    } else if (ends(".pal")) {
        format = PaletteFormat::pal;
    } else if (ends(".hex")) {
        format = PaletteFormat::hex;
    } else {
        return false;
    }
    return true;
}

bool parse_palette(const std::string& text, std::vector<Rgb>& colours, std::string& error) {
    colours.clear();
    const std::vector<std::string> lines = lines_of(text);
    size_t first = 0;
    while (first < lines.size() && lines[first].empty()) {
        ++first;
    }
    if (first == lines.size()) {
        error = "an empty palette file";
        return false;
    }
    const auto bad_line = [&](size_t i) {
        error = "line " + std::to_string(i + 1) + " is not a colour: '" + lines[i] + "'";
        return false;
    };
    if (lines[first] == "GIMP Palette") {
        for (size_t i = first + 1; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (l.empty() || l[0] == '#' || l.rfind("Name:", 0) == 0 ||
                l.rfind("Columns:", 0) == 0) {
                continue;
            }
            Rgb c{};
            if (!three_components(l, c)) {
                return bad_line(i);
            }
            colours.push_back(c);
        }
    } else if (lines[first] == "JASC-PAL") {
        if (lines.size() < first + 3 || lines[first + 1] != "0100") {
            error = "a JASC-PAL file without its version 0100 and its count";
            return false;
        }
        long count = -1;
        std::istringstream(lines[first + 2]) >> count;
        if (count < 1) {
            error = "a JASC-PAL file whose count is '" + lines[first + 2] + "'";
            return false;
        }
        for (size_t i = first + 3; i < lines.size(); ++i) {
            if (lines[i].empty()) {
                continue;
            }
            Rgb c{};
            if (!three_components(lines[i], c)) {
                return bad_line(i);
            }
            colours.push_back(c);
        }
        if (static_cast<long>(colours.size()) != count) {
            error = "a JASC-PAL file that says " + std::to_string(count) + " colours and has " +
                    std::to_string(colours.size());
            return false;
        }
    } else {
        for (size_t i = first; i < lines.size(); ++i) {
            if (lines[i].empty()) {
                continue;
            }
            Rgb c{};
            if (!hex_colour(lines[i], c)) {
                if (i == first) {
                    error = "not a .gpl, .pal or .hex palette file";
                    return false;
                }
                return bad_line(i);
            }
            colours.push_back(c);
        }
    }
    if (colours.empty()) {
        error = "a palette file without colours";
        return false;
    }
    if (colours.size() > size_t{kColours}) {
        error = std::to_string(colours.size()) + " colours; a picture holds 16";
        colours.clear();
        return false;
    }
    return true;
}

std::string format_palette(const Triples& palette, PaletteFormat format) {
    std::string out;
    switch (format) {
    case PaletteFormat::gpl:
        out = "GIMP Palette\nName: maskpaint\nColumns: 16\n#\n";
        break;
    case PaletteFormat::pal:
        // Written as the program it comes from wrote it, with DOS line ends.
        out = "JASC-PAL\r\n0100\r\n16\r\n";
        break;
    case PaletteFormat::hex:
        break;
    }
    for (size_t i = 0; i < size_t{kColours}; ++i) {
        const Rgb c = {uint8_t(std::min<int>(palette[i * 3 + 1], 15) * 17),
                       uint8_t(std::min<int>(palette[i * 3], 15) * 17),
                       uint8_t(std::min<int>(palette[i * 3 + 2], 15) * 17)};
        char line[64];
        switch (format) {
        case PaletteFormat::gpl:
            std::snprintf(line, sizeof line, "%3d %3d %3d\tentry %zu\n", c[0], c[1], c[2], i);
            break;
        case PaletteFormat::pal:
            std::snprintf(line, sizeof line, "%d %d %d\r\n", c[0], c[1], c[2]);
            break;
        case PaletteFormat::hex:
            std::snprintf(line, sizeof line, "%s\n", hex_of(c).c_str());
            break;
        }
        out += line;
    }
    return out;
}

void set_palette(const std::vector<Rgb>& colours, Triples& palette,
                 std::vector<std::string>& moved) {
    moved.clear();
    for (size_t i = 0; i < colours.size() && i < size_t{kColours}; ++i) {
        const Rgb& c = colours[i];
        const Rgb snapped = {uint8_t((c[0] + 8) / 17), uint8_t((c[1] + 8) / 17),
                             uint8_t((c[2] + 8) / 17)};
        palette[i * 3] = snapped[1];
        palette[i * 3 + 1] = snapped[0];
        palette[i * 3 + 2] = snapped[2];
        const Rgb widened = {uint8_t(snapped[0] * 17), uint8_t(snapped[1] * 17),
                             uint8_t(snapped[2] * 17)};
        if (widened != c) {
            std::string by;
            for (size_t k = 0; k < 3; ++k) {
                by += (k > 0 ? ", " : "") + std::to_string(std::abs(int(c[k]) - int(widened[k])));
            }
            moved.push_back("entry " + std::to_string(i) + ": #" + hex_of(c) + " -> #" +
                            hex_of(widened) + " (moved by " + by + " of 255 in red, green, blue)");
        }
    }
}

} // namespace picture
