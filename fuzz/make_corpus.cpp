// make-fuzz-corpus DIR: writes the seed inputs of every fuzz target into DIR/<target>/, made
// by the project's own writers where there is one (image files as the editor writes them, PNGs
// through host/core/png_io, saved states through the state serialiser), so that the fuzzers
// start from well-formed files and mutate inward. The committed corpus in fuzz/corpus/ was
// made by this program, plus every input that ever found a fault (named crash-*).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/storage/picture_files.h"
#include "host/core/storage/state.h"
#include "machine/machine.h"
#include "tools/soak/driver.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    soak::write_file(dir / name, bytes);
}

void put_text(const fs::path& dir, const std::string& name, const std::string& text) {
    put(dir, name, Bytes(text.begin(), text.end()));
}

// ---- image_reader ---------------------------------------------------------------------------

void image_reader(const fs::path& dir) {
    const Bytes valid = soak::sample_image(1);
    put(dir, "valid.vel", valid);
    Bytes bright = soak::sample_image(2);
    for (size_t i = 8; i < 56; i += 5) {
        bright[i] = static_cast<uint8_t>(0x10 + 23 * i); // components above 15
    }
    put(dir, "bright-palette.vel", bright);
    Bytes lower = valid;
    std::memcpy(lower.data(), "quil0000", 8);
    put(dir, "lower-case-magic.vel", lower);
    put(dir, "header-only.vel", Bytes(valid.begin(), valid.begin() + 56));
    Bytes longer = valid;
    longer.push_back(0);
    put(dir, "one-byte-long.vel", longer);
}

// ---- importers ------------------------------------------------------------------------------

Bytes png_file(const std::function<bool(const std::string&, std::string&)>& write) {
    const fs::path tmp = fs::temp_directory_path() / "maskpaint-corpus.png";
    std::string error;
    if (!write(tmp.string(), error)) {
        std::fprintf(stderr, "make-fuzz-corpus: %s\n", error.c_str());
        std::exit(1);
    }
    Bytes b = soak::read_file(tmp);
    fs::remove(tmp);
    return b;
}

// A Windows or OS/2 bitmap of w x h at `bpp` bits, a colour table for 8 bits and fewer,
// pixels in a simple pattern; top-down when asked (negative height).
Bytes bmp_file(int w, int h, int bpp, bool top_down, bool os2) {
    const int colours = bpp <= 8 ? 1 << bpp : 0;
    const int entry = os2 ? 3 : 4;
    const int info = os2 ? 12 : 40;
    const int row = ((w * bpp + 31) / 32) * 4;
    const int offset = 14 + info + colours * entry;
    Bytes f(static_cast<size_t>(offset + row * h), 0);
    auto put16 = [&f](size_t at, uint32_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v);
        put16(at + 2, v >> 16);
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<uint32_t>(f.size()));
    put32(10, static_cast<uint32_t>(offset));
    put32(14, static_cast<uint32_t>(info));
    if (os2) {
        put16(18, static_cast<uint32_t>(w));
        put16(20, static_cast<uint32_t>(h));
        put16(22, 1);
        put16(24, static_cast<uint32_t>(bpp));
    } else {
        put32(18, static_cast<uint32_t>(w));
        put32(22, static_cast<uint32_t>(top_down ? -h : h));
        put16(26, 1);
        put16(28, static_cast<uint32_t>(bpp));
        put32(34, static_cast<uint32_t>(row * h));
        put32(46, static_cast<uint32_t>(colours));
    }
    for (int i = 0; i < colours; ++i) {
        const size_t at = static_cast<size_t>(14 + info + i * entry);
        f[at] = static_cast<uint8_t>(i * 17);
        f[at + 1] = static_cast<uint8_t>(255 - i * 17);
        f[at + 2] = static_cast<uint8_t>((i * 85) & 0xFF);
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t line = static_cast<size_t>(offset + y * row);
            const int v = (x / 8 + y / 8) % (colours > 0 ? std::min(colours, 16) : 16);
            switch (bpp) {
            case 1:
                if (v & 1) {
                    f[line + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
                break;
            case 4:
                f[line + static_cast<size_t>(x / 2)] |=
                    static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
                break;
            case 8:
                f[line + static_cast<size_t>(x)] = static_cast<uint8_t>(v);
                break;
            default: {
                const size_t at = line + static_cast<size_t>(x * bpp / 8);
                f[at] = static_cast<uint8_t>(v * 17);
                f[at + 1] = static_cast<uint8_t>(255 - v * 17);
                f[at + 2] = static_cast<uint8_t>(v * 8);
                break;
            }
            }
        }
    }
    return f;
}

void importers(const fs::path& dir) {
    std::vector<uint8_t> indices(640 * 400);
    for (size_t i = 0; i < indices.size(); ++i) {
        indices[i] = static_cast<uint8_t>((i % 640 / 40 + i / 640 / 25) % 16);
    }
    std::vector<std::array<uint8_t, 3>> palette;
    for (int i = 0; i < 16; ++i) {
        palette.push_back({static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i * 17),
                           static_cast<uint8_t>(i * 8)});
    }
    put(dir, "indexed-640x400.png", png_file([&](const std::string& p, std::string& e) {
            return host::write_png_indexed(p, 640, 400, indices, palette, e);
        }));
    std::vector<uint8_t> small(16 * 8);
    for (size_t i = 0; i < small.size(); ++i) {
        small[i] = static_cast<uint8_t>(i % 16);
    }
    put(dir, "indexed-16x8.png", png_file([&](const std::string& p, std::string& e) {
            return host::write_png_indexed(p, 16, 8, small, palette, e);
        }));
    picture::RgbImage rgb;
    rgb.width = 640;
    rgb.height = 400;
    rgb.rgb.resize(640 * 400 * 3);
    for (size_t i = 0; i < indices.size(); ++i) {
        for (size_t c = 0; c < 3; ++c) {
            rgb.rgb[3 * i + c] = palette[indices[i]][c];
        }
    }
    put(dir, "rgb-640x400.png", png_file([&](const std::string& p, std::string& e) {
            return host::write_png_rgb(p, rgb, e);
        }));
    picture::RgbImage tiny;
    tiny.width = 3;
    tiny.height = 2;
    tiny.rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    put(dir, "rgb-3x2.png", png_file([&](const std::string& p, std::string& e) {
            return host::write_png_rgb(p, tiny, e);
        }));
    put(dir, "bmp4-640x400.bmp", bmp_file(640, 400, 4, false, false));
    put(dir, "bmp1-17x5.bmp", bmp_file(17, 5, 1, false, false));
    put(dir, "bmp4-9x3-top-down.bmp", bmp_file(9, 3, 4, true, false));
    put(dir, "bmp8-7x4.bmp", bmp_file(7, 4, 8, false, false));
    put(dir, "bmp24-5x3.bmp", bmp_file(5, 3, 24, false, false));
    put(dir, "bmp32-4x2.bmp", bmp_file(4, 2, 32, true, false));
    put(dir, "os2-bmp8-6x2.bmp", bmp_file(6, 2, 8, false, true));
}

// ---- saved_state ----------------------------------------------------------------------------

void saved_state(const fs::path& dir) {
    for (pc98::EmsKind kind : {pc98::EmsKind::lim40, pc98::EmsKind::lim32}) {
        pc98::MachineConfig config;
        config.ems = kind;
        config.ems_pages = 24;
        auto owned = std::make_unique<pc98::Machine>(config);
        pc98::Machine& machine = *owned;
        pc98::MachineScope scope(machine);
        const pc98::EmsRegs a = pc98::int67_allocate(2);
        pc98::int67_allocate(1);
        if (kind == pc98::EmsKind::lim40) {
            const uint8_t name[8] = {'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'};
            pc98::int67_set_handle_name(a.dx, name);
        }
        pc98::int67_map(0, 0, a.dx);
        pc98::int67_map(1, 1, a.dx);
        for (uint16_t i = 0; i < 64; ++i) {
            pc98::pokeb(0xE400, i, static_cast<uint8_t>(i * 7));
            pc98::pokeb(0xE800, i, static_cast<uint8_t>(255 - i));
        }
        host::SavedState state;
        state.resident_block = machine.resident_block();
        state.ems = machine.ems.save_state();
        const std::string tag = kind == pc98::EmsKind::lim40 ? "lim40" : "lim32";
        put(dir, "state-" + tag + ".bin", host::serialise_state(state));
        put(dir, "ems-" + tag + ".bin", state.ems);
        state.resident_block.clear();
        put(dir, "state-" + tag + "-no-palette.bin", host::serialise_state(state));
    }
    auto empty = std::make_unique<pc98::Machine>();
    host::SavedState state;
    state.resident_block = empty->resident_block();
    state.ems = empty->ems.save_state();
    put(dir, "state-fresh.bin", host::serialise_state(state));
}

// ---- console --------------------------------------------------------------------------------

void console(const fs::path& dir) {
    const std::string esc = "\x1b";
    put_text(dir, "text-and-wrap.txt",
             std::string(100, 'x') + "\r\nline two\r\n\x08\x08\ttab\x07" + std::string(2000, 'y'));
    put_text(dir, "cursor.txt",
             esc + "[25;4Hstatus" + esc + "[1;1H" + esc + "[12;40f" + esc + "[5A" + esc + "[3B" +
                 esc + "[10C" + esc + "[99D" + esc + "[s" + esc + "[u" + esc + "[H");
    put_text(dir, "clear.txt",
             esc + "[2J" + esc + "[0J" + esc + "[1J" + esc + "[K" + esc + "[1K" + esc + "[2K" +
                 esc + "*");
    put_text(dir, "modes.txt", esc + "[>1h" + esc + "[>1l" + esc + "[>5h" + esc + "[>5l");
    put_text(dir, "equals.txt", esc + "=8(" + esc + "= !" + esc + "=\x7f\x7f");
    put_text(dir, "index.txt", esc + "D" + esc + "M" + esc + "E" + "\x1e\x1a");
    put_text(dir, "sjis.txt",
             "\x82\xa0\x88\x9f\xe0\x40\x81\x40" + std::string(79, 'a') + "\x82\xa0" + "\x82");
    put_text(dir, "long-escape.txt", esc + "[" + std::string(300, '1') + "H" + esc + "[;;;;m");
}

// ---- script ---------------------------------------------------------------------------------

void script(const fs::path& dir) {
    put_text(dir, "every-command.txt",
             "# every command once\n"
             "run\nrun 5\nkey 6B\nkey 10 71\ntype hello, world\nmove 100 200\ndown left\n"
             "up left\ndown right\nup right\nclick 500 600\nclick 10 700 right\n"
             "drag 330 220 950 600\ndrag 0 0 1119 749 right\ntext out.txt\nvram out.bin\n"
             "shot out.png\nexpect-text 24 3 Saved.\n");
    put_text(dir, "session.txt",
             "run\nkey 62\ndrag 330 220 950 600\nkey 6B\nrun\n"
             "key 9A\nkey 6A\nkey 3D\nkey 6A\nkey 15 79\nkey 00 1B\n"
             "key 10 71\nkey 15 79\nrun\n");
    put_text(dir, "crlf-and-comments.txt", "run # comment\r\nkey 6B\r\n\r\n  # only\r\nrun 1\r\n");
    put_text(dir, "bad-lines.txt", "move 1120 0\nkey 6G\nrun -1\nexpect-text 25 0 x\nfly\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make-fuzz-corpus DIR\n", stderr);
        return 2;
    }
    const fs::path root = argv[1];
    image_reader(root / "image_reader");
    importers(root / "importers");
    saved_state(root / "saved_state");
    console(root / "console");
    script(root / "script");
    return 0;
}
