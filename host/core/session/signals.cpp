#include "host/core/session/signals.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>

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

WaitEnd wait_readable(int fd, int timeout_ms) {
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int s : kStopSignals) {
        sigaddset(&stops, s);
    }
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    WaitEnd end = WaitEnd::stop;
    if (g_stop_signal == 0) {
        pollfd readable{fd, POLLIN, 0};
        timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
        const int n = ::ppoll(&readable, 1, timeout_ms < 0 ? nullptr : &limit, &before);
        end = n > 0                                  ? WaitEnd::readable
              : n == 0                               ? WaitEnd::nothing
              : errno == EINTR && g_stop_signal != 0 ? WaitEnd::stop
                                                     : WaitEnd::nothing;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return end;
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
