// The window's connection to its display, watched: when the X server goes away or drops the
// connection (the server stopped, `xdotool windowkill`, a lost network display), Xlib calls its
// I/O error handler and, were the handler to return, ends the process with exit(1) in the middle
// of whatever it was doing. The window hands it a last step instead: the saved state is written
// from the machine as it stands (the window only talks to the display at the machine's idle
// points, where expanded memory is at rest), and the process ends with the status of a hangup,
// which a lost display is to a window.
#pragma once

namespace host {

// Installs the handler (when the window runs on X; elsewhere it does nothing). `last_step` runs
// once, with `context`, before the process ends with `status`; it may be set again later, as
// more of what it needs comes into being.
void watch_display_connection(void (*last_step)(void* context), void* context, int status);

// The window itself destroyed by another client (`xdotool windowclose`, a session manager): the
// next request on it (SDL's input extension selects events on it) fails with BadWindow, which
// Xlib's default handler answers with exit(1). An error naming `window` (an X window id; 0 to
// stop watching, as the window does before it destroys the window itself) is taken as the loss
// of the display: the last step, then the status.
void watch_window(unsigned long window);

// SDL wakes its own wait for events with an event sent to the window over a second connection to
// the server, which may take it only after the window is gone, at the end of a run; Xlib's
// default handler would then end the process with status 1 instead of the program's. This drops
// that error (an event sent to a window that no longer exists) and leaves every other as it was.
// Called before SDL starts.
void drop_events_to_gone_windows();

} // namespace host
