// Running a program: termination, power-off from a host hook, the current machine.
#include <gtest/gtest.h>

#include <memory>

#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/services.h"
#include "tests/support/support.h"

namespace {

pc98::Machine* g_seen = nullptr;
uint16_t g_ss = 0, g_sp = 0;

void exits_with_seven() {
    g_seen = &pc98::current_machine();
    g_ss = pc98::cpu_ss();
    g_sp = pc98::cpu_sp();
    pc98::int21_terminate(7);
}

void returns_normally() {}

void spins_on_mouse_status() {
    for (;;) {
        pc98::int33_status();
    }
}

void leaves_a_file_open() {
    pc98::int21_create("OPEN.TXT", 0);
    pc98::int21_terminate(0);
}

struct PowerOffAfter : pc98::HostHooks {
    int left = 3;
    void idle(pc98::IdleKind) override {
        if (--left == 0) {
            pc98::power_off();
        }
    }
};

TEST(Loader, terminate_returns_exit_code_with_the_machine_current_and_stack_from_dos) {
    auto m = std::make_unique<pc98::Machine>();
    EXPECT_FALSE(pc98::has_current_machine());
    const pc98::RunResult r = pc98::run_program(*m, exits_with_seven);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(g_seen, m.get());
    EXPECT_EQ(g_ss, m->dos.program_ss());
    EXPECT_EQ(g_sp, m->dos.program_sp());
    EXPECT_FALSE(pc98::has_current_machine());
}

TEST(Loader, power_off_from_a_hook_ends_the_run_as_not_terminated) {
    auto m = std::make_unique<pc98::Machine>();
    PowerOffAfter hook;
    m->hooks = &hook;
    const pc98::RunResult r = pc98::run_program(*m, spins_on_mouse_status);
    EXPECT_FALSE(r.terminated);
    EXPECT_EQ(m->counters.passes, 3u);
}

TEST(Loader, a_program_that_returns_ends_with_code_zero) {
    auto m = std::make_unique<pc98::Machine>();
    const pc98::RunResult r = pc98::run_program(*m, returns_normally);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Loader, previous_current_machine_comes_back_after_a_nested_run) {
    auto outer = std::make_unique<pc98::Machine>();
    auto inner = std::make_unique<pc98::Machine>();
    pc98::MachineScope scope(*outer);
    pc98::run_program(*inner, exits_with_seven);
    EXPECT_EQ(g_seen, inner.get());
    EXPECT_EQ(&pc98::current_machine(), outer.get());
}

TEST(Loader, files_left_open_are_closed_when_the_program_ends) {
    testsupport::TempDir dir("loader");
    pc98::MachineConfig config;
    config.dir = dir.path().string();
    auto m = std::make_unique<pc98::Machine>(config);
    pc98::run_program(*m, leaves_a_file_open);
    EXPECT_EQ(m->drive.open_files(), 0);
}

TEST(Loader, the_same_machine_runs_a_program_twice) {
    auto m = std::make_unique<pc98::Machine>();
    EXPECT_EQ(pc98::run_program(*m, exits_with_seven).exit_code, 7);
    EXPECT_EQ(pc98::run_program(*m, exits_with_seven).exit_code, 7);
}

} // namespace
