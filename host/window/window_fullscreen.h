// Fullscreen and back, with or without a window manager. With one, SDL asks it
// (_NET_WM_STATE_FULLSCREEN) and the manager resizes the window. On a bare X server nobody
// answers that request: SDL then believes the window has the screen's size while X keeps it
// as it was, and the frame is drawn for a size the window does not have. There the window does
// it itself, as an override of its own geometry: no border, moved to the screen's corner and
// sized to the screen, and put back where and as large as it was.
#pragma once

#include <SDL.h>

namespace host {

class WindowFullscreen {
  public:
    // Switches `window` to fullscreen (on) or back to its windowed place and size.
    void set(SDL_Window* window, bool on);
    bool on() const { return on_; }

  private:
    bool on_ = false;
    bool by_hand_ = false; // done without a window manager
    SDL_Rect windowed_{0, 0, 0, 0};
};

// Whether the window runs on an X server with a window manager: one that announces itself on
// the root window, as every EWMH manager does, and is still there. True off X, where SDL's
// fullscreen works.
bool has_window_manager(SDL_Window* window);

// Where the pointer is in the window's coordinates, asked of the display server: SDL's own
// position is the last motion's, from before the window moved or grew under the pointer.
// False when the pointer is not over the window.
bool pointer_in_window(SDL_Window* window, int& x, int& y);

} // namespace host
