// The PC-9801 hi-res machine: all of its state in one object, grouped by device. Memory accesses
// and port writes are dispatched here to the device that owns the address; the service calls of
// services.h are implemented on top. The host drives the machine through this public face and
// the HostHooks it installs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/config.h"
#include "machine/cpu.h"
#include "machine/dos.h"
#include "machine/dos_drive.h"
#include "machine/ems.h"
#include "machine/graphics.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/pages.h"
#include "machine/services.h"
#include "machine/state_bytes.h"
#include "machine/text.h"

namespace pc98 {

enum class IdleKind {
    main_loop_pass, // the program reads the mouse status: one pass of a polling loop
    key_wait,       // the program polls the keyboard again and again with nothing there
};

// What the host plugs into the machine. idle() is where a host feeds input, shows a frame or
// blocks until something happens; it may end the run with power_off().
struct HostHooks {
    virtual ~HostHooks() = default;
    virtual void idle(IdleKind kind) { (void)kind; }
    virtual void console_output(uint8_t byte) { (void)byte; }
};

// Rules the real machine punishes, counted so tests can assert they never happen.
struct Counters {
    uint64_t graphics_writes_cursor_shown = 0; // VRAM writes while the mouse cursor is visible
    uint64_t grcg_left_on = 0; // cursor shown or input polled with the GRCG still on
    uint64_t ems_calls = 0;    // INT 67h calls of any function
    uint64_t passes = 0;       // main-loop passes (mouse status reads)
    uint64_t key_polls = 0;    // INT 18h 05h calls
};

class Machine {
  public:
    static constexpr uint32_t kMemoryBytes = 0x100000;

    explicit Machine(MachineConfig config = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const { return config_; }

    // Memory, by linear address (segment x 16 + offset, wrapped to 20 bits).
    uint8_t read8(uint32_t linear);
    uint16_t read16(uint32_t linear);
    void write8(uint32_t linear, uint8_t value);
    void write16(uint32_t linear, uint16_t value);
    // Conventional memory and everything not owned by a device, for tests and the loader.
    // Writes through this pointer carry no page stamp.
    uint8_t* ram() { return ram_; }
    const uint8_t* ram() const { return ram_; }

    // Moves this machine's hot state (services.h) into the fixed places the service calls use,
    // and the machine resident there before back into its own storage. Making a machine current
    // does this; a machine built while none is resident starts there. Pointers from ram() stay
    // valid until another machine becomes resident.
    void make_resident();
    bool resident() const;

    // The I/O port bus. Unmapped ports ignore writes and read as FFh.
    void out8(io_port_t port, uint8_t value);
    void out16(io_port_t port, uint16_t value);
    uint8_t in8(io_port_t port);

    // Called by the service layer.
    // Start of INT 33h 0003h: counts a pass, checks the GRCG, gives the host its idle point.
    void note_mouse_status_read();
    // An INT 18h 05h read that found a key (true) or found none (false). A second empty read
    // in a row is the host's key_wait idle point.
    void note_key_poll(bool found);
    // Any other interrupt service: ends a run of empty key reads.
    void note_other_service();
    // Counts grcg_left_on when the GRCG is enabled.
    void check_grcg_off();
    // INT 18h 05h as a whole: takes the oldest key; on a repeated empty read the host gets its
    // key_wait idle point first and may feed keys then.
    bool poll_key(uint16_t& word);
    // One byte of console output: the console, then the host's console_output hook.
    void console_put(uint8_t byte);

    // The registers of every device and driver, for a host's machine states (the window's
    // rewind), without the memories, which a host keeps page by page through the stamps below:
    // the graphics side but its planes, the console, keyboard buffer, mouse driver, processor
    // and the expanded memory driver's handles and frame. Not in here: DOS (a host keeps no
    // open file, and files on the disk are the host's own), and the counters, which count
    // what happened since power-on whatever a host did.
    void save_devices(StateBytes& out) const;
    void load_devices(StateReader& in);

    // The resident palette program's block (64 bytes from its segment), for saved state.
    std::vector<uint8_t> resident_block() const;
    void set_resident_block(const std::vector<uint8_t>& bytes);

    Graphics gfx;
    TextVram text;
    Console console{text};
    Keyboard keyboard;
    Mouse mouse;
    Ems ems;
    Cpu cpu;
    Dos dos;        // conventional memory as DOS lays it out
    DosDrive drive; // the file services on the current directory
    Counters counters;
    HostHooks* hooks = nullptr;

    // Page stamps of every CPU write to conventional memory, by linear address (see pages.h).
    // Graphics memory and text VRAM keep their own stamps (written()); expanded memory pages
    // carry theirs too, of the same clock as conventional memory.
    WriteClock write_clock;
    PageStamps ram_pages{kMemoryBytes};

  private:
    MachineConfig config_;
    void leave_hot_state();

    uint8_t* ram_ = nullptr;             // hot::ram while resident, else own_ram_
    zero_pages::Array<uint8_t> own_ram_; // conventional memory while not resident
    bool last_key_poll_empty_ = false;
};

} // namespace pc98
