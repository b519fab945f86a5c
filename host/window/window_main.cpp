// maskpaint: the program on the modelled machine in an SDL2 window. The window shows the
// composed screen (graphics through the palette, the text screen in front, the mouse driver's
// arrow while the driver shows it), feeds the host's mouse and keyboard to the mouse driver and
// the keyboard BIOS, and paces the program's polling: while input is being worked off the
// program runs flat out, and when it polls with nothing pending the window presents a frame
// (at most 60 a second) and sleeps until the next event, so an idle editor costs almost nothing.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editor/frame/records.h"
#include "editor/frame/startup.h"
#include "editor/inspect.h"
#include "host/core/input/closing.h"
#include "host/core/input/keys.h"
#include "host/core/input/pump.h"
#include "host/core/screen/compose.h"
#include "host/core/screen/console_lines.h"
#include "host/core/screen/hints.h"
#include "host/core/screen/notice.h"
#include "host/core/screen/screenshot.h"
#include "host/core/screen/title.h"
#include "host/core/session/options.h"
#include "host/core/session/record.h"
#include "host/core/session/rewind.h"
#include "host/core/session/runner.h"
#include "host/core/session/signals.h"
#include "host/core/storage/dir_lock.h"
#include "host/core/storage/first_picture.h"
#include "host/core/storage/picture_file.h"
#include "host/core/storage/state.h"
#include "host/window/display_watch.h"
#include "host/window/screen.h"
#include "host/window/window_fullscreen.h"
#include "host/window/window_keys.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

constexpr const char* kName = "maskpaint";
constexpr int kWidth = host::Frame::kWidth;
constexpr int kHeight = host::Frame::kHeight;
constexpr uint64_t kFrameMs = 16;       // about 60 frames a second
constexpr uint64_t kHostLineMs = 10000; // how long a message of the window's own stays shown
// Without the display connection to wait on (not on X), SDL's own wait, which a stop signal may
// not end: woken this often to look at the note.
constexpr int kIdleWaitMs = 250;

const auto g_start = std::chrono::steady_clock::now();

// Where the program keeps its picture, for the title's changed mark. The planes' segments and
// the resident palette block are the program's own records, which a host does not otherwise
// read; the window reads them through the program's back door (editor/inspect.h) because the
// mark must say whether a save would change IMAGE.VEL, and only these records say where in
// memory the picture a save writes lies. It reads nothing else there and changes nothing.
host::PicturePlace picture_place() {
    return host::picture_place_at(editor::resident_palette_segment(), editor::plane_set());
}

// What the window last showed, to tell from the machine's write stamps and the arrow which rows
// of the next frame need composing.
struct Shown {
    uint32_t graphics_seen = 0; // the write generations the frame shows
    uint32_t text_seen = 0;
    bool cursor = false; // the mouse driver's arrow, and where
    int cursor_x = 0, cursor_y = 0;
    bool host_line = false; // the window's own line over the text screen
    bool host_card = false; // the help card (Alt+H)
};

class Window : public pc98::HostHooks {
  public:
    explicit Window(const host::Options& options)
        : options_(options), raw_console_(std::getenv("MASKPAINT_RAW_CONSOLE") != nullptr),
          picture_(options.config.dir, host::picture_host_name(options.config)),
          title_(host::window_title(options.config.dir, false, options.picture)) {
        pump_.keep_steps(&rewind_);
        pump_.record_to(&recorder_);
    }
    ~Window() override {
        host::watch_window(0); // its own destruction is no loss
        screen_.reset();
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
        }
        SDL_Quit();
    }

    bool open(std::string& error) {
        if (!font_.load(error)) {
            return false;
        }
        // SDL hands the UTF-8 title to Xlib, which converts it by the C library's character
        // type: in the "C" locale every process starts in, the em dash and any other letter
        // beyond ASCII reach the window manager garbled, and the UTF-8 name (_NET_WM_NAME) is
        // not set at all. C.UTF-8 gives both; its character classes agree with "C" for every
        // single byte, so nothing else here reads text differently.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0"); // nearest neighbour
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        host::set_lean_start_environment();
        host::drop_events_to_gone_windows();
        int init = 0;
        {
            const host::QuietRuntimeDir quiet;
            init = SDL_Init(SDL_INIT_VIDEO);
        }
        if (init != 0) {
            error = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr
                        ? host::no_display_message()
                        : std::string("cannot open a window: ") + SDL_GetError() +
                              " (maskpaint-headless runs without one)";
            return false;
        }
        // Without a display SDL falls back to drivers that show nothing; unless asked for by
        // name, that is no window at all.
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        if (driver != nullptr &&
            (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
            (asked == nullptr || std::strcmp(asked, driver) != 0)) {
            error = host::no_display_message();
            return false;
        }
        // The largest whole scale that fits the usable desktop, or smaller than 1:1 if even
        // that does not fit.
        int w = kWidth, h = kHeight;
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
            const int scale = std::max(1, std::min(usable.w / kWidth, usable.h / kHeight));
            w = kWidth * scale;
            h = kHeight * scale;
            if (w > usable.w || h > usable.h) {
                const double f = std::min(double(usable.w) / kWidth, double(usable.h) / kHeight);
                w = static_cast<int>(kWidth * f);
                h = static_cast<int>(kHeight * f);
            }
        }
        // Made hidden and shown once set up: a shown window's minimum size is a round of
        // configure requests to the server.
        const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
        window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   w, h, flags);
        if (window_ == nullptr) {
            error = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        screen_ = std::make_unique<host::WindowScreen>();
        if (!screen_->open(window_, options_.integer_scale, error)) {
            return false;
        }
        SDL_ShowCursor(SDL_DISABLE); // the driver's arrow stands for the host pointer
        SDL_StopTextInput();
        SDL_SetWindowMinimumSize(window_, kWidth / 4, kHeight / 4);
        SDL_ShowWindow(window_);
        display_ = host::display_connection(window_);
        if (options_.fullscreen) {
            toggle_fullscreen();
        }
        return true;
    }

    void attach(pc98::Machine& machine) { machine_ = &machine; }
    host::Recorder& recorder() { return recorder_; }
    unsigned long x_window() const { return display_.window; }
    bool reached_main_loop() const { return passes_ > 0; }

    // The terminal gets the start-up's lines, plain, and nothing once the main loop runs (the
    // text screen is the window's); MASKPAINT_RAW_CONSOLE passes every byte on, for tests.
    void console_output(uint8_t byte) override {
        if (raw_console_) {
            std::fputc(byte, stdout);
        } else if (passes_ == 0) {
            std::fputs(console_lines_.put(byte).c_str(), stdout);
        }
        console_unflushed_ = true;
    }

    // The start-up's unfinished line, when the program ends or its main loop begins.
    void end_console_lines() {
        if (!raw_console_) {
            std::fputs(console_lines_.finish().c_str(), stdout);
        }
    }

    void idle(pc98::IdleKind kind) override {
        if (kind == pc98::IdleKind::main_loop_pass) {
            if (passes_ == 0) {
                end_console_lines();
            }
            ++passes_;
        }
        pump_.idle_point(kind);
        tell_recording_failure();
        if (console_unflushed_) {
            std::fflush(stdout);
            console_unflushed_ = false;
        }
        for (;;) {
            if (host::stop_signal() != 0) {
                pc98::power_off();
            }
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                handle(ev);
            }
            look_at_picture();
            // What the program drew for the input it was last given is shown now, before the
            // next input goes in; the frame timer runs from the last frame shown, so after a
            // quiet spell the result of an input is on screen as soon as it is drawn.
            present_if_due();
            uint16_t close_key = 0;
            if (pump_.empty() && close_.next_key(kind, *machine_, close_key)) {
                pump_.key(close_key);
            }
            const host::InputPump::Fed fed = pump_.feed(*machine_, kind);
            if (fed.mouse) {
                screen_may_have_changed_ = true;
            }
            if (fed.machine_replaced) {
                redraw_ = true;
            }
            if (fed.any || host::InputPump::program_has_work(*machine_, kind)) {
                // The program is about to act on input: whatever it draws is shown at the next
                // frame time, not after the idle wait, and the title looked at again.
                screen_may_have_changed_ = true;
                picture_may_have_changed_ = true;
                return;
            }
            // The program polls with nothing to do: sleep until input or the next frame. With
            // its screen shown, rewind's copy of the machine is taken now rather than when the
            // first press or key arrives.
            if (kind == pc98::IdleKind::main_loop_pass && !screen_may_have_changed_) {
                rewind_.prepare(*machine_);
            }
            // Then nothing wakes the window until an event comes: the program reads no clock
            // (neither the BIOS tick nor the time of day; a snapshot's age is a count of the
            // snapshots taken since), so while it waits for input nothing it shows can change.
            // Only a frame or a title look still owed, or the end of a message of the window's
            // own, sets a time.
            const uint64_t now = SDL_GetTicks64();
            int timeout = -1;
            auto until = [&](uint64_t due) {
                const int ms = static_cast<int>(due > now ? due - now : 0);
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            };
            if (screen_may_have_changed_) {
                until(next_frame_);
            }
            if (picture_may_have_changed_ && passes_ > 0) {
                until(next_picture_look_);
            }
            if (shown_.host_line) {
                until(host_line_until_);
            }
            if (wait_event(ev, timeout)) {
                handle(ev);
            }
        }
    }

    enum class Dismissed { by_key, by_close, by_signal };

    // After the program ended before its main loop, or after a notice of the host's own: the
    // messages stay on the text screen until the user closes the window or presses a key.
    Dismissed hold_until_dismissed() {
        std::fflush(stdout);
        present(true);
        for (;;) {
            if (host::stop_signal() != 0) {
                return Dismissed::by_signal;
            }
            SDL_Event ev;
            if (!wait_event(ev, -1)) {
                continue;
            }
            if (ev.type == SDL_QUIT ||
                (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE)) {
                return Dismissed::by_close;
            }
            if (ev.type == SDL_KEYDOWN && ev.key.repeat == 0 &&
                host::pc98_key_number(host::host_key(ev.key.keysym.scancode), false) !=
                    host::kNoKeyNumber) {
                dismissed_by_ = host::host_key(ev.key.keysym.scancode);
                return Dismissed::by_key;
            }
            if (ev.type == SDL_KEYDOWN &&
                host::host_key(ev.key.keysym.scancode) == host::kFullscreenKey) {
                toggle_fullscreen();
            }
            if (ev.type == SDL_WINDOWEVENT) {
                screen_->exposed();
                present(true);
            }
        }
    }

    // A message of the host's on the text screen (and on standard error), held until
    // dismissed; `then` says what a key does.
    Dismissed notice(const std::string& text, const char* then) {
        std::fprintf(stderr, "%s: %s (press any key in the window to %s)\n", kName, text.c_str(),
                     then);
        host::write_notice(*machine_, text, then);
        return hold_until_dismissed();
    }

    // A question of the host's on the text screen (and on standard error), held until a key:
    // the key that answered, or HostKey::none when the window was closed or stopped.
    host::HostKey ask(const std::string& text, const std::string& keys) {
        std::fprintf(stderr, "%s: %s (%s)\n", kName, text.c_str(), keys.c_str());
        host::write_question(*machine_, text, keys);
        return hold_until_dismissed() == Dismissed::by_key ? dismissed_by_ : host::HostKey::none;
    }

    // The recording ends with the session: put in place of its file, or left where it is
    // with a word on why. False when it could not be written whole.
    bool finish_recording(bool program_ended) {
        if (!recorder_.active()) {
            return true;
        }
        if (program_ended) {
            recorder_.program_ended();
        }
        tell_recording_failure();
        std::string error;
        if (!recorder_.finish(error)) {
            std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
            return false;
        }
        return true;
    }

  private:
    // A recording that could not be written is said at once, on standard error and over the
    // text screen for a while: the session goes on, but its record is no longer whole.
    void tell_recording_failure() {
        std::string error;
        if (recorder_.newly_failed(error)) {
            std::fprintf(stderr, "%s: %s; the session goes on unrecorded (%s keeps what was)\n",
                         kName, error.c_str(), recorder_.partial_path().c_str());
            host_line_ = "maskpaint: " + error;
            host_line_until_ = SDL_GetTicks64() + kHostLineMs;
            screen_may_have_changed_ = true;
        }
    }

    // Up to `timeout` ms (negative: no limit) for the next event, or until a stop signal comes.
    // On X the window waits on the display connection itself: SDL's wait reads the connection
    // again for every X event that makes no event of its own (a pointer move brings several),
    // some twenty reads a move while dragging, more than the program's work on the move. Once a
    // pump leaves nothing in Xlib's queue (a round trip reads the events ahead of its reply)
    // and has sent what was asked, the connection is all there is to wait on.
    bool wait_event(SDL_Event& ev, int timeout) {
        if (display_.fd < 0) {
            return SDL_WaitEventTimeout(&ev, timeout < 0 ? kIdleWaitMs
                                                         : std::min(timeout, kIdleWaitMs)) != 0;
        }
        do {
            SDL_PumpEvents();
            if (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
                return true;
            }
        } while (display_.events_queued());
        if (host::wait_readable(display_.fd, timeout) != host::WaitEnd::readable) {
            return false; // the time is up, or a signal, which the loop looks at
        }
        SDL_PumpEvents();
        return SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
    }

    void handle(const SDL_Event& ev) {
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
            key_mod_ = static_cast<SDL_Keymod>(ev.key.keysym.mod);
        }
        switch (ev.type) {
        case SDL_QUIT:
            close_.request();
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
                close_.request(); // typed key by key from the next idle point on
            } else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                pump_.release_held();
            } else {
                if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    screen_->resized();
                }
                if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    ev.window.event == SDL_WINDOWEVENT_MOVED) {
                    pointer_to_new_layout();
                }
                // The display lost what it showed of the window (mapped again, as a manager
                // does when it takes the window into its frame, or uncovered): the next frame
                // puts the whole window. It may also carry rows the program drew (the pointer
                // entering the window moves the arrow), which alone would leave the rest black.
                if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    ev.window.event == SDL_WINDOWEVENT_SHOWN ||
                    ev.window.event == SDL_WINDOWEVENT_RESTORED) {
                    screen_->exposed();
                }
                redraw_ = true; // exposed, resized, shown
                screen_may_have_changed_ = true;
            }
            break;
        case SDL_MOUSEMOTION:
            move_to(ev.motion.x, ev.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (ev.button.button != SDL_BUTTON_LEFT && ev.button.button != SDL_BUTTON_RIGHT) {
                break;
            }
            int x = 0, y = 0;
            screen_->to_picture(ev.button.x, ev.button.y, x, y);
            pump_.button_at(ev.button.button == SDL_BUTTON_LEFT ? 0 : 1,
                            ev.type == SDL_MOUSEBUTTONDOWN, x, y);
            break;
        }
        case SDL_MOUSEWHEEL: {
            // Each notch types an arrow key into the keyboard, as a press would: the zoom view
            // scrolls (host/core/input/keys.h).
            const int flip = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            // SHIFT as the key events before this one left it (SDL's present state may have
            // taken in a release queued behind the wheel).
            pump_.wheel(ev.wheel.y * flip, ev.wheel.x * flip, (key_mod_ & KMOD_SHIFT) != 0);
            break;
        }
        case SDL_KEYUP:
            pump_.host_key_up(host::host_key(ev.key.keysym.scancode));
            break;
        case SDL_KEYDOWN: {
            const host::HostKey sc = host::host_key(ev.key.keysym.scancode);
            if (sc == host::kFullscreenKey) {
                if (ev.key.repeat == 0) {
                    toggle_fullscreen();
                }
                break;
            }
            if (sc == host::kScreenshotKey) {
                if (ev.key.repeat == 0) {
                    screenshot();
                }
                break;
            }
            // The modifiers as they were when this key went down: SDL's present state has
            // already taken in every event queued behind it, so a quick Alt+Z met while the
            // window was busy would find Alt released and type a z. Alt is no PC-98 key the
            // program reads: Alt+Z rewinds a step, Alt+Y goes forward again (both repeat while
            // held), Alt+H shows or hides the help card, and none reaches the machine, nor
            // their repeats once Alt is let go.
            const auto mod = static_cast<SDL_Keymod>(ev.key.keysym.mod);
            host::ShiftState shift;
            shift.shift = (mod & KMOD_SHIFT) != 0;
            shift.ctrl = (mod & KMOD_CTRL) != 0;
            shift.caps = (mod & KMOD_CAPS) != 0;
            if (pump_.host_key_down(sc, shift, (mod & KMOD_ALT) != 0, ev.key.repeat != 0,
                                    options_.swap_roll_keys) == host::InputPump::KeyDown::help) {
                toggle_help();
            }
            break;
        }
        default:
            break;
        }
    }

    void move_to(int window_x, int window_y) {
        int x = 0, y = 0;
        screen_->to_picture(window_x, window_y, x, y);
        pump_.move(x, y);
    }

    // The window moved or changed size under a pointer that stayed put (fullscreen and back):
    // X sends no motion then, but the pointer is over another pixel of the screen now.
    void pointer_to_new_layout() {
        int x = 0, y = 0;
        if (SDL_GetMouseFocus() == window_ && host::pointer_in_window(window_, x, y)) {
            move_to(x, y);
        }
    }

    // The screen as shown, arrow and all, as the next SHOTnnnn.PNG in the picture directory.
    // The window's line says which file it wrote, by its whole path, as standard error does.
    void screenshot() {
        host::Frame frame;
        host::ComposeOptions o;
        o.mouse_cursor = true;
        host::compose_screen(*machine_, font_, frame, o);
        std::string name, error;
        if (host::save_screenshot(frame, options_.config.dir, name, error)) {
            const std::string path = host::whole_path(options_.config.dir + "/" + name);
            std::fprintf(stderr, "%s: screenshot %s\n", kName, path.c_str());
            show_host_line("screenshot " + path);
        } else {
            std::fprintf(stderr, "%s: no screenshot: %s\n", kName, error.c_str());
            show_host_line("no screenshot: " + error);
        }
    }

    // A line of the window's own over the text screen for a while (kHostLineMs).
    void show_host_line(const std::string& text) {
        host_line_ = "maskpaint: " + text;
        host_line_until_ = SDL_GetTicks64() + kHostLineMs;
        shown_.host_line = false; // its rows again, whatever was shown there
        screen_may_have_changed_ = true;
    }

    // The help card: the keys, the picture file, where screenshots and the recording go.
    void toggle_help() {
        help_shown_ = !help_shown_;
        if (help_shown_) {
            help_ = host::help_card(
                options_.picture.empty() ? host::picture_file_name(options_.config.dir)
                                         : options_.picture,
                host::whole_path(options_.config.dir),
                options_.record.empty() ? std::string() : host::whole_path(options_.record));
        }
        screen_may_have_changed_ = true;
    }

    void toggle_fullscreen() {
        fullscreen_.set(window_, !fullscreen_.on());
        screen_->resized();
        redraw_ = true;
        screen_may_have_changed_ = true;
    }

    // The title's changed mark, once the program's main loop runs, at most once a frame time;
    // the title is set only when it changes.
    void look_at_picture() {
        const uint64_t now = SDL_GetTicks64();
        if (passes_ == 0 || now < next_picture_look_) {
            return;
        }
        next_picture_look_ = now + kFrameMs;
        picture_may_have_changed_ = false;
        const std::string title = host::window_title(
            options_.config.dir, picture_.changed(*machine_, picture_place()), options_.picture);
        if (title != title_) {
            title_ = title;
            SDL_SetWindowTitle(window_, title_.c_str());
        }
    }

    bool host_line_shown() const { return SDL_GetTicks64() < host_line_until_; }

    void present_if_due() {
        const uint64_t now = SDL_GetTicks64();
        if (shown_.host_line && !host_line_shown()) {
            screen_may_have_changed_ = true; // its time is up: the rows under it again
        }
        if (now < next_frame_) {
            return;
        }
        present(false);
    }

    // The pixel rows the frame must compose again: graphics blocks and text rows written since
    // the frame shown, and the arrow's rows where it was and where it is.
    std::vector<uint8_t> rows_to_compose() const {
        std::vector<uint8_t> rows(kHeight, 0);
        auto mark = [&](int begin, int end) {
            std::fill(rows.begin() + std::clamp(begin, 0, kHeight),
                      rows.begin() + std::clamp(end, 0, kHeight), 1);
        };
        const pc98::Graphics::Written& g = machine_->gfx.written();
        if (g.all_written_since(shown_.graphics_seen)) {
            mark(0, kHeight);
            return rows;
        }
        constexpr int kRowBytes = pc98::Graphics::kRowBytes;
        constexpr uint32_t kBlockBytes = 1u << pc98::Graphics::kWriteBlockShift;
        for (size_t b = 0; b < g.kBlocks; ++b) {
            if (g.written_since(b, shown_.graphics_seen)) {
                const auto first = static_cast<int>(b * kBlockBytes);
                mark(first / kRowBytes,
                     (first + static_cast<int>(kBlockBytes) - 1) / kRowBytes + 1);
            }
        }
        const pc98::TextVram::Written& t = machine_->text.written();
        for (int r = 0; r < pc98::TextVram::kRows; ++r) {
            if (t.written_since(static_cast<size_t>(r), shown_.text_seen)) {
                mark(r * host::kCellHeight, (r + 1) * host::kCellHeight);
            }
        }
        if (host_line_shown() != shown_.host_line) {
            mark(host::kHostLineRow * host::kCellHeight,
                 (host::kHostLineRow + 1) * host::kCellHeight);
        }
        if (help_shown_ != shown_.host_card) {
            mark(host::kHostCardRow * host::kCellHeight,
                 (host::kHostCardRow + host::kHostCardRows) * host::kCellHeight);
        }
        const bool cursor = machine_->mouse.cursor_visible();
        const int cx = cursor ? machine_->mouse.x() : 0, cy = cursor ? machine_->mouse.y() : 0;
        if (cursor != shown_.cursor || cx != shown_.cursor_x || cy != shown_.cursor_y) {
            if (shown_.cursor) {
                mark(shown_.cursor_y, shown_.cursor_y + host::kArrowHeight);
            }
            if (cursor) {
                mark(cy, cy + host::kArrowHeight);
            }
        }
        return rows;
    }

    // Shows a frame when the screen changed or the window needs one. Only a frame shown starts
    // the next frame interval.
    void present(bool force) {
        screen_may_have_changed_ = false;
        std::vector<uint8_t> rows = rows_to_compose();
        const bool whole = screen_->whole() || !presented_;
        const bool changed = whole || std::find(rows.begin(), rows.end(), 1) != rows.end();
        if (!changed && !redraw_ && !force) {
            return;
        }
        int pitch = 0;
        uint32_t* canvas = screen_->canvas(pitch);
        if (canvas == nullptr) {
            return; // nothing to draw into until the window is back; the rows stay due
        }
        if (screen_->whole() || !presented_) {
            std::fill(rows.begin(), rows.end(), 1); // the canvas holds nothing yet
        }
        next_frame_ = SDL_GetTicks64() + kFrameMs;
        shown_.graphics_seen = machine_->gfx.next_write_generation();
        shown_.text_seen = machine_->text.next_write_generation();
        shown_.cursor = machine_->mouse.cursor_visible();
        shown_.cursor_x = shown_.cursor ? machine_->mouse.x() : 0;
        shown_.cursor_y = shown_.cursor ? machine_->mouse.y() : 0;
        shown_.host_line = host_line_shown();
        shown_.host_card = help_shown_;
        std::vector<host::WindowScreen::Rows> composed;
        host::ComposeOptions o;
        o.mouse_cursor = true;
        o.host_line = shown_.host_line ? host_line_.c_str() : nullptr;
        o.host_card = shown_.host_card ? &help_ : nullptr;
        for (int y = 0; y < kHeight;) {
            if (rows[y] == 0) {
                ++y;
                continue;
            }
            int end = y;
            while (end < kHeight && rows[end] != 0) {
                ++end;
            }
            host::compose_rows(*machine_, font_, canvas, pitch, y, end, o);
            composed.push_back({y, end});
            y = end;
        }
        screen_->show(composed);
        redraw_ = false;
        if (!presented_) {
            presented_ = true;
            if (std::getenv("MASKPAINT_REPORT_FIRST_FRAME") != nullptr) {
                const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - g_start)
                                    .count();
                std::fprintf(stderr, "maskpaint: first frame after %.1f ms (%s)\n",
                             static_cast<double>(ms) / 1000.0, screen_->description().c_str());
            }
        }
    }

    const host::Options& options_;
    const bool raw_console_;
    host::ConsoleLines console_lines_;
    host::TextFont font_;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<host::WindowScreen> screen_;
    host::WindowFullscreen fullscreen_;
    pc98::Machine* machine_ = nullptr;
    host::Rewind rewind_{host::ProgramRecords::of(editor::kRecordGroups)};
    host::Recorder recorder_;
    host::CloseRequest close_;
    host::InputPump pump_{host::InputPump::Pacing::person};
    SDL_Keymod key_mod_ = KMOD_NONE; // the modifiers as of the last key event handled
    Shown shown_;
    uint64_t next_frame_ = 0;
    bool presented_ = false;
    host::DisplayConnection display_; // the X connection, to wait on
    bool redraw_ = true;
    bool screen_may_have_changed_ = true;
    bool picture_may_have_changed_ = true; // since the title's last look
    bool console_unflushed_ = false;
    uint64_t passes_ = 0;
    host::PictureChanges picture_;
    std::string title_;
    uint64_t next_picture_look_ = 0;
    std::string host_line_;
    uint64_t host_line_until_ = 0;
    host::HostKey dismissed_by_ = host::HostKey::none; // the key that ended the last notice
    bool help_shown_ = false;
    std::vector<std::string> help_;
};

// What a lost display leaves to do: write the state of the machine as it stands, and put the
// recording in place (a replay of it ends with the program still running, as after a hangup).
struct LastStep {
    host::StateStore* store;
    pc98::Machine* machine;
    Window* window;
};

void write_state_when_display_lost(void* context) {
    const auto* last = static_cast<const LastStep*>(context);
    last->window->finish_recording(false);
    std::string error;
    if (last->store != nullptr && !last->store->save_from(*last->machine, error)) {
        std::fprintf(stderr, "%s: the state was not saved: %s\n", kName, error.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    host::install_stop_signals();
    // Writing to a display that has gone raises SIGPIPE, which would end the window before Xlib
    // can report the lost connection; ignored, the write fails and Xlib reports it.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit (ulimit -f) a write fails with EFBIG, which the writer reports,
    // instead of SIGXFSZ ending the window with the session unsaved.
    std::signal(SIGXFSZ, SIG_IGN);
    host::Options options;
    std::string error;
    if (!host::parse_options(argc, argv, host::HostKind::window, options, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }
    if (options.help) {
        std::fputs(host::usage_text(host::HostKind::window).c_str(), stdout);
        return 0;
    }
    if (!host::check_dos_directory(options.config.dir, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }
    host::DirectoryLock lock;
    if (!lock.acquire(options.config.dir, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }

    Window window(options);
    if (!options.record.empty() && !window.recorder().open(options.record, options.force, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }
    if (!window.open(error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return host::kExitCannotStart;
    }
    auto machine = std::make_unique<pc98::Machine>(options.config);
    window.attach(*machine);
    // From here on a lost display still leaves the state written.
    LastStep last{nullptr, machine.get(), &window};
    host::watch_display_connection(write_state_when_display_lost, &last,
                                   host::kExitSignalBase + SIGHUP);
    host::watch_window(window.x_window());

    // Two host files under one DOS name: the program cannot use that name, and would only say
    // that it failed; this says why, before it starts.
    for (const std::string& warning : host::shared_dos_name_warnings(options.config.dir)) {
        if (window.notice(warning, "go on") != Window::Dismissed::by_key) {
            return host::stop_signal() != 0 ? host::kExitSignalBase + host::stop_signal() : 0;
        }
        host::clear_notice(*machine);
    }

    // The state directory's troubles are told in the window as well as on standard error: a
    // window started from a menu has no terminal to read them on.
    std::unique_ptr<host::StateStore> store;
    if (!options.no_state) {
        std::string dir = options.has_state
                              ? options.state_dir
                              : host::default_state_dir(options.config.dir,
                                                        host::picture_host_name(options.config));
        if (dir.empty()) {
            if (window.notice("no HOME or XDG_STATE_HOME: nothing is kept between runs", "go on") !=
                Window::Dismissed::by_key) {
                return host::stop_signal() != 0 ? host::kExitSignalBase + host::stop_signal() : 0;
            }
            host::clear_notice(*machine);
        } else {
            store = std::make_unique<host::StateStore>(dir);
            if (!store->open(error)) {
                window.notice(error, "close the window");
                return host::kExitCannotStart;
            }
            std::string report;
            if (!store->load_into(*machine, report, error)) {
                window.notice(error, "close the window");
                return host::kExitCannotStart;
            }
            if (!report.empty()) {
                if (window.notice(report, "go on") != Window::Dismissed::by_key) {
                    // Closed before the program started: nothing ran, nothing to keep.
                    return host::stop_signal() != 0 ? host::kExitSignalBase + host::stop_signal()
                                                    : 0;
                }
                host::clear_notice(*machine);
            }
        }
    }
    last.store = store.get();

    // No picture to start on: the window offers to make one there first.
    if (!host::holds_picture_or_copy(options.config)) {
        const std::string picture =
            options.picture.empty() ? host::picture_file_name(options.config.dir) : options.picture;
        const host::HostKey key =
            window.ask("there is no " + picture + ".",
                       "N: a new picture, S: the sample, any other key: close");
        if (key != host::kNewPictureKey && key != host::kSamplePictureKey) {
            return host::stop_signal() != 0 ? host::kExitSignalBase + host::stop_signal()
                                            : editor::kExitNoImage;
        }
        if (!host::write_first_picture(host::picture_path(options.config),
                                       key == host::kSamplePictureKey, error)) {
            window.notice("no picture made: " + error, "close the window");
            return host::kExitOutputFailed;
        }
        host::clear_notice(*machine);
    }

    machine->hooks = &window;
    const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
    window.end_console_lines();
    std::fflush(stdout);
    if (result.power_cut) {
        window.finish_recording(false);
        // Nothing more reaches the disk, the saved state neither.
        std::fprintf(stderr, "%s: the power was cut at DOS file-service call %u\n", kName,
                     machine->drive.calls());
        return host::kExitPowerCut;
    }

    int status = result.terminated ? result.exit_code : host::kExitSignalBase + host::stop_signal();
    if (result.terminated && result.exit_code != 0 && !window.reached_main_loop()) {
        const std::string hint = result.exit_code == editor::kExitNoImage
                                     ? host::missing_image_hint(options.config.dir, options.picture)
                                     : std::string();
        if (hint.empty()) {
            window.hold_until_dismissed();
        } else {
            window.notice(hint, "close the window");
        }
    }
    machine->hooks = nullptr;
    // After a quit a recording that is not whole fails the run, as a state not saved does; a
    // run that ended otherwise keeps its own status.
    if (!window.finish_recording(result.terminated) && status == 0) {
        status = host::kExitOutputFailed;
    }
    if (store && !store->save_from(*machine, error)) {
        const std::string message = "the state was not saved: " + error;
        if (host::stop_signal() == 0) {
            window.notice(message, "close the window");
        } else {
            std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
        }
        if (status == 0) {
            status = host::kExitOutputFailed;
        }
    }
    return status;
}
