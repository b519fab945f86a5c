// maskpaint in the page: the same program on the same machine model, compiled to WebAssembly.
// The page (page.js) hands this host the canvas's pointer, the keyboard by position and the
// function-key buttons; the host feeds them to the mouse driver and the keyboard BIOS at the
// program's idle points exactly as the window does, composes the screen as the window does
// (from the build-time glyph atlas instead of FreeType) and lets the page draw it at its next
// animation frame. When the program polls with nothing to do the host sleeps in the browser's
// event loop (Asyncify unwinds the program's stack and rewinds it on the next input), so an idle
// editor costs nothing. The DOS directory and the saved state live in the browser's storage.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "editor/frame/records.h"
#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "host/core/input/keys.h"
#include "host/core/input/pump.h"
#include "host/core/screen/compose.h"
#include "host/core/screen/title.h"
#include "host/core/session/options.h"
#include "host/core/session/rewind.h"
#include "host/core/storage/files.h"
#include "host/core/storage/first_picture.h"
#include "host/core/storage/state.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "picture/check.h"
#include "picture/document.h"
#include "picture/import.h"
#include "picture/import_layer.h"
#include "picture/model.h"
#include "picture/size.h"
#include "picture/views.h"

namespace {

constexpr int kWidth = host::Frame::kWidth;
constexpr int kHeight = host::Frame::kHeight;
constexpr double kFrameMs = 1000.0 / 60;
constexpr uint16_t kQuitKey = 0x1071;          // Q: the editor asks "Quit?"
constexpr uint16_t kEscKey = 0x001B;           // ESC: restore mode back to edit mode
constexpr const char* kDir = "/maskpaint/dir"; // the DOS current directory
constexpr const char* kStateDir = "/maskpaint/state";
constexpr const char* kGlyphs = "/glyphs.bin";
constexpr const char* kSample = "/sample.vel"; // there on a first visit only
constexpr const char* kImage = "/maskpaint/dir/IMAGE.VEL";
// What web_key says of a key: no key of the program's or the host's, one of them, or a
// rewind key the page keeps from the browser.
constexpr int kNotTaken = 0;
constexpr int kTaken = 1;
constexpr int kHostKey = 2;

} // namespace

// The page's side (page.js).
EM_JS(void, page_frame_ready, (const uint8_t* rgba), { Module.maskpaintFrameReady(rgba); });
EM_JS(void, page_store, (), { Module.maskpaintStore(); });
EM_JS(void, page_message, (const char* text), { Module.maskpaintMessage(UTF8ToString(text)); });
EM_JS(void, page_program_ended, (int code), { Module.maskpaintEnded(code); });
EM_JS(void, page_title, (const char* title, int changed),
      { Module.maskpaintTitle(UTF8ToString(title), changed); });
// Sleeps in the event loop until the page has input for the host or ms have passed (ms < 0:
// until input).
EM_ASYNC_JS(void, page_wait, (double ms), { await Module.maskpaintWait(ms); });

namespace {

// Where the program keeps its picture, read through its back door as the window reads it.
host::PicturePlace picture_place() {
    return host::picture_place_at(editor::resident_palette_segment(), editor::plane_set());
}

class Page : public pc98::HostHooks {
  public:
    bool open(std::string& error) {
        std::vector<uint8_t> atlas;
        if (!host::read_whole_file(kGlyphs, size_t{1} << 24, atlas, error)) {
            error = std::string("the glyph atlas: ") + error;
            return false;
        }
        if (!font_.load_atlas(atlas.data(), atlas.size(), error)) {
            return false;
        }
        rgba_.resize(static_cast<size_t>(kWidth) * kHeight);
        return true;
    }

    void attach(pc98::Machine* machine, host::StateStore* store) {
        machine_ = machine;
        store_ = store;
        ems_calls_saved_ = machine != nullptr ? machine->counters.ems_calls : 0;
        resident_saved_ = machine != nullptr ? machine->resident_block() : std::vector<uint8_t>{};
        dirty_ = true;
        passes_ = 0;
        picture_ = std::make_unique<host::PictureChanges>(kDir);
        show_changed(false);
        // Each run has its own history: a step of another run's machine means nothing here.
        rewind_ = std::make_unique<host::Rewind>(host::ProgramRecords::of(editor::kRecordGroups));
        pump_.keep_steps(rewind_.get());
    }
    bool reached_main_loop() const { return passes_ > 0; }

    void console_output(uint8_t byte) override {
        if (pump_.rerunning()) {
            return; // written the first time
        }
        if (byte == '\n') {
            std::fflush(stdout);
        }
        std::fputc(byte, stdout);
    }

    void idle(pc98::IdleKind kind) override {
        if (kind == pc98::IdleKind::main_loop_pass) {
            ++passes_;
        }
        pump_.idle_point(kind);
        if (pump_.rerunning()) {
            // A rewind re-runs the inputs to its step: nothing is shown until it is there.
            pump_.feed(*machine_, kind);
            dirty_ = true;
            return;
        }
        for (;;) {
            if (restart_ && passes_ > 0) {
                pc98::power_off(); // the page opens another picture: a new run on it
            }
            pump_.tick(static_cast<uint64_t>(emscripten_get_now()));
            const host::InputPump::Fed fed = pump_.feed(*machine_, kind);
            if (fed.rewind_taken) {
                // As the window's note: where the history stands now.
                page_message(
                    host::rewind_note(*rewind_, fed.rewind_back, fed.machine_replaced).c_str());
                show_changed(changed_shown_);
            }
            if (fed.any || program_has_work(kind)) {
                dirty_ = true;
                return;
            }
            const double now = emscripten_get_now();
            if (dirty_ && now >= next_frame_) {
                present();
                if (!first_drawn_ && presented_) {
                    // The first frame is drawn before rewind's copy, the state's save and the
                    // picture's look: they would hold the browser's main thread from drawing it
                    // (the page wakes the host when it has).
                    first_drawn_ = true;
                    page_wait(-1.0);
                    continue;
                }
            }
            // As the window: with the program's screen shown, rewind's copy of the machine is
            // taken while the program waits rather than when the first press or key arrives.
            if (kind == pc98::IdleKind::main_loop_pass && !dirty_) {
                rewind_->prepare(*machine_);
            }
            keep_state();
            look_at_picture();
            double wait = dirty_ ? std::max(0.0, next_frame_ - now) : -1.0;
            // Alt+Z or Alt+Y held: the next step at the host's rate.
            if (const int64_t held = pump_.ms_to_held_step(static_cast<uint64_t>(now)); held >= 0) {
                wait = wait < 0 ? static_cast<double>(held)
                                : std::min(wait, static_cast<double>(held));
            }
            page_wait(wait);
        }
    }

    // The screen as it stands, drawn at the page's next animation frame if it changed.
    void present() {
        next_frame_ = emscripten_get_now() + kFrameMs;
        dirty_ = false;
        host::ComposeOptions o;
        o.mouse_cursor = true;
        host::compose_screen(*machine_, font_, frame_, o);
        bool changed = !presented_;
        for (size_t i = 0; i < rgba_.size(); ++i) {
            // 0xFFRRGGBB to the canvas's bytes R, G, B, A (a little-endian 0xAABBGGRR).
            const uint32_t p = frame_.pixels[i];
            const uint32_t c = (p & 0xFF00FF00u) | (p >> 16 & 0xFF) | (p & 0xFF) << 16;
            changed |= rgba_[i] != c;
            rgba_[i] = c;
        }
        if (changed) {
            presented_ = true;
            page_frame_ready(reinterpret_cast<const uint8_t*>(rgba_.data()));
        }
    }

    // What outlives a run goes to the browser's storage as soon as it changes: a page can be
    // closed at any moment, with no end of run to save at.
    void keep_state() {
        if (store_ != nullptr && machine_ != nullptr &&
            (machine_->counters.ems_calls != ems_calls_saved_ ||
             machine_->resident_block() != resident_saved_)) {
            std::string error;
            if (store_->save_from(*machine_, error)) {
                ems_calls_saved_ = machine_->counters.ems_calls;
                resident_saved_ = machine_->resident_block();
            } else {
                page_message(("the state was not saved: " + error).c_str());
            }
        }
        page_store();
    }

    // The window's changed mark, in the page's title; the page asks before it is left while
    // the mark is there. Looked at before each sleep, once the program's main loop runs: only
    // the pages of memory written since the last look are compared. Where the picture lies is
    // read through the program's back door, as the window reads it.
    void look_at_picture() {
        if (passes_ > 0 && store_ != nullptr) {
            show_changed(picture_->changed(*machine_, picture_place()));
        }
    }

    void show_changed(bool changed) {
        // While rewound, the title says where the history stands, as the window's does.
        const std::string title =
            rewind_ != nullptr
                ? host::title_with_rewind_place(host::window_title("", changed), *rewind_)
                : host::window_title("", changed);
        if (changed != changed_shown_ || !title_shown_ || title != title_text_) {
            changed_shown_ = changed;
            title_shown_ = true;
            title_text_ = title;
            page_title(title.c_str(), changed ? 1 : 0);
        }
    }

    // ---- input from the page ----

    void move(int x, int y) {
        pump_.move(std::clamp(x, 0, kWidth - 1), std::clamp(y, 0, kHeight - 1));
    }

    void button(int b, bool down, int x, int y) {
        move(x, y);
        pump_.button(b, down);
    }

    void key_up(host::HostKey k) { pump_.host_key_up(k); }
    void release_buttons() { pump_.release_held(); }

    // A key of the host keyboard by its place: kNotTaken when it is no PC-98 key and not the
    // host's, kTaken for a PC-98 key, kHostKey for Alt+Z (a step back) and Alt+Y (forward
    // again), which the page keeps from the browser. Alt and any other key, and a key held on
    // from such a press, are the host's too and do nothing, as in the window.
    int key(host::HostKey k, host::ShiftState shift, bool alt, bool repeat) {
        pump_.tick(static_cast<uint64_t>(emscripten_get_now()));
        switch (pump_.host_key_down(k, shift, alt, repeat, swap_roll_)) {
        case host::InputPump::KeyDown::rewind:
            return kHostKey;
        case host::InputPump::KeyDown::neither:
            return kNotTaken;
        default:
            return kTaken;
        }
    }

    // The mouse wheel, as in the window (host/core/input/pump.h).
    void wheel(int notches, int sideways, bool shift) { pump_.wheel(notches, sideways, shift); }

    // Closing: what a person types to quit, as the window does.
    void close() {
        if (machine_ != nullptr && (machine_->text.cell(0, 24) & 0xFF) == 'R') {
            pump_.key(kEscKey);
        }
        pump_.key(kQuitKey);
    }

    void request_restart() { restart_ = true; }
    bool restart_requested() const { return restart_; }
    void clear_restart() { restart_ = false; }
    void set_swap_roll(bool swap) { swap_roll_ = swap; }
    void drop_input() { pump_.clear(); }
    bool has_input() const { return !pump_.empty(); }

    uint16_t mouse_x() const { return machine_ != nullptr ? machine_->mouse.x() : 0; }
    uint16_t mouse_y() const { return machine_ != nullptr ? machine_->mouse.y() : 0; }
    // IMAGE.VEL as a save would write it now (host/core/screen/title.h).
    bool current_picture(std::vector<uint8_t>& file) const {
        return machine_ != nullptr && host::picture_in_memory(*machine_, picture_place(), file);
    }
    bool cursor_shown() const { return machine_ != nullptr && machine_->mouse.cursor_visible(); }
    bool waiting() const { return pump_.empty() && !dirty_; }
    std::string text_dump() const { return machine_ != nullptr ? machine_->text.dump() : ""; }

  private:
    // The first main-loop pass is made whole before the page shows anything of it: the pass
    // draws the pointer's position, which the screen at its start does not have yet.
    bool program_has_work(pc98::IdleKind kind) const {
        return host::InputPump::program_has_work(*machine_, kind) ||
               (kind == pc98::IdleKind::main_loop_pass && passes_ < 2);
    }

    host::TextFont font_;
    host::Frame frame_;
    std::vector<uint32_t> rgba_;
    pc98::Machine* machine_ = nullptr;
    host::StateStore* store_ = nullptr;
    host::InputPump pump_{host::InputPump::Pacing::person};
    std::unique_ptr<host::PictureChanges> picture_;
    bool changed_shown_ = false;
    bool title_shown_ = false;
    std::string title_text_;
    std::unique_ptr<host::Rewind> rewind_;
    bool dirty_ = true;
    bool presented_ = false;
    bool restart_ = false;
    bool swap_roll_ = false;
    double next_frame_ = 0;
    bool first_drawn_ = false;
    uint64_t passes_ = 0;
    uint64_t ems_calls_saved_ = 0;
    std::vector<uint8_t> resident_saved_;
};

Page g_page;
std::vector<uint8_t> g_opened; // a picture file the page opened, for the next run
std::string g_result;          // what the last call from the page has to say

// A picture the page imports: the browser decodes it (page.js) into rgba, the same code as
// vel import's makes the layer with the panel's options, shown in the page's preview
// (g_preview) until the user takes it (for the next run) or not.
struct Import {
    std::vector<uint8_t> rgba; // the decoded picture, width x height x 4
    int width = 0;
    int height = 0;
    std::vector<std::array<uint8_t, 3>> palette; // the file's own colour table, when it has one
    picture::ImportOptions options;              // the options of the layer last made
    bool ready = false;                          // a layer made from it, not yet taken
};
Import g_import;
std::vector<uint8_t> g_preview;     // 640 x 400 canvas bytes of the layer made
std::unique_ptr<Import> g_imported; // the picture taken, for the next run
// The decoded picture as vel's readers would give it.
bool picture_of(const Import& import, picture::PngPicture& picture, std::string& error) {
    return picture::picture_from_rgba(import.width, import.height, import.rgba.data(),
                                      import.rgba.size(), import.palette, picture, error);
}

bool file_exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// A fresh visitor's picture: the project's sample, written by the editor's own code. The site
// has it as make-sample wrote it at build time, and the page fetches it for a first visit
// (kSample): drawing it here is a few hundred milliseconds of sines before the first frame.
// The built one is written without a sync of its own (two syncs of the browser's storage
// before the first frame): the page stores the files once the frame is shown, and a visit
// left before that is a first visit again.
bool write_sample(std::string& error) {
    std::vector<uint8_t> built;
    std::string ignored;
    if (host::read_whole_file(kSample, size_t{1} << 20, built, ignored) &&
        picture::check_picture_bytes(built, ignored)) {
        std::FILE* file = std::fopen(kImage, "wb");
        const bool written =
            file != nullptr && std::fwrite(built.data(), 1, built.size(), file) == built.size();
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            error = host::errno_text();
            return false;
        }
        return true;
    }
    return host::write_first_picture(kImage, true, error);
}

bool looks_like_picture_file(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string upper = host::dos_upper(name);
    return (upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".VEL") == 0) ||
           (bytes.size() >= 4 && std::memcmp(bytes.data(), "QUIL", 4) == 0);
}

// The opened picture as IMAGE.VEL bytes, through vel's own code: a picture file as it is, an
// imported layer as `vel import` makes its document (layer 0 over the default picture). Runs
// between runs of the program only, as the Model is the editor's code on a machine of its own.
bool convert_opened(std::vector<uint8_t>& image, std::string& error) {
    if (g_imported) {
        picture::PngPicture picture;
        return picture_of(*g_imported, picture, error) &&
               picture::imported_picture_file(picture, g_imported->options, image, error);
    }
    picture::Model model;
    if (!model.start(error) || !picture::check_picture_bytes(g_opened, error) ||
        !model.load(g_opened, error)) {
        return false;
    }
    image = g_opened;
    return true;
}

// Between runs: the picture the page opened replaces IMAGE.VEL.
void open_picture() {
    std::vector<uint8_t> image;
    std::string error;
    if (!convert_opened(image, error) ||
        !host::write_file_atomically(kImage, image.data(), image.size(), error)) {
        page_message(("the picture was not opened: " + error).c_str());
    }
    g_opened.clear();
    g_imported.reset();
    page_store();
}

// Shows a line on the text screen of a machine that never runs the program: what keeps the
// page from starting, as the window shows its refusals.
void show_refusal(const std::string& text) {
    static pc98::Machine machine; // stays on the page, for its text screen
    const std::string line = "maskpaint: " + text + "\r\n";
    for (char c : line) {
        machine.console_put(static_cast<uint8_t>(c));
    }
    g_page.attach(&machine, nullptr);
    g_page.present();
    page_message(text.c_str());
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void web_move(int x, int y) {
    g_page.move(x, y);
}
EMSCRIPTEN_KEEPALIVE void web_button(int button, int down, int x, int y) {
    g_page.button(button != 0 ? 1 : 0, down != 0, x, y);
}
EMSCRIPTEN_KEEPALIVE void web_release_buttons() {
    g_page.release_buttons();
}
// A key by KeyboardEvent.code: 0 when it is no PC-98 key and not the host's, 1 when it is, 2
// for the host's rewind keys (Alt+Z, Alt+Y), which the page keeps from the browser.
EMSCRIPTEN_KEEPALIVE int web_key(const char* code, int shift, int ctrl, int caps, int alt,
                                 int repeat) {
    host::ShiftState s;
    s.shift = shift != 0;
    s.ctrl = ctrl != 0;
    s.caps = caps != 0;
    return g_page.key(host::host_key_for_code(code), s, alt != 0, repeat != 0);
}
EMSCRIPTEN_KEEPALIVE void web_key_up(const char* code) {
    g_page.key_up(host::host_key_for_code(code));
}
EMSCRIPTEN_KEEPALIVE void web_wheel(int notches, int sideways, int shift) {
    g_page.wheel(notches, sideways, shift != 0);
}
EMSCRIPTEN_KEEPALIVE void web_close() {
    g_page.close();
}
EMSCRIPTEN_KEEPALIVE int web_mouse_x() {
    return g_page.mouse_x();
}
EMSCRIPTEN_KEEPALIVE int web_mouse_y() {
    return g_page.mouse_y();
}
EMSCRIPTEN_KEEPALIVE int web_cursor_shown() {
    return g_page.cursor_shown() ? 1 : 0;
}
// 1 when every input has been worked off and the screen shown.
EMSCRIPTEN_KEEPALIVE int web_waiting() {
    return g_page.waiting() ? 1 : 0;
}

// A picture file (IMAGE.VEL) the user opened: checked at once with vel's own checks, so a
// file that is no picture is refused without touching the program. With commit set, a good one
// is put in place of IMAGE.VEL by a new run of the program. Returns "" when good, else the
// one-line problem. Any other picture goes through web_import_*.
EMSCRIPTEN_KEEPALIVE const char* web_open(const uint8_t* data, int size, const char* name,
                                          int commit) {
    std::vector<uint8_t> bytes(data, data + size);
    std::string problem;
    if (!picture::check_picture_bytes(bytes, problem)) {
        g_result = std::string(name) + ": " + problem;
        return g_result.c_str();
    }
    g_result.clear();
    if (commit != 0) {
        g_opened = std::move(bytes);
        g_imported.reset();
        g_page.request_restart();
    }
    return g_result.c_str();
}

// 1 when the file is to be opened as a picture file (its name ends in .VEL or it starts with
// the picture's magic), 0 when it is a picture to import.
EMSCRIPTEN_KEEPALIVE int web_is_picture_file(const uint8_t* data, int size, const char* name) {
    return looks_like_picture_file(std::vector<uint8_t>(data, data + size), name) ? 1 : 0;
}

// Where the page puts the RGBA pixels the browser decoded a picture to (width x height x 4
// bytes), with the file's bytes for its colour table; null, with the reason in web_result, for
// a picture beyond the readers' limits, which is refused before any memory is taken for it.
EMSCRIPTEN_KEEPALIVE uint8_t* web_import_pixels(int width, int height, const uint8_t* file,
                                                int file_size) {
    g_import = Import{};
    std::string problem;
    if (!picture::check_picture_size(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)),
                                     problem)) {
        g_result = problem;
        return nullptr;
    }
    g_import.width = width;
    g_import.height = height;
    g_import.palette = picture::header_palette(file, static_cast<size_t>(std::max(file_size, 0)));
    g_import.rgba.resize(size_t(width) * size_t(height) * 4);
    return g_import.rgba.data();
}

// Makes the layer of the decoded picture with vel import's options (sizing 0 --fit, 1 --fill,
// 2 --stretch, 3 --crop X,Y; dither 0 none, 1..3 bayer2..8, 4 floyd-steinberg, 5 atkinson;
// 2..16 colours; the bars' colour as 0xRRGGBB) and shows it in the preview (web_preview).
// Returns "" when made, else the one-line problem.
EMSCRIPTEN_KEEPALIVE const char* web_import(int sizing, int crop_x, int crop_y, int dither,
                                            int colours, int background) {
    static constexpr picture::Sizing kSizings[] = {picture::Sizing::fit, picture::Sizing::fill,
                                                   picture::Sizing::stretch, picture::Sizing::crop};
    static constexpr picture::Dither kDithers[] = {
        picture::Dither::none,   picture::Dither::bayer2,          picture::Dither::bayer4,
        picture::Dither::bayer8, picture::Dither::floyd_steinberg, picture::Dither::atkinson};
    g_import.ready = false;
    picture::ImportOptions& o = g_import.options;
    o = picture::ImportOptions{};
    o.sizing = kSizings[std::clamp(sizing, 0, 3)];
    o.crop_x = std::max(crop_x, 0);
    o.crop_y = std::max(crop_y, 0);
    o.dither = kDithers[std::clamp(dither, 0, 5)];
    o.colours = std::clamp(colours, 2, picture::kColours);
    o.background = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
    // The preview's layer is made over a palette of black: the program's own, which the picture
    // is mapped over when it is taken, can be read only between runs (the Model runs the
    // editor's code), and it only numbers the colours and fills the entries the picture leaves
    // unused, neither of which the preview shows.
    picture::PngPicture picture;
    picture::Converted converted;
    bool exact = false;
    std::string problem;
    if (!picture_of(g_import, picture, problem) ||
        !picture::import_layer(picture, o, picture::Triples{}, converted, exact, problem)) {
        g_result = problem;
        return g_result.c_str();
    }
    const picture::Layer& layer = converted.layer;
    g_import.ready = true;
    g_preview.resize(size_t{picture::kPixels} * 4);
    for (size_t i = 0; i < size_t{picture::kPixels}; ++i) {
        const uint8_t* e = &layer.palette[size_t{layer.indices[i]} * 3];
        // Green, red, blue intensities 0..15, widened as the editor's export widens them.
        g_preview[i * 4] = static_cast<uint8_t>(e[1] * 17);
        g_preview[i * 4 + 1] = static_cast<uint8_t>(e[0] * 17);
        g_preview[i * 4 + 2] = static_cast<uint8_t>(e[2] * 17);
        g_preview[i * 4 + 3] = 255;
    }
    g_result.clear();
    return g_result.c_str();
}

// The layer web_import made, as 640 x 400 canvas bytes.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_preview() {
    return g_preview.data();
}

// The layer web_import made takes the place of IMAGE.VEL, by a new run of the program; or,
// with take 0, the picture is let go.
EMSCRIPTEN_KEEPALIVE void web_import_end(int take) {
    if (take != 0 && g_import.ready) {
        g_imported = std::make_unique<Import>(std::move(g_import));
        g_opened.clear();
        g_page.request_restart();
    }
    g_import = Import{};
    g_preview = {};
}

// The picture as it is on the layers now, saved or not (what the editor shows and exports:
// layer 0 where the mask shows it, layer 1 elsewhere), as 640 x 400 canvas bytes for the page's
// PNG. Null, with the reason in web_result, before the program has placed its picture.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_picture_pixels() {
    static std::vector<uint8_t> rgba;
    std::vector<uint8_t> file;
    if (!g_page.current_picture(file)) {
        g_result = "the picture is not in memory yet";
        return nullptr;
    }
    // IMAGE.VEL's layout: the magic, the 16 palette triples, the nine planes.
    auto document = std::make_unique<picture::Document>();
    std::memcpy(document->palette.data(), &file[picture::kMagicBytes], document->palette.size());
    for (size_t i = 0; i < document->planes.size(); ++i) {
        std::memcpy(document->planes[i].data(),
                    &file[picture::kMagicBytes + document->palette.size() +
                          i * size_t{picture::kPlaneBytes}],
                    size_t{picture::kPlaneBytes});
    }
    const picture::View composite;
    const std::vector<uint8_t> indices = picture::view_indices(*document, composite);
    rgba.resize(size_t{picture::kPixels} * 4);
    for (size_t i = 0; i < size_t{picture::kPixels}; ++i) {
        const picture::Rgb c = document->rgb(indices[i]);
        std::memcpy(&rgba[i * 4], c.data(), 3);
        rgba[i * 4 + 3] = 255;
    }
    return rgba.data();
}
// The text screen as 25 lines of 80 characters, for the page's tests.
EMSCRIPTEN_KEEPALIVE const char* web_text() {
    g_result = g_page.text_dump();
    return g_result.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* web_result() {
    return g_result.c_str();
}

} // extern "C"

// It runs once a start: small rather than fast (everything web_main.cpp inlines into it was 35 KB
// of the module's code at -O3).
[[clang::minsize]] int main(int argc, char** argv) {
    // Emscripten's processes start with every permission bit masked; files made with it could
    // not be opened again.
    umask(022);
    std::string error;
    if (!g_page.open(error)) {
        page_message(error.c_str());
        return 69;
    }
    host::Options options;
    if (!host::parse_options(argc, argv, host::HostKind::window, options, error)) {
        show_refusal(error);
        return 2;
    }
    if (options.help || options.has_state || options.no_state || options.fullscreen ||
        options.config.dir != ".") {
        show_refusal("the page takes the machine's options only (see the key table's page)");
        return 2;
    }
    options.config.dir = kDir;
    g_page.set_swap_roll(options.swap_roll_keys);
    if (!file_exists(kImage) && !write_sample(error)) {
        show_refusal("the sample picture: " + error);
        return 69;
    }
    host::StateStore store(kStateDir);
    if (!store.open(error)) {
        show_refusal(error);
        return 69;
    }

    for (;;) {
        auto machine = std::make_unique<pc98::Machine>(options.config);
        std::string report;
        if (!store.load_into(*machine, report, error)) {
            show_refusal(error);
            return 69;
        }
        if (!report.empty()) {
            page_message(report.c_str());
        }
        g_page.attach(machine.get(), &store);
        machine->hooks = &g_page;
        const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
        std::fflush(stdout);
        machine->hooks = nullptr;
        if (!store.save_from(*machine, error)) {
            page_message(("the state was not saved: " + error).c_str());
        }
        if (g_page.restart_requested()) {
            g_page.clear_restart();
            g_page.attach(nullptr, nullptr);
            g_page.drop_input();
            open_picture();
            continue;
        }
        // The program ended: its last screen stays until the user asks for a new run.
        g_page.attach(machine.get(), nullptr);
        g_page.present();
        page_store();
        page_program_ended(result.terminated ? result.exit_code : -1);
        g_page.drop_input();
        while (!g_page.has_input() && !g_page.restart_requested()) {
            page_wait(-1.0);
        }
        g_page.drop_input();
        if (g_page.restart_requested()) {
            g_page.clear_restart();
            open_picture();
        }
    }
}
