#include "tools/soak/driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "host/core/storage/files.h"

namespace soak {

Bytes read_file(const fs::path& path) {
    Bytes bytes;
    std::string error;
    if (!host::read_whole_file(path.string(), SIZE_MAX, bytes, error)) {
        bytes.clear();
    }
    return bytes;
}

bool write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::string> directory_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes sample_image(uint32_t seed) {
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

Bytes document_planes(const pc98::Machine& m) {
    Bytes planes(kDocumentBytes);
    const editor::PlaneSet& set = editor::plane_set();
    for (size_t i = 0; i < kPlanes; ++i) {
        const uint32_t base = static_cast<uint32_t>(set.entry[i].seg) * 16;
        std::memcpy(planes.data() + i * kPlaneBytes, m.ram() + base, kPlaneBytes);
    }
    return planes;
}

Bytes resident_triples(const pc98::Machine& m) {
    const std::vector<uint8_t> block = m.resident_block();
    if (block.size() < kResidentTriples + 48) {
        return Bytes(48, 0);
    }
    return Bytes(block.begin() + kResidentTriples, block.begin() + kResidentTriples + 48);
}

uint8_t composite_pixel(const Bytes& planes, int x, int y) {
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

bool screen_shows_preview(const pc98::Machine& m, const Bytes& planes) {
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (m.gfx.pixel(x, y) != composite_pixel(planes, x, y)) {
                return false;
            }
        }
    }
    return true;
}

Bytes expected_image(const pc98::Machine& m) {
    Bytes f(kMagic, kMagic + 8);
    const Bytes triples = resident_triples(m);
    f.insert(f.end(), triples.begin(), triples.end());
    const Bytes planes = document_planes(m);
    f.insert(f.end(), planes.begin(), planes.end());
    return f;
}

Bytes expected_bmp(const pc98::Machine& m) {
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

std::string image_file_problem(const Bytes& f) {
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

const pc98::Ems::Handle* restore_buffer(const pc98::Machine& m) {
    static constexpr std::array<uint8_t, 8> kName = {'T', 'O', 'V', 'A', 'R', 'B', 'U', 'F'};
    for (const pc98::Ems::Handle& h : m.ems.handles()) {
        if (h.allocated && h.name == kName && h.page_count() >= 145) {
            return &h;
        }
    }
    return nullptr;
}

uint8_t slot_flags(const pc98::Ems::Handle& h, int slot) {
    return h.page(0)[static_cast<size_t>(10 * slot + 7)];
}

uint8_t slot_age(const pc98::Ems::Handle& h, int slot) {
    return h.page(0)[static_cast<size_t>(10 * slot + 8)];
}

int newest_slot(const pc98::Ems::Handle& h) {
    int best = -1;
    for (int s = 0; s < kSlots; ++s) {
        if ((slot_flags(h, s) & 3) == 1 && (best < 0 || slot_age(h, s) > slot_age(h, best))) {
            best = s;
        }
    }
    return best;
}

Bytes slot_document(const pc98::Ems::Handle& h, int slot) {
    Bytes planes(kDocumentBytes);
    for (size_t g = 0; g < kGroups; ++g) {
        const auto page = h.page(static_cast<size_t>(18 * slot + 1) + g / kGroupsPerPage);
        const size_t at = 18 * (g % kGroupsPerPage);
        for (size_t j = 0; j < kPlanes; ++j) {
            planes[j * kPlaneBytes + 2 * g] = page[at + 2 * j];
            planes[j * kPlaneBytes + 2 * g + 1] = page[at + 2 * j + 1];
        }
    }
    return planes;
}

std::string status_line(const pc98::Machine& m) {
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

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

Bytes graphics_planes(const pc98::Machine& m) {
    Bytes g(4 * pc98::Graphics::kPlaneBytes);
    for (int k = 0; k < 4; ++k) {
        std::memcpy(g.data() + static_cast<size_t>(k) * pc98::Graphics::kPlaneBytes, m.gfx.plane(k),
                    pc98::Graphics::kPlaneBytes);
    }
    return g;
}

CanvasResult canvas_against_redraw(pc98::Machine& m, std::string& where, bool any_mode) {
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

bool canvas_matches_redraw(pc98::Machine& m, std::string& where, bool any_mode) {
    return canvas_against_redraw(m, where, any_mode) == CanvasResult::same;
}

Step key_step(uint16_t word) {
    return {.kind = Step::Kind::key, .word = word};
}

Step move_step(int x, int y) {
    return {.kind = Step::Kind::move, .x = x, .y = y};
}

Step button_step(int button, bool down) {
    return {.kind = Step::Kind::button, .button = button, .down = down};
}

Step passes_step(uint32_t count) {
    return {.kind = Step::Kind::passes, .count = count};
}

Step call_step(std::function<void(pc98::Machine&)> fn) {
    return {.kind = Step::Kind::call, .fn = std::move(fn)};
}

void StepHooks::idle(pc98::IdleKind kind) {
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

pc98::RunResult Session::run() {
    result = pc98::run_program(*machine, editor::program_entry);
    return result;
}

} // namespace soak
