#include "host/window/window.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "host/core/storage/files.h"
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
#include "picture/formats.h"
#include "picture/size.h"

// The single-width glyphs, rendered from the packaged fonts at build time (embed_atlas.cmake).
extern const unsigned char maskpaint_window_atlas[];
extern const std::size_t maskpaint_window_atlas_size;

namespace host {
namespace {

// Where the program keeps its picture, for the title's changed mark. The planes' segments and
// the resident palette block are the program's own records, which a host does not otherwise
// read; the window reads them through the program's back door (editor/inspect.h) because the
// mark must say whether a save would change IMAGE.VEL, and only these records say where in
// memory the picture a save writes lies. It reads nothing else there and changes nothing.
host::PicturePlace picture_place() {
    return host::picture_place_at(editor::resident_palette_segment(), editor::plane_set());
}

// The answers to the question about a dropped picture, by key position.
constexpr host::HostKey kYesKey = static_cast<host::HostKey>(0x1C); // Y
constexpr host::HostKey kNoKey = static_cast<host::HostKey>(0x11);  // N

} // namespace

Window::Window(const host::Options& options)
    : options_(options), raw_console_(std::getenv("MASKPAINT_RAW_CONSOLE") != nullptr),
      picture_(options.config.dir, host::picture_host_name(options.config)),
      title_(host::window_title(options.config.dir, false, options.picture)) {
    pump_.keep_steps(&rewind_);
    pump_.record_to(&recorder_);
}
Window::~Window() {
    host::watch_window(0); // its own destruction is no loss
    screen_.reset();
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
    }
    SDL_Quit();
}

bool Window::open(std::string& error) {
    if (!font_.load_with_atlas(maskpaint_window_atlas, maskpaint_window_atlas_size, error)) {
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
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                               flags);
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

void Window::console_output(uint8_t byte) {
    if (pump_.rerunning()) {
        return; // written the first time
    }
    if (raw_console_) {
        std::fputc(byte, stdout);
    } else if (passes_ == 0) {
        std::fputs(console_lines_.put(byte).c_str(), stdout);
    }
    console_unflushed_ = true;
}

void Window::end_console_lines() {
    if (!raw_console_) {
        std::fputs(console_lines_.finish().c_str(), stdout);
    }
}

void Window::idle(pc98::IdleKind kind) {
    if (kind == pc98::IdleKind::main_loop_pass) {
        if (passes_ == 0) {
            end_console_lines();
        }
        ++passes_;
    }
    pump_.idle_point(kind);
    if (pump_.rerunning()) {
        // A rewind re-runs the inputs to its step: nothing is shown or taken in until it is
        // there.
        pump_.feed(*machine_, kind);
        redraw_ = true;
        screen_may_have_changed_ = true;
        picture_may_have_changed_ = true;
        return;
    }
    tell_recording_failure();
    if (console_unflushed_) {
        std::fflush(stdout);
        console_unflushed_ = false;
    }
    for (;;) {
        if (host::stop_signal() != 0 || import_ != nullptr) {
            pc98::power_off();
        }
        SDL_Event ev;
        pump_.tick(SDL_GetTicks64());
        while (SDL_PollEvent(&ev)) {
            handle(ev);
        }
        // What the program drew for the input it was last given is shown now, before the
        // next input goes in; the frame timer runs from the last frame shown, so after a
        // quiet spell the result of an input is on screen as soon as it is drawn. The title's
        // look at the picture comes after the frame: at the start it reads the whole file.
        present_if_due();
        look_at_picture();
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
        if (fed.rewind_taken) {
            show_host_line(host::rewind_note(rewind_, fed.rewind_back, fed.machine_replaced));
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
        if (shown_.host_line && dropped_ == nullptr) {
            until(host_line_until_);
        }
        if (const int64_t held = pump_.ms_to_held_step(now); held >= 0) {
            until(now + static_cast<uint64_t>(held)); // Alt+Z or Alt+Y held
        }
        if (wait_event(ev, timeout)) {
            pump_.tick(SDL_GetTicks64());
            handle(ev);
        }
    }
}

Window::Dismissed Window::hold_until_dismissed() {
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

Window::Dismissed Window::notice(const std::string& text, const char* then) {
    std::fprintf(stderr, "%s: %s (press any key in the window to %s)\n", kName, text.c_str(), then);
    host::write_notice(*machine_, text, then);
    return hold_until_dismissed();
}

host::HostKey Window::ask(const std::string& text, const std::string& keys) {
    std::fprintf(stderr, "%s: %s (%s)\n", kName, text.c_str(), keys.c_str());
    host::write_question(*machine_, text, keys);
    return hold_until_dismissed() == Dismissed::by_key ? dismissed_by_ : host::HostKey::none;
}

bool Window::finish_recording(bool program_ended) {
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
    std::fprintf(stderr, "%s: session recorded in %s\n", kName, recorder_.path().c_str());
    return true;
}

void Window::tell_recording_failure() {
    std::string error;
    if (recorder_.newly_failed(error)) {
        std::fprintf(stderr, "%s: %s; the session goes on unrecorded (%s keeps what was)\n", kName,
                     error.c_str(), recorder_.partial_path().c_str());
        host_line_ = "maskpaint: " + error;
        host_line_until_ = SDL_GetTicks64() + kHostLineMs;
        screen_may_have_changed_ = true;
    }
}

bool Window::wait_event(SDL_Event& ev, int timeout) {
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

void Window::handle(const SDL_Event& ev) {
    if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
        key_mod_ = static_cast<SDL_Keymod>(ev.key.keysym.mod);
    }
    if (ev.type == SDL_DROPFILE) {
        if (ev.drop.file != nullptr) {
            take_drop(ev.drop.file);
            SDL_free(ev.drop.file);
        }
        return;
    }
    if (dropped_ != nullptr) {
        // Asked about a dropped picture: the answer, and what the window itself needs.
        if (ev.type == SDL_KEYDOWN && ev.key.repeat == 0) {
            answer_drop(host::host_key(ev.key.keysym.scancode));
            return;
        }
        if (ev.type != SDL_QUIT && ev.type != SDL_WINDOWEVENT) {
            return;
        }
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
        pump_.button_at(ev.button.button == SDL_BUTTON_LEFT ? 0 : 1, ev.type == SDL_MOUSEBUTTONDOWN,
                        x, y);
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
        // program reads: Alt+Z rewinds a step, Alt+Y goes forward again (both step at the
        // host's steady rate while held), Alt+H shows or hides the help card, and none reaches the
        // machine, nor their repeats once Alt is let go.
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

std::string Window::picture_name() const {
    return options_.picture.empty() ? host::picture_file_name(options_.config.dir)
                                    : options_.picture;
}

void Window::take_drop(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (passes_ == 0 || dropped_ != nullptr || import_ != nullptr) {
        return; // the program is not at its main loop yet, or a drop is already asked about
    }
    if (recorder_.active()) {
        // A replay of the recording could not take the picture: the session would not be whole.
        std::fprintf(stderr, "%s: %s not imported: the session is being recorded\n", kName,
                     path.c_str());
        show_host_line(name + " not imported: the session is being recorded");
        return;
    }
    std::vector<uint8_t> bytes;
    std::string problem;
    auto picture = std::make_unique<picture::PngPicture>();
    if (!host::read_whole_file(path, picture::kMaxPngFileBytes, bytes, problem) ||
        !picture::decode_any(bytes.data(), bytes.size(), *picture, problem)) {
        std::fprintf(stderr, "%s: %s: %s\n", kName, path.c_str(), problem.c_str());
        show_host_line(name + ": " + problem);
        return;
    }
    dropped_ = std::move(picture);
    // What a yes loses: the file as it was, and the changes not saved to it.
    const bool unsaved = picture_.changed(*machine_, picture_place());
    const std::string question = "Import " + name + " into layer 0 in place of " + picture_name() +
                                 (unsaved ? ", losing the changes not saved" : "") + "? Y/N";
    std::fprintf(stderr, "%s: %s\n", kName, question.c_str());
    show_host_line(question);
    host_line_until_ = UINT64_MAX; // until answered
}

void Window::answer_drop(host::HostKey key) {
    if (key == kYesKey) {
        import_ = std::move(dropped_);
    } else if (key == kNoKey || key == host::HostKey::escape) {
        dropped_.reset();
    } else {
        return;
    }
    host_line_until_ = 0;
    screen_may_have_changed_ = true;
}

void Window::new_run(pc98::Machine& machine) {
    machine_ = &machine;
    passes_ = 0;
    rewind_ = host::Rewind(host::ProgramRecords::of(editor::kRecordGroups));
    pump_.clear();
    picture_ = host::PictureChanges(options_.config.dir, host::picture_host_name(options_.config));
    redraw_ = true;
    screen_may_have_changed_ = true;
    picture_may_have_changed_ = true;
    next_picture_look_ = 0;
}

void Window::move_to(int window_x, int window_y) {
    int x = 0, y = 0;
    screen_->to_picture(window_x, window_y, x, y);
    pump_.move(x, y);
}

void Window::pointer_to_new_layout() {
    int x = 0, y = 0;
    if (SDL_GetMouseFocus() == window_ && host::pointer_in_window(window_, x, y)) {
        move_to(x, y);
    }
}

void Window::screenshot() {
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

void Window::show_host_line(const std::string& text) {
    host_line_ = "maskpaint: " + text;
    host_line_until_ = SDL_GetTicks64() + kHostLineMs;
    shown_.host_line = false; // its rows again, whatever was shown there
    screen_may_have_changed_ = true;
}

void Window::toggle_help() {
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

void Window::toggle_fullscreen() {
    fullscreen_.set(window_, !fullscreen_.on());
    screen_->resized();
    redraw_ = true;
    screen_may_have_changed_ = true;
}

void Window::look_at_picture() {
    const uint64_t now = SDL_GetTicks64();
    if (passes_ == 0 || now < next_picture_look_) {
        return;
    }
    next_picture_look_ = now + kFrameMs;
    picture_may_have_changed_ = false;
    // While rewound, the title says where the history stands.
    const std::string title = host::title_with_rewind_place(
        host::window_title(options_.config.dir, picture_.changed(*machine_, picture_place()),
                           options_.picture),
        rewind_);
    if (title != title_) {
        title_ = title;
        SDL_SetWindowTitle(window_, title_.c_str());
    }
}

} // namespace host
