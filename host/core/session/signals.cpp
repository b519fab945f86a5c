#include "host/core/session/signals.h"

#include <csignal>

namespace host {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void note_stop_signal(int signal) {
    g_stop_signal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) {
        sigaddset(&action.sa_mask, s); // one handler at a time
    }
    // No SA_RESTART: a blocking read ends with EINTR so that its caller can look at the note.
    // SA_RESETHAND: the next signal of the kind takes its default course.
    action.sa_flags = SA_RESETHAND;
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int s : kStopSignals) {
        sigaction(s, &action, nullptr);
        sigaddset(&unblock, s);
    }
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

int stop_signal() {
    return g_stop_signal;
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace host
