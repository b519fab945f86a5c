// The stop signals and the wait a host sleeps in: a wait without a limit still ends for a stop
// signal, whether it comes during the wait or just before it.
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "host/core/session/signals.h"

namespace {

using host::WaitEnd;

// One process, one signal: the handler takes the first of its kind only, so the cases run in
// order in one test.
TEST(StopSignals, a_wait_ends_for_input_for_its_time_or_for_a_stop_signal_before_or_during_it) {
    host::install_stop_signals();
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe_ends), 0);
    EXPECT_EQ(host::wait_readable(pipe_ends[0], 0), WaitEnd::nothing);
    EXPECT_EQ(host::wait_readable(pipe_ends[0], 5), WaitEnd::nothing);
    ASSERT_EQ(::write(pipe_ends[1], "x", 1), 1);
    EXPECT_EQ(host::wait_readable(pipe_ends[0], -1), WaitEnd::readable);
    char byte = 0;
    ASSERT_EQ(::read(pipe_ends[0], &byte, 1), 1);

    // SIGTERM sent to this thread while it waits, or just before: either way the wait ends.
    // The waits have a limit, so that one that missed the signal fails instead of hanging.
    EXPECT_EQ(host::stop_signal(), 0);
    const pthread_t waiter = ::pthread_self();
    std::thread sender([waiter] { ::pthread_kill(waiter, SIGTERM); });
    const WaitEnd during = host::wait_readable(pipe_ends[0], 20000);
    sender.join();
    EXPECT_EQ(during, WaitEnd::stop);
    EXPECT_EQ(host::stop_signal(), SIGTERM);
    // Noted already: the next wait does not begin.
    EXPECT_EQ(host::wait_readable(pipe_ends[0], 20000), WaitEnd::stop);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

} // namespace
