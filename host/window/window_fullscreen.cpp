#include "host/window/window_fullscreen.h"

#include <SDL_syswm.h>

#ifdef MASKPAINT_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace host {

#ifdef MASKPAINT_HAVE_X11
namespace {

int g_x_error = 0;

int note_x_error(Display*, XErrorEvent* e) {
    g_x_error = e->error_code;
    return 0;
}

// The window named by `window`'s _NET_SUPPORTING_WM_CHECK, or None. A window that is gone is
// None too: the request's error is caught here instead of ending the program.
::Window supporting_window(Display* dpy, ::Window window, Atom check) {
    XSync(dpy, False);
    g_x_error = 0;
    XErrorHandler previous = XSetErrorHandler(note_x_error);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(dpy, window, check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    ::Window named = None;
    if (status == Success && g_x_error == 0 && type == XA_WINDOW && format == 32 && count == 1) {
        named = static_cast<::Window>(reinterpret_cast<unsigned long*>(data)[0]);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return named;
}

} // namespace
#endif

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
    // The root names the manager's check window, and that window names itself: a manager that
    // was killed leaves the root's property behind, naming a window that is gone.
    const ::Window named = supporting_window(dpy, DefaultRootWindow(dpy), check);
    return named != None && supporting_window(dpy, named, check) == named;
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

namespace {

// The window's place on the screen as the server has it.
void place_of(SDL_Window* window, SDL_Rect& r) {
#ifdef MASKPAINT_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        Display* dpy = info.info.x11.display;
        ::Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (XGetGeometry(dpy, info.info.x11.window, &root, &x, &y, &w, &h, &border, &depth) != 0 &&
            XTranslateCoordinates(dpy, info.info.x11.window, root, 0, 0, &x, &y, &child) != 0) {
            r = SDL_Rect{x, y, static_cast<int>(w), static_cast<int>(h)};
            return;
        }
    }
#endif
    SDL_GetWindowPosition(window, &r.x, &r.y);
    SDL_GetWindowSize(window, &r.w, &r.h);
}

// Puts the window there. On X the request goes to the server as it is: SDL would move the
// window by the frame a manager once drew around it, though no manager runs any more.
void place_at(SDL_Window* window, const SDL_Rect& r) {
#ifdef MASKPAINT_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        XMoveResizeWindow(info.info.x11.display, info.info.x11.window, r.x, r.y,
                          static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
        // SDL told of the size at once (its own request for it changes nothing more): until the
        // server's notice arrives, SDL would otherwise put its old size back at its next change
        // of the window, and the pointer would be mapped for it.
        SDL_SetWindowSize(window, r.w, r.h);
        return;
    }
#endif
    SDL_SetWindowPosition(window, r.x, r.y);
    SDL_SetWindowSize(window, r.w, r.h);
}

} // namespace

void WindowFullscreen::set(SDL_Window* window, bool on) {
    if (on == on_) {
        return;
    }
    if (on) {
        by_hand_ = !has_window_manager(window);
        if (!by_hand_) {
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            place_of(window, windowed_);
            SDL_Rect screen = windowed_;
            const int display = SDL_GetWindowDisplayIndex(window);
            SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen);
            SDL_SetWindowBordered(window, SDL_FALSE);
            place_at(window, screen);
            SDL_RaiseWindow(window);
        }
    } else if (!by_hand_) {
        SDL_SetWindowFullscreen(window, 0);
    } else {
        place_at(window, windowed_);
        SDL_SetWindowBordered(window, SDL_TRUE);
    }
    on_ = on;
}

} // namespace host
