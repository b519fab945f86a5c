// Whole runs of the program on the modelled machine, driven from a test or from the long random
// session: a host that carries out a list of steps at the machine's idle points, and the checks
// any run must pass at any moment (the rule counters of the model, the files on the disk, the
// canvas against a fresh redraw of the document).
//
// Header only, so that the reliability tests, the soak program and the fuzz targets share it
// without a library of their own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace soak {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kPlaneBytes = 32000;
constexpr size_t kPlanes = 9;
constexpr size_t kDocumentBytes = kPlaneBytes * kPlanes;
constexpr size_t kImageBytes = 288056;
constexpr size_t kImageHeaderBytes = 56; // magic and 16 palette triples
constexpr size_t kBmpBytes = 128118;
constexpr char kMagic[] = "QUIL0000";
constexpr const char* kImageName = "IMAGE.VEL";
constexpr const char* kBmpName = "IMAGE.BMP";
constexpr uint32_t kResidentTriples = 16; // offset of the triples in the resident block

// Key words of the commands.
namespace key = pc98::key_words;

inline Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The names in a directory, sorted.
inline std::vector<std::string> directory_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A picture to start from: a palette of components 0..15 and planes of rectangles of colour in
// both layers with a mask of rectangles, all chosen by the seed.
inline Bytes sample_image(uint32_t seed) {
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state](uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state % bound);
    };
    Bytes f(kImageBytes, 0);
    std::memcpy(f.data(), kMagic, 8);
    for (size_t i = 8; i < kImageHeaderBytes; ++i) {
        f[i] = static_cast<uint8_t>(next(16));
    }
    auto plane = [&f](size_t k) { return f.data() + kImageHeaderBytes + k * kPlaneBytes; };
    for (int r = 0; r < 24; ++r) {
        const uint32_t x0 = next(80), y0 = next(400);
        const uint32_t w = 1 + next(80 - x0), h = 1 + next(400 - y0);
        const uint32_t layer = next(3); // 2: the mask
        const auto colour = static_cast<uint8_t>(next(16));
        for (uint32_t y = y0; y < y0 + h; ++y) {
            for (uint32_t x = x0; x < x0 + w; ++x) {
                const size_t at = y * 80 + x;
                if (layer == 2) {
                    plane(8)[at] = static_cast<uint8_t>(next(2) != 0 ? 0xFF : 0x0F);
                    continue;
                }
                for (size_t k = 0; k < 4; ++k) {
                    plane(4 * layer + k)[at] = (colour >> k & 1) != 0 ? 0xFF : 0x00;
                }
            }
        }
    }
    return f;
}

// ---- What the program holds -----------------------------------------------------------------

// The nine planes of the document as they lie in the machine's memory, in file order.
inline Bytes document_planes(const pc98::Machine& m) {
    Bytes planes(kDocumentBytes);
    const editor::PlaneSet& set = editor::plane_set();
    for (size_t i = 0; i < kPlanes; ++i) {
        const uint32_t base = static_cast<uint32_t>(set.entry[i].seg) * 16;
        std::memcpy(planes.data() + i * kPlaneBytes, m.ram() + base, kPlaneBytes);
    }
    return planes;
}

// The 48 bytes of palette triples (green, red, blue) in the resident palette block.
inline Bytes resident_triples(const pc98::Machine& m) {
    const std::vector<uint8_t> block = m.resident_block();
    if (block.size() < kResidentTriples + 48) {
        return Bytes(48, 0);
    }
    return Bytes(block.begin() + kResidentTriples, block.begin() + kResidentTriples + 48);
}

// Colour index of picture pixel (x, y) of the composite: layer 0 where the mask bit is 1,
// layer 1 where it is 0.
inline uint8_t composite_pixel(const Bytes& planes, int x, int y) {
    const size_t byte = static_cast<size_t>(y) * 80 + static_cast<size_t>(x) / 8;
    const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
    const size_t layer = (planes[8 * kPlaneBytes + byte] & bit) != 0 ? 0 : 4;
    uint8_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
        if ((planes[(layer + k) * kPlaneBytes + byte] & bit) != 0) {
            v = static_cast<uint8_t>(v | 1 << k);
        }
    }
    return v;
}

// The preview of a snapshot: its composite at 1:1 over screen pixels 0..639 x 0..399.
inline bool screen_shows_preview(const pc98::Machine& m, const Bytes& planes) {
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (m.gfx.pixel(x, y) != composite_pixel(planes, x, y)) {
                return false;
            }
        }
    }
    return true;
}

// The image file a save of the document would write now.
inline Bytes expected_image(const pc98::Machine& m) {
    Bytes f(kMagic, kMagic + 8);
    const Bytes triples = resident_triples(m);
    f.insert(f.end(), triples.begin(), triples.end());
    const Bytes planes = document_planes(m);
    f.insert(f.end(), planes.begin(), planes.end());
    return f;
}

// The bitmap an export of the document would write now: the composite picture, bottom row
// first, two pixels to a byte, with the palette widened v x 17.
inline Bytes expected_bmp(const pc98::Machine& m) {
    Bytes f(kBmpBytes, 0);
    auto put32 = [&f](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, kBmpBytes);
    put32(10, 118);
    put32(14, 40);
    put32(18, 640);
    put32(22, 400);
    f[26] = 1;
    f[28] = 4;
    put32(34, 128000);
    put32(46, 16);
    put32(50, 16);
    const Bytes t = resident_triples(m);
    for (size_t i = 0; i < 16; ++i) {
        f[54 + 4 * i] = static_cast<uint8_t>((t[3 * i + 2] & 15) * 17);
        f[55 + 4 * i] = static_cast<uint8_t>((t[3 * i] & 15) * 17);
        f[56 + 4 * i] = static_cast<uint8_t>((t[3 * i + 1] & 15) * 17);
    }
    const Bytes p = document_planes(m);
    size_t at = 118;
    for (int y = 399; y >= 0; --y) {
        for (int x = 0; x < 640; x += 2) {
            const uint8_t pair =
                static_cast<uint8_t>(composite_pixel(p, x, y) << 4 | composite_pixel(p, x + 1, y));
            f[at++] = pair;
        }
    }
    return f;
}

// Why bytes are not a well-formed image file, or empty when they are: 288,056 bytes, the magic,
// every palette component 0..15.
inline std::string image_file_problem(const Bytes& f) {
    if (f.size() != kImageBytes) {
        return "image file of " + std::to_string(f.size()) + " bytes";
    }
    if (std::memcmp(f.data(), kMagic, 8) != 0) {
        return "image file without its magic";
    }
    for (size_t i = 8; i < kImageHeaderBytes; ++i) {
        if (f[i] > 15) {
            return "palette component " + std::to_string(f[i]) + " at offset " + std::to_string(i);
        }
    }
    return {};
}

// ---- The restore buffer as expanded memory holds it -----------------------------------------

constexpr int kSlots = 8;
constexpr size_t kGroupsPerPage = 910;
constexpr size_t kGroups = 16000;

// The handle named TOVARBUF, or null.
inline const pc98::Ems::Handle* restore_buffer(const pc98::Machine& m) {
    static constexpr std::array<uint8_t, 8> kName = {'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'};
    for (const pc98::Ems::Handle& h : m.ems.handles()) {
        if (h.allocated && h.name == kName && h.pages.size() >= 145) {
            return &h;
        }
    }
    return nullptr;
}

inline uint8_t slot_flags(const pc98::Ems::Handle& h, int slot) {
    return h.pages[0][static_cast<size_t>(10 * slot + 7)];
}
inline uint8_t slot_age(const pc98::Ems::Handle& h, int slot) {
    return h.pages[0][static_cast<size_t>(10 * slot + 8)];
}

// The unreserved snapshot with the highest age, or -1.
inline int newest_slot(const pc98::Ems::Handle& h) {
    int best = -1;
    for (int s = 0; s < kSlots; ++s) {
        if ((slot_flags(h, s) & 3) == 1 && (best < 0 || slot_age(h, s) > slot_age(h, best))) {
            best = s;
        }
    }
    return best;
}

// A slot's snapshot as nine planes in file order: group g holds bytes 2g and 2g + 1 of every
// plane, nine words one after another, 910 groups to a page.
inline Bytes slot_document(const pc98::Ems::Handle& h, int slot) {
    Bytes planes(kDocumentBytes);
    for (size_t g = 0; g < kGroups; ++g) {
        const std::vector<uint8_t>& page =
            h.pages[static_cast<size_t>(18 * slot + 1) + g / kGroupsPerPage];
        const size_t at = 18 * (g % kGroupsPerPage);
        for (size_t j = 0; j < kPlanes; ++j) {
            planes[j * kPlaneBytes + 2 * g] = page[at + 2 * j];
            planes[j * kPlaneBytes + 2 * g + 1] = page[at + 2 * j + 1];
        }
    }
    return planes;
}

// Row 24 from column 3: the status message and the scan-code echo behind it.
inline std::string status_line(const pc98::Machine& m) {
    std::string s;
    for (int c = 3; c < 80; ++c) {
        const auto b = static_cast<uint8_t>(m.text.cell(c, 24) & 0xFF);
        s.push_back(b == 0 ? ' ' : static_cast<char>(b));
    }
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// ---- The canvas against a fresh redraw ------------------------------------------------------

inline Bytes graphics_planes(const pc98::Machine& m) {
    Bytes g(4 * pc98::Graphics::kPlaneBytes);
    for (int k = 0; k < 4; ++k) {
        std::memcpy(g.data() + static_cast<size_t>(k) * pc98::Graphics::kPlaneBytes, m.gfx.plane(k),
                    pc98::Graphics::kPlaneBytes);
    }
    return g;
}

enum class CanvasResult {
    same,
    // The only differences are picture pixels where layer 0 shows in the composite (mask bit
    // 1) while the canvas shows layer 1 alone: paint put into layer 1 there changes no
    // composite pixel, so the pen does not redraw it, and the canvas shows it only at the next
    // full redraw.
    unshown_layer1_paint,
    differs,
};

// In edit mode the canvas must show the document exactly as a full redraw would. Redraws it
// (cursor hidden, as the program itself draws) and compares every graphics byte with what was
// there; on a difference `where` names the first one. Call it from a main-loop idle point.
// Restore mode draws previews over the canvas, so it is left alone there unless `any_mode`
// says that the canvas was just redrawn.
inline CanvasResult canvas_against_redraw(pc98::Machine& m, std::string& where,
                                          bool any_mode = false) {
    if (!any_mode && &editor::current_mode() != &editor::edit_mode) {
        return CanvasResult::same;
    }
    const Bytes before = graphics_planes(m);
    pc98::int33_hide();
    editor::redraw_canvas();
    pc98::int33_show();
    const Bytes after = graphics_planes(m);
    if (before == after) {
        return CanvasResult::same;
    }
    const auto at = static_cast<size_t>(
        std::mismatch(before.begin(), before.end(), after.begin()).first - before.begin());
    const size_t in_plane = at % pc98::Graphics::kPlaneBytes;
    where = "canvas differs from a fresh redraw at plane " +
            std::to_string(at / pc98::Graphics::kPlaneBytes) + " row " +
            std::to_string(in_plane / pc98::Graphics::kRowBytes) + " byte " +
            std::to_string(in_plane % pc98::Graphics::kRowBytes);
    if (editor::get_display_source() != 2) {
        return CanvasResult::differs;
    }
    const Bytes doc = document_planes(m);
    for (size_t i = 0; i < before.size(); ++i) {
        const auto diff = static_cast<uint8_t>(before[i] ^ after[i]);
        if (diff == 0) {
            continue;
        }
        const size_t offset = i % pc98::Graphics::kPlaneBytes;
        for (int b = 0; b < 8; ++b) {
            if ((diff & (0x80 >> b)) == 0) {
                continue;
            }
            editor::Point p{static_cast<uint16_t>(offset % pc98::Graphics::kRowBytes * 8 + b),
                            static_cast<uint16_t>(offset / pc98::Graphics::kRowBytes)};
            if (p.x >= 960 || p.y >= 608 || !editor::screen_to_picture(p)) {
                return CanvasResult::differs;
            }
            const size_t byte = static_cast<size_t>(p.y) * 80 + p.x / 8;
            if ((doc[8 * kPlaneBytes + byte] & (0x80 >> (p.x % 8))) == 0) {
                return CanvasResult::differs;
            }
        }
    }
    return CanvasResult::unshown_layer1_paint;
}

inline bool canvas_matches_redraw(pc98::Machine& m, std::string& where, bool any_mode = false) {
    return canvas_against_redraw(m, where, any_mode) == CanvasResult::same;
}

// ---- A host that carries out steps ----------------------------------------------------------

struct Step {
    enum class Kind { key, move, button, passes, call };
    Kind kind = Kind::passes;
    uint16_t word = 0;
    int x = 0, y = 0;
    int button = 0; // 0 left, 1 right
    bool down = false;
    uint32_t count = 0;
    std::function<void(pc98::Machine&)> fn;
};

inline Step key_step(uint16_t word) {
    Step s;
    s.kind = Step::Kind::key;
    s.word = word;
    return s;
}
inline Step move_step(int x, int y) {
    Step s;
    s.kind = Step::Kind::move;
    s.x = x;
    s.y = y;
    return s;
}
inline Step button_step(int button, bool down) {
    Step s;
    s.kind = Step::Kind::button;
    s.button = button;
    s.down = down;
    return s;
}
inline Step passes_step(uint32_t count) {
    Step s;
    s.kind = Step::Kind::passes;
    s.count = count;
    return s;
}
inline Step call_step(std::function<void(pc98::Machine&)> fn) {
    Step s;
    s.kind = Step::Kind::call;
    s.fn = std::move(fn);
    return s;
}

// Carries out the steps in order at idle points, one input step per idle point, so every key
// and every mouse change is seen by the program before the next one arrives; `call` steps run
// at the same idle point as what follows them and see the effects of everything before. A
// prompt waiting for a key takes the next step if it is a key. When the steps run out, or a
// prompt waits and the next step is not a key, the machine is switched off.
class StepHooks : public pc98::HostHooks {
  public:
    explicit StepHooks(pc98::Machine& machine) : m_(machine) {}

    void add(Step step) { steps_.push_back(std::move(step)); }
    void add_keys(std::initializer_list<uint16_t> words) {
        for (uint16_t w : words) {
            add(key_step(w));
        }
    }

    void idle(pc98::IdleKind kind) override {
        if (kind == pc98::IdleKind::main_loop_pass) {
            ++passes_;
            if (first_pass_counters_.passes == 0) {
                first_pass_counters_ = m_.counters;
                first_pass_counters_.passes = 1;
            }
        }
        while (!steps_.empty()) {
            Step& s = steps_.front();
            if (kind == pc98::IdleKind::key_wait && s.kind != Step::Kind::key &&
                s.kind != Step::Kind::call) {
                stuck_at_prompt_ = true;
                pc98::power_off();
            }
            switch (s.kind) {
            case Step::Kind::call: {
                auto fn = std::move(s.fn);
                steps_.pop_front();
                fn(m_);
                continue;
            }
            case Step::Kind::key:
                m_.keyboard.push(s.word);
                steps_.pop_front();
                return;
            case Step::Kind::move:
                m_.mouse.move_to(s.x, s.y);
                steps_.pop_front();
                return;
            case Step::Kind::button:
                m_.mouse.set_button(s.button, s.down);
                steps_.pop_front();
                return;
            case Step::Kind::passes:
                if (s.count == 0) {
                    steps_.pop_front();
                    continue;
                }
                --s.count;
                return;
            }
        }
        pc98::power_off();
    }

    void console_output(uint8_t byte) override { console_.push_back(static_cast<char>(byte)); }

    bool reached_main_loop() const { return passes_ > 0; }
    bool stuck_at_prompt() const { return stuck_at_prompt_; }
    bool steps_left() const { return !steps_.empty(); }
    const std::string& console() const { return console_; }
    // The counters as the first main-loop pass found them (after start-up).
    const pc98::Counters& counters_at_first_pass() const { return first_pass_counters_; }

  private:
    pc98::Machine& m_;
    std::deque<Step> steps_;
    uint64_t passes_ = 0;
    bool stuck_at_prompt_ = false;
    pc98::Counters first_pass_counters_{};
    std::string console_;
};

// One run of the program over a directory: a fresh machine with the configuration, the hooks
// installed, and the program from its entry to its end (or until the steps run out).
struct Session {
    explicit Session(pc98::MachineConfig config)
        : machine(std::make_unique<pc98::Machine>(std::move(config))), hooks(*machine) {
        machine->hooks = &hooks;
    }
    ~Session() { machine->hooks = nullptr; }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    pc98::RunResult run() {
        result = pc98::run_program(*machine, editor::program_entry);
        return result;
    }

    std::unique_ptr<pc98::Machine> machine;
    StepHooks hooks;
    pc98::RunResult result{};
};

} // namespace soak
