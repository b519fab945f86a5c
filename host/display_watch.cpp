#include "host/display_watch.h"

#include <cstdio>
#include <unistd.h>

#ifdef MASKPAINT_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace host {
namespace {

void (*g_last_step)(void*) = nullptr;
void* g_context = nullptr;
int g_status = 1;

#ifdef MASKPAINT_HAVE_X11
// Xlib's handler must not return: Xlib would exit(1) behind it. It runs within the Xlib call
// that found the connection gone, on the window's own thread, so the last step may do what any
// code there may (it must not talk to the display again).
extern "C" int on_display_lost(Display* /*display*/) {
    static bool once = false;
    if (!once) {
        once = true;
        std::fprintf(stderr, "maskpaint: the connection to the display was lost\n");
        if (g_last_step != nullptr) {
            g_last_step(g_context);
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(g_status);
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

} // namespace host
