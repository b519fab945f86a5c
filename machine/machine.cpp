// The machine: memory and port dispatch to the devices, and the checks the service layer
// makes on the program's behaviour.
#include "machine/machine.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pc98 {

namespace {
constexpr uint32_t kAddressMask = Machine::kMemoryBytes - 1; // 20 address lines
constexpr uint32_t kGraphicsEnd = Graphics::kBase + Graphics::kPlaneBytes;
constexpr uint32_t kEmsFrameBase = uint32_t{Ems::kFrameSegment} << 4;
constexpr uint32_t kEmsFrameBytes = 4 * Ems::kPageBytes;
constexpr uint8_t kOpenBus = 0xFF; // what nothing answering reads as

bool in_graphics(uint32_t a) {
    return a >= Graphics::kBase && a < kGraphicsEnd;
}
bool in_ems_frame_window(uint32_t a) {
    return a >= kEmsFrameBase && a < kEmsFrameBase + kEmsFrameBytes;
}
} // namespace

namespace {
Machine* g_resident = nullptr; // whose hot state lives in hot::
// The hot memories are the process's zeroed data until the first machine takes them: nothing to
// clear or compare then, and reading them would map every page.
bool g_hot_untouched = true;

// Puts `from` (zeros when null) into the resident memory, skipping what is zero on both sides:
// most of conventional memory is never written, and the resident memory's pages that nothing
// wrote stay the system's zero page instead of costing the process a megabyte.
void fill_resident_ram(const uint8_t* from) {
    static_assert(hot::kRamBytes % zero_pages::kBytes == 0);
    zero_pages::put(hot::ram, from, hot::kRamBytes);
}
} // namespace

namespace hot {
alignas(64) uint8_t ram[kRamBytes];
GrcgRegisters grcg;
bool interrupts = true;
alignas(64) uint8_t vram[4][kVramPlaneBytes];
uint32_t vram_stamps[kVramBlocks];
uint32_t vram_generation = 1;
StoreDetours detours;
uint32_t vram_owed_from = 0;
uint32_t vram_owed_bytes = 0;
uint32_t ram_stamps[kRamBytes >> kStampShift];
uint32_t write_period = 1;
} // namespace hot

static_assert(hot::kRamBytes == Machine::kMemoryBytes);

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
    if (g_resident == nullptr) {
        if (!g_hot_untouched) {
            fill_resident_ram(nullptr);
        }
        ram_ = hot::ram;
        ram_pages.keep_in(hot::ram_stamps);
        gfx.keep_in_hot_state(g_hot_untouched);
        g_hot_untouched = false;
        mouse.keep_cursor_flag_in(&hot::cursor_shown);
        cpu.keep_interrupt_flag_in(&hot::interrupts);
        g_resident = this;
    } else {
        own_ram_ = zero_pages::zeroed<uint8_t>(kMemoryBytes);
        ram_ = own_ram_.get();
    }
    gfx.reset();
    text.reset();
    console.reset();
    keyboard.reset();
    mouse.reset(config_.mouse);
    ems.reset(config_);
    dos.reset(ram_, config_);
    drive.reset(config_);
    cpu.reset(config_.cpu, dos.program_ss(), dos.program_sp());
}

Machine::~Machine() {
    if (g_resident == this) {
        g_resident = nullptr;
    }
}

bool Machine::resident() const {
    return g_resident == this;
}

void Machine::make_resident() {
    if (g_resident == this) {
        return;
    }
    if (g_resident != nullptr) {
        g_resident->leave_hot_state();
    }
    fill_resident_ram(ram_);
    g_hot_untouched = false;
    ram_ = hot::ram;
    own_ram_.reset();
    ram_pages.keep_in(hot::ram_stamps);
    gfx.keep_in_hot_state();
    mouse.keep_cursor_flag_in(&hot::cursor_shown);
    cpu.keep_interrupt_flag_in(&hot::interrupts);
    g_resident = this;
}

void Machine::leave_hot_state() {
    own_ram_ = zero_pages::zeroed<uint8_t>(kMemoryBytes);
    zero_pages::put(own_ram_.get(), hot::ram, kMemoryBytes);
    ram_ = own_ram_.get();
    ram_pages.keep_here();
    gfx.keep_here();
    mouse.keep_cursor_flag_here();
    cpu.keep_interrupt_flag_here();
    g_resident = nullptr;
}

uint8_t Machine::read8(uint32_t linear) {
    const uint32_t a = linear & kAddressMask;
    // Conventional memory lies below every device: the document, the BIOS work area and the
    // program's data are the commonest accesses by far.
    if (a < Graphics::kBase) {
        return ram_[a];
    }
    if (in_graphics(a)) {
        return gfx.cpu_read8(a - Graphics::kBase);
    }
    if (a >= TextVram::kCodeBase && a < TextVram::kCodeBase + TextVram::kBytes) {
        return std::as_const(text).codes()[a - TextVram::kCodeBase];
    }
    if (a >= TextVram::kAttrBase && a < TextVram::kAttrBase + TextVram::kBytes) {
        return std::as_const(text).attributes()[a - TextVram::kAttrBase];
    }
    if (ems.installed() && a >= kEmsFrameBase && a < kEmsFrameBase + kEmsFrameBytes) {
        const uint8_t* p = ems.frame_read_byte(static_cast<uint16_t>(a - kEmsFrameBase));
        return p != nullptr ? *p : kOpenBus;
    }
    return ram_[a];
}

void Machine::write8(uint32_t linear, uint8_t value) {
    const uint32_t a = linear & kAddressMask;
    if (a < Graphics::kBase) {
        ram_[a] = value;
        ram_pages.mark(a);
        return;
    }
    if (in_graphics(a)) {
        if (mouse.cursor_visible()) {
            ++counters.graphics_writes_cursor_shown;
        }
        gfx.cpu_write8(a - Graphics::kBase, value);
        return;
    }
    if (a >= TextVram::kCodeBase && a < TextVram::kCodeBase + TextVram::kBytes) {
        text.write_code(a - TextVram::kCodeBase, value);
        return;
    }
    if (a >= TextVram::kAttrBase && a < TextVram::kAttrBase + TextVram::kBytes) {
        text.write_attribute(a - TextVram::kAttrBase, value);
        return;
    }
    if (ems.installed() && a >= kEmsFrameBase && a < kEmsFrameBase + kEmsFrameBytes) {
        if (uint8_t* p = ems.frame_write_byte(static_cast<uint16_t>(a - kEmsFrameBase))) {
            *p = value;
        }
        return;
    }
    ram_[a] = value;
    ram_pages.mark(a);
}

uint16_t Machine::read16(uint32_t linear) {
    const uint32_t a = linear & kAddressMask;
    if (a + 1 < Graphics::kBase) {
        return static_cast<uint16_t>(ram_[a] | (ram_[a + 1] << 8));
    }
    // A word inside graphics memory is one access: the EGC reads words through its shifter.
    if (in_graphics(a) && in_graphics(a + 1)) {
        return gfx.cpu_read16(a - Graphics::kBase);
    }
    if (ems.installed() && in_ems_frame_window(a) && in_ems_frame_window(a + 1)) {
        const uint8_t* lo = ems.frame_read_byte(static_cast<uint16_t>(a - kEmsFrameBase));
        const uint8_t* hi = ems.frame_read_byte(static_cast<uint16_t>(a + 1 - kEmsFrameBase));
        return static_cast<uint16_t>((lo != nullptr ? *lo : kOpenBus) |
                                     ((hi != nullptr ? *hi : kOpenBus) << 8));
    }
    return static_cast<uint16_t>(read8(a) | (read8(a + 1) << 8));
}

void Machine::write16(uint32_t linear, uint16_t value) {
    const uint32_t a = linear & kAddressMask;
    if (a + 1 < Graphics::kBase) {
        ram_[a] = static_cast<uint8_t>(value);
        ram_[a + 1] = static_cast<uint8_t>(value >> 8);
        ram_pages.mark2(a);
        return;
    }
    if (in_graphics(a) && in_graphics(a + 1)) {
        if (mouse.cursor_visible()) {
            ++counters.graphics_writes_cursor_shown;
        }
        gfx.cpu_write16(a - Graphics::kBase, value);
        return;
    }
    if (ems.installed() && in_ems_frame_window(a) && in_ems_frame_window(a + 1)) {
        // The snapshot copies move words through the page frame; each byte may lie in another
        // physical page.
        if (uint8_t* p = ems.frame_write_byte(static_cast<uint16_t>(a - kEmsFrameBase))) {
            *p = static_cast<uint8_t>(value);
        }
        if (uint8_t* p = ems.frame_write_byte(static_cast<uint16_t>(a + 1 - kEmsFrameBase))) {
            *p = static_cast<uint8_t>(value >> 8);
        }
        return;
    }
    write8(a, static_cast<uint8_t>(value));
    write8(a + 1, static_cast<uint8_t>(value >> 8));
}

// The bus hands a port access to the device that owns the port. A write nobody owns is lost;
// a read nobody answers sees the open bus, FFh, as the graphics side's own unread ports do.
void Machine::out8(io_port_t port, uint8_t value) {
    if (Graphics::owns_port(port)) {
        gfx.port_write8(port, value);
    }
}

void Machine::out16(io_port_t port, uint16_t value) {
    if (Graphics::owns_port(port)) {
        gfx.port_write16(port, value);
    }
}

uint8_t Machine::in8(io_port_t port) {
    if (Graphics::owns_port(port)) {
        return gfx.port_read8(port);
    }
    return 0xFF;
}

void Machine::check_grcg_off() {
    if (gfx.grcg_enabled()) {
        ++counters.grcg_left_on;
    }
}

void Machine::note_mouse_status_read() {
    last_key_poll_empty_ = false;
    ++counters.passes;
    check_grcg_off();
    if (hooks != nullptr) {
        hooks->idle(IdleKind::main_loop_pass);
    }
}

void Machine::note_key_poll(bool found) {
    ++counters.key_polls;
    if (found) {
        last_key_poll_empty_ = false;
        return;
    }
    if (last_key_poll_empty_) {
        check_grcg_off();
        if (hooks != nullptr) {
            hooks->idle(IdleKind::key_wait);
        }
    }
    last_key_poll_empty_ = true;
}

bool Machine::poll_key(uint16_t& word) {
    if (keyboard.pop(word)) {
        note_key_poll(true);
        return true;
    }
    note_key_poll(false); // may run the host's key_wait idle point, which may feed keys
    if (keyboard.pop(word)) {
        last_key_poll_empty_ = false;
        return true;
    }
    return false;
}

void Machine::note_other_service() {
    last_key_poll_empty_ = false;
}

void Machine::console_put(uint8_t byte) {
    console.put(byte);
    if (hooks != nullptr) {
        hooks->console_output(byte);
    }
}

void Machine::save_devices(StateBytes& out) const {
    gfx.save_registers(out);
    console.save_registers(out);
    keyboard.save_registers(out);
    mouse.save_registers(out);
    cpu.save_registers(out);
    ems.save_layout(out);
    out.put(last_key_poll_empty_);
}

void Machine::load_devices(StateReader& in) {
    gfx.load_registers(in);
    console.load_registers(in);
    keyboard.load_registers(in);
    mouse.load_registers(in);
    cpu.load_registers(in);
    ems.load_layout(in);
    in.get(last_key_poll_empty_);
}

std::vector<uint8_t> Machine::resident_block() const {
    const uint16_t seg = dos.resident_palette_segment();
    if (seg == 0) {
        return {};
    }
    const uint8_t* p = ram_ + (uint32_t{seg} << 4);
    return std::vector<uint8_t>(p, p + Dos::kResidentPaletteBytes);
}

void Machine::set_resident_block(const std::vector<uint8_t>& bytes) {
    // Only a whole block is taken, and only when the resident program is loaded.
    const uint16_t seg = dos.resident_palette_segment();
    if (seg == 0 || bytes.size() != Dos::kResidentPaletteBytes) {
        return;
    }
    std::copy(bytes.begin(), bytes.end(), ram_ + (uint32_t{seg} << 4));
    ram_pages.mark(uint32_t{seg} << 4);
    ram_pages.mark((uint32_t{seg} << 4) + Dos::kResidentPaletteBytes - 1);
}

} // namespace pc98
