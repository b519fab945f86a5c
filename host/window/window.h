// The window host: the program on the modelled machine in an SDL2 window. Window shows the
// composed screen (graphics through the palette, the text screen in front, the mouse driver's
// arrow while the driver shows it), hands the host's mouse and keyboard to the machine through
// the input pump, and paces the program's polling: while input is being worked off the program
// runs flat out, and when it polls with nothing pending the window presents a frame (at most 60
// a second) and sleeps until the next event, so an idle editor costs almost nothing. Its work is
// in window.cpp (start-up, idle points, events, notices), window_present.cpp (frames) and
// window_main.cpp (the run from the options to the exit status).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/frame/records.h"
#include "host/core/input/closing.h"
#include "host/core/input/keys.h"
#include "host/core/input/pump.h"
#include "host/core/screen/compose.h"
#include "host/core/screen/console_lines.h"
#include "host/core/screen/title.h"
#include "host/core/session/options.h"
#include "host/core/session/record.h"
#include "host/core/session/rewind.h"
#include "host/core/storage/first_picture.h"
#include "host/window/screen.h"
#include "host/window/window_fullscreen.h"
#include "machine/machine.h"
#include "picture/import_layer.h"

namespace host {

class Window : public pc98::HostHooks {
  public:
    static constexpr const char* kName = "maskpaint";
    static constexpr int kWidth = host::Frame::kWidth;
    static constexpr int kHeight = host::Frame::kHeight;
    static constexpr uint64_t kFrameMs = 16;       // about 60 frames a second
    static constexpr uint64_t kHostLineMs = 10000; // a message of the window's own stays shown
    // Without the display connection to wait on (not on X), SDL's own wait, which a stop signal
    // may not end: woken this often to look at the note.
    static constexpr int kIdleWaitMs = 250;

    explicit Window(const host::Options& options);
    ~Window() override;

    bool open(std::string& error);

    void attach(pc98::Machine& machine) { machine_ = &machine; }

    // After the user said yes to a dropped picture the window stops the run at its next idle
    // point: the caller writes the picture file vel import makes of this picture by default
    // (null when no import was asked for) and starts the program again on it, as a start is
    // where the program reads the file.
    std::unique_ptr<picture::PngPicture> take_import() { return std::move(import_); }
    // The picture file the import goes to, as the help card and the question name it.
    std::string picture_name() const;
    // A new run of the program on `machine`: a history and a title of its own.
    void new_run(pc98::Machine& machine);
    host::Recorder& recorder() { return recorder_; }
    unsigned long x_window() const { return display_.window; }
    bool reached_main_loop() const { return passes_ > 0; }

    // The terminal gets the start-up's lines, plain, and nothing once the main loop runs (the
    // text screen is the window's); MASKPAINT_RAW_CONSOLE passes every byte on, for tests.
    void console_output(uint8_t byte) override;

    // The start-up's unfinished line, when the program ends or its main loop begins.
    void end_console_lines();

    void idle(pc98::IdleKind kind) override;

    enum class Dismissed { by_key, by_close, by_signal };

    // After the program ended before its main loop, or after a notice of the host's own: the
    // messages stay on the text screen until the user closes the window or presses a key.
    Dismissed hold_until_dismissed();

    // A message of the host's on the text screen (and on standard error), held until
    // dismissed; `then` says what a key does.
    Dismissed notice(const std::string& text, const char* then);

    // A question of the host's on the text screen (and on standard error), held until a key:
    // the key that answered, or HostKey::none when the window was closed or stopped.
    host::HostKey ask(const std::string& text, const std::string& keys);

    // The recording ends with the session: put in place of its file, or left where it is
    // with a word on why. False when it could not be written whole.
    bool finish_recording(bool program_ended);

  private:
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

    // A recording that could not be written is said at once, on standard error and over the
    // text screen for a while: the session goes on, but its record is no longer whole.
    void tell_recording_failure();

    // Up to `timeout` ms (negative: no limit) for the next event, or until a stop signal comes.
    // On X the window waits on the display connection itself: SDL's wait reads the connection
    // again for every X event that makes no event of its own (a pointer move brings several),
    // some twenty reads a move while dragging, more than the program's work on the move. Once a
    // pump leaves nothing in Xlib's queue (a round trip reads the events ahead of its reply)
    // and has sent what was asked, the connection is all there is to wait on.
    bool wait_event(SDL_Event& ev, int timeout);

    void handle(const SDL_Event& ev);

    // A file dropped on the window: decoded and made a layer at once, so that a file that is no
    // picture is refused with its reason and changes nothing; a good one is asked about.
    void take_drop(const std::string& path);
    // The answer to the question about a dropped picture: Y takes it, N or ESC lets it go, any
    // other key is no answer; the program gets no input while it is asked.
    void answer_drop(host::HostKey key);
    void move_to(int window_x, int window_y);

    // The window moved or changed size under a pointer that stayed put (fullscreen and back):
    // X sends no motion then, but the pointer is over another pixel of the screen now.
    void pointer_to_new_layout();

    // The screen as shown, arrow and all, as the next SHOTnnnn.PNG in the picture directory.
    // The window's line says which file it wrote, by its whole path, as standard error does.
    void screenshot();

    // A line of the window's own over the text screen for a while (kHostLineMs).
    void show_host_line(const std::string& text);

    // The help card: the keys, the picture file, where screenshots and the recording go.
    void toggle_help();

    void toggle_fullscreen();

    // The title's changed mark, once the program's main loop runs, at most once a frame time;
    // the title is set only when it changes.
    void look_at_picture();

    bool host_line_shown() const { return SDL_GetTicks64() < host_line_until_; }

    void present_if_due();

    // The pixel rows the frame must compose again: graphics blocks and text rows written since
    // the frame shown, and the arrow's rows where it was and where it is.
    std::vector<uint8_t> rows_to_compose() const;

    // Shows a frame when the screen changed or the window needs one. Only a frame shown starts
    // the next frame interval.
    void present(bool force);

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
    std::unique_ptr<picture::PngPicture> dropped_; // the picture asked about
    std::unique_ptr<picture::PngPicture> import_;  // the picture taken, for the next run
    std::vector<std::string> help_;
};

} // namespace host
