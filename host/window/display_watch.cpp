#include "host/window/display_watch.h"

#include <cstdio>
#include <unistd.h>

#ifdef MASKPAINT_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#endif

namespace host {
namespace {

void (*g_last_step)(void*) = nullptr;
void* g_context = nullptr;
int g_status = 1;
unsigned long g_window = 0;

#ifdef MASKPAINT_HAVE_X11
XErrorHandler g_previous_error = nullptr;

// SDL wakes its own wait for events by sending an event to the window over a second connection.
// The server takes requests of two connections in no fixed order, so at the end of a run that
// event may reach it after the window's destruction on the first; the error comes back when SDL
// closes the second connection, and Xlib's default handler would end the process with status 1
// instead of the program's. An event sent to a window that is gone was for nobody: it is
// dropped. Every other error goes where it would have gone (SDL's handler while SDL runs, which
// hands it on here, then Xlib's).
// Runs within the Xlib call that found the display or the window gone, on the window's own
// thread, so the last step may do what any code there may (it must not talk to the display
// again). Never returns.
[[noreturn]] void end_as_lost(const char* what) {
    static bool once = false;
    if (!once) {
        once = true;
        std::fprintf(stderr, "maskpaint: %s\n", what);
        if (g_last_step != nullptr) {
            g_last_step(g_context);
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(g_status);
}

extern "C" int on_protocol_error(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) {
        return 0;
    }
    if (g_window != 0 && error->resourceid == g_window &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        end_as_lost("the window was destroyed by another client: the display is lost to it");
    }
    return g_previous_error != nullptr ? g_previous_error(display, error) : 0;
}

// Xlib's handler must not return: Xlib would exit(1) behind it.
extern "C" int on_display_lost(Display* /*display*/) {
    end_as_lost("the connection to the display was lost");
}
#endif

} // namespace

void watch_display_connection(void (*last_step)(void* context), void* context, int status) {
    g_last_step = last_step;
    g_context = context;
    g_status = status;
#ifdef MASKPAINT_HAVE_X11
    XSetIOErrorHandler(on_display_lost);
#endif
}

void watch_window(unsigned long window) {
    g_window = window;
}

void drop_events_to_gone_windows() {
#ifdef MASKPAINT_HAVE_X11
    // Before SDL starts: SDL keeps the handler it finds and hands errors on to it; one set
    // after SDL started is no longer in place when the late error is read, as SDL ends.
    const XErrorHandler previous = XSetErrorHandler(on_protocol_error);
    if (previous != on_protocol_error) {
        g_previous_error = previous;
    }
#endif
}

} // namespace host
