#include "host/window_fullscreen.h"

#include <SDL_syswm.h>

#ifdef MASKPAINT_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace host {

bool has_window_manager(SDL_Window* window) {
#ifdef MASKPAINT_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return true;
    }
    Display* dpy = info.info.x11.display;
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) {
        return false; // no client ever named it: no manager has run on this server
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &data);
    const bool found = status == Success && type == XA_WINDOW && count == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return found;
#else
    (void)window;
    return true;
#endif
}

bool pointer_in_window(SDL_Window* window, int& x, int& y) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
#ifdef MASKPAINT_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        ::Window root = 0, child = 0;
        int root_x = 0, root_y = 0;
        unsigned mask = 0;
        if (XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &root_x,
                          &root_y, &x, &y, &mask) == False) {
            return false; // on another screen
        }
        return x >= 0 && y >= 0 && x < w && y < h;
    }
#endif
    int wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&x, &y);
    SDL_GetWindowPosition(window, &wx, &wy);
    x -= wx;
    y -= wy;
    return x >= 0 && y >= 0 && x < w && y < h;
}

void WindowFullscreen::set(SDL_Window* window, bool on) {
    if (on == on_) {
        return;
    }
    if (on) {
        by_hand_ = !has_window_manager(window);
        if (!by_hand_) {
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            SDL_GetWindowPosition(window, &windowed_.x, &windowed_.y);
            SDL_GetWindowSize(window, &windowed_.w, &windowed_.h);
            SDL_Rect screen{0, 0, windowed_.w, windowed_.h};
            const int display = SDL_GetWindowDisplayIndex(window);
            SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen);
            SDL_SetWindowBordered(window, SDL_FALSE);
            SDL_SetWindowPosition(window, screen.x, screen.y);
            SDL_SetWindowSize(window, screen.w, screen.h);
            SDL_RaiseWindow(window);
        }
    } else if (!by_hand_) {
        SDL_SetWindowFullscreen(window, 0);
    } else {
        SDL_SetWindowSize(window, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window, windowed_.x, windowed_.y);
        SDL_SetWindowBordered(window, SDL_TRUE);
    }
    on_ = on;
}

} // namespace host
