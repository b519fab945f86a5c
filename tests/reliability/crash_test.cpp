// Crash safety of saves: the runner is killed with SIGKILL at seeded random moments of a session
// that saves again and again, and IMAGE.VEL must always be one of the files the session could
// have written (or the one it started from), whole: never a mixture, never cut short. A kill in
// the middle of a save may leave its copies behind, and between its renames IMAGE.VEL itself
// may be missing: the next start takes the complete copy as IMAGE.VEL, and a later save
// replaces the stale ones.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/bytes.h"
#include "tests/support/support.h"
#include "tools/soak/driver.h"

namespace {

using soak::Bytes;
namespace fs = std::filesystem;

constexpr int kSaves = 12;
constexpr int kKilledRuns = 50;

// A session of `saves` strokes, each followed by a save, then a quit.
std::string session_script(int saves) {
    std::string s = "run\n";
    for (int k = 0; k < saves; ++k) {
        s += "key 62\n";
        s += "drag " + std::to_string(330 + 40 * k) + " 220 " + std::to_string(950 - 40 * k) +
             " 600\n";
        s += "key 6B\nrun\n";
    }
    s += "key 10 71\nkey 15 79\nrun\n";
    return s;
}

// Starts the runner in the background, its output thrown away.
pid_t start_runner(const fs::path& dir, const fs::path& script) {
    const std::string binary = testsupport::headless_binary();
    const std::string dir_arg = dir.string();
    const std::string script_arg = script.string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(binary.c_str(), binary.c_str(), "--dir", dir_arg.c_str(), "--script",
              script_arg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class CrashSafety : public ::testing::Test {
  protected:
    void reset_dir() {
        fs::remove_all(dos);
        fs::create_directories(dos);
        soak::write_file(dos / "IMAGE.VEL", original);
    }
    int run_to_end(const std::string& script_text) {
        soak::write_file(work / "script.txt", Bytes(script_text.begin(), script_text.end()));
        return wait_for(start_runner(dos, work / "script.txt"));
    }

    testsupport::TempDir work{"crash"};
    const fs::path dos = work / "dos";
    const Bytes original = soak::sample_image(41);
};

} // namespace

TEST_F(CrashSafety, a_kill_at_any_moment_leaves_the_old_or_a_new_image_whole) {
    // Every file the session can leave: the start, and the document after each save.
    std::vector<Bytes> versions{original};
    for (int k = 1; k <= kSaves; ++k) {
        reset_dir();
        ASSERT_EQ(run_to_end(session_script(k)), 0);
        versions.push_back(soak::read_file(dos / "IMAGE.VEL"));
        ASSERT_EQ(soak::image_file_problem(versions.back()), "");
        ASSERT_NE(versions[versions.size() - 2], versions.back()) << "save " << k;
    }

    reset_dir();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run_to_end(session_script(kSaves)), 0);
    const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);
    ASSERT_SAME_BYTES(soak::read_file(dos / "IMAGE.VEL"), versions.back());

    soak::write_file(work / "script.txt", [] {
        const std::string s = session_script(kSaves);
        return Bytes(s.begin(), s.end());
    }());
    std::mt19937_64 random(8);
    int killed = 0, mid_save = 0, original_kept = 0, finished = 0;
    for (int run = 0; run < kKilledRuns; ++run) {
        reset_dir();
        // Up to nine tenths of a whole run, so that nearly every run is cut short.
        const auto delay =
            std::chrono::microseconds(random() % static_cast<uint64_t>(whole_run.count() * 9 / 10));
        const pid_t pid = start_runner(dos, work / "script.txt");
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        const int status = wait_for(pid);
        killed += status == 128 + SIGKILL;
        finished += status == 0;
        mid_save += fs::exists(dos / "IMAGE.VE$");
        for (const std::string& name : soak::directory_names(dos)) {
            EXPECT_TRUE(name == "IMAGE.VEL" || name == "IMAGE.VE$" || name == "IMAGE.VE~") << name;
        }

        // A fresh start, with nothing but a quit.
        ASSERT_EQ(run_to_end("run\nkey 10 71\nkey 15 79\nrun\n"), 0);
        const Bytes now = soak::read_file(dos / "IMAGE.VEL");
        SCOPED_TRACE("run " + std::to_string(run) + ", killed after " +
                     std::to_string(delay.count()) + " us");
        EXPECT_EQ(soak::image_file_problem(now), "");
        const auto which = std::find(versions.begin(), versions.end(), now);
        EXPECT_NE(which, versions.end()) << "IMAGE.VEL is none of the files the session writes";
        original_kept += which == versions.begin();
    }
    std::printf("%d runs: %d killed (%d in the middle of a save, %d before the first save "
                "was in place), %d finished; a whole run takes %lld us\n",
                kKilledRuns, killed, mid_save, original_kept, finished,
                static_cast<long long>(whole_run.count()));
    RecordProperty("killed", killed);
    RecordProperty("killed_mid_save", mid_save);

    // A run after a kill saves over whatever copies the kill left.
    soak::write_file(dos / "IMAGE.VEL", original);
    soak::write_file(dos / "IMAGE.VE$", Bytes(1000, 0xAA));
    soak::write_file(dos / "IMAGE.VE~", original);
    ASSERT_EQ(run_to_end(session_script(kSaves)), 0);
    EXPECT_SAME_BYTES(soak::read_file(dos / "IMAGE.VEL"), versions.back());
    EXPECT_EQ(soak::directory_names(dos), std::vector<std::string>{"IMAGE.VEL"});
}
