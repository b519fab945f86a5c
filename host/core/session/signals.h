// The signals that ask a host to stop: SIGINT (Ctrl+C), SIGTERM and SIGHUP. Their handlers only
// note which one came; the host looks at the note at its next idle point and switches the
// machine off from there, so the program is never cut off inside a service call and the saved
// state is written from a machine at rest. A second signal of the same kind, while the first is
// still being worked off, ends the process at once as the signal's default would.
#pragma once

namespace host {

// Installs the handlers and unblocks the three signals (a parent may have left them blocked).
// Reads that a signal interrupts come back with EINTR rather than being restarted, so a host
// blocked on its input still notices.
void install_stop_signals();

// The signal that asked to stop (SIGINT, SIGTERM or SIGHUP), or 0 while none has come.
int stop_signal();

// Waits until fd can be read, a stop signal comes, or timeout_ms have passed (negative: no
// limit). A stop signal noted just before the wait ends it as one that comes during it does:
// the signals are held back from the look at the note until the wait begins, and the wait
// lets them in as it starts (ppoll). So a host may wait without a limit and still stop.
// `nothing`: the time is up, or another signal ended the wait early.
enum class WaitEnd { readable, stop, nothing };
WaitEnd wait_readable(int fd, int timeout_ms);

// "SIGTERM" and so on, for messages.
const char* signal_name(int signal);

} // namespace host
