// Whole runs of the program on the modelled machine, driven from a test or from the long random
// session: a host that carries out a list of steps at the machine's idle points, and the checks
// any run must pass at any moment (the rule counters of the model, the files on the disk, the
// canvas against a fresh redraw of the document).
//
// Part of the soak library (tools/CMakeLists.txt), which the reliability tests, the soak program
// and the fuzz targets share.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A whole file, or nothing when it cannot be read.
Bytes read_file(const fs::path& path);
// Writes a file in place, as a user copying it would: no temporary file and no flush to the
// disk, so the fuzz targets can write one per input. False when it could not be written.
bool write_file(const fs::path& path, const Bytes& bytes);

// The names in a directory, sorted.
std::vector<std::string> directory_names(const fs::path& dir);

// A picture to start from: a palette of components 0..15 and planes of rectangles of colour in
// both layers with a mask of rectangles, all chosen by the seed.
Bytes sample_image(uint32_t seed);

// ---- What the program holds -----------------------------------------------------------------

// The nine planes of the document as they lie in the machine's memory, in file order.
Bytes document_planes(const pc98::Machine& m);

// The 48 bytes of palette triples (green, red, blue) in the resident palette block.
Bytes resident_triples(const pc98::Machine& m);

// Colour index of picture pixel (x, y) of the composite: layer 0 where the mask bit is 1,
// layer 1 where it is 0.
uint8_t composite_pixel(const Bytes& planes, int x, int y);

// The preview of a snapshot: its composite at 1:1 over screen pixels 0..639 x 0..399.
bool screen_shows_preview(const pc98::Machine& m, const Bytes& planes);

// The image file a save of the document would write now.
Bytes expected_image(const pc98::Machine& m);

// The bitmap an export of the document would write now: the composite picture, bottom row
// first, two pixels to a byte, with the palette widened v x 17.
Bytes expected_bmp(const pc98::Machine& m);

// Why bytes are not a well-formed image file, or empty when they are: 288,056 bytes, the magic,
// every palette component 0..15.
std::string image_file_problem(const Bytes& f);

// ---- The restore buffer as expanded memory holds it -----------------------------------------

constexpr int kSlots = 8;
constexpr size_t kGroupsPerPage = 910;
constexpr size_t kGroups = 16000;

// The handle named TOVARBUF, or null.
const pc98::Ems::Handle* restore_buffer(const pc98::Machine& m);

uint8_t slot_flags(const pc98::Ems::Handle& h, int slot);
uint8_t slot_age(const pc98::Ems::Handle& h, int slot);

// The unreserved snapshot with the highest age, or -1.
int newest_slot(const pc98::Ems::Handle& h);

// A slot's snapshot as nine planes in file order: group g holds bytes 2g and 2g + 1 of every
// plane, nine words one after another, 910 groups to a page.
Bytes slot_document(const pc98::Ems::Handle& h, int slot);

// Row 24 from column 3: the status message and the scan-code echo behind it.
std::string status_line(const pc98::Machine& m);

bool starts_with(const std::string& s, const std::string& prefix);

// ---- The canvas against a fresh redraw ------------------------------------------------------

Bytes graphics_planes(const pc98::Machine& m);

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
CanvasResult canvas_against_redraw(pc98::Machine& m, std::string& where, bool any_mode = false);

bool canvas_matches_redraw(pc98::Machine& m, std::string& where, bool any_mode = false);

// ---- A host that carries out steps ----------------------------------------------------------

struct Step {
    enum class Kind { key, move, button, passes, call };
    Kind kind = Kind::passes;
    uint16_t word = 0;
    int x = 0, y = 0;
    int button = 0; // 0 left, 1 right
    bool down = false;
    uint32_t count = 0;
    std::function<void(pc98::Machine&)> fn{};
};

Step key_step(uint16_t word);
Step move_step(int x, int y);
Step button_step(int button, bool down);
Step passes_step(uint32_t count);
Step call_step(std::function<void(pc98::Machine&)> fn);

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

    void idle(pc98::IdleKind kind) override;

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

    pc98::RunResult run();

    std::unique_ptr<pc98::Machine> machine;
    StepHooks hooks;
    pc98::RunResult result{};
};

} // namespace soak
