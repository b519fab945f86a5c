// Runs of the real runner that end other than by a quit, or are given input meant to hang it or
// eat its memory: a stop signal at any moment still writes the state whole; a state file that
// cannot be this machine's (too large, sparse, a FIFO, a device) is kept aside at once without
// being read; endless or NUL-carrying scripts are script errors; every failure to start is 69
// before anything runs; vel killed before any one of its system calls while it writes leaves the
// old output or the whole new one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/core/storage/files.h"
#include "host/core/storage/picture_files.h"
#include "host/core/storage/state.h"
#include "machine/machine.h"
#include "tests/support/support.h"

#if defined(__SANITIZE_ADDRESS__)
#define MASKPAINT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MASKPAINT_TEST_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the runner as a child process, with what the plain helper cannot give: the stop
// signals blocked from the start (so a signal sent "before main" waits for the runner's own
// handlers instead of killing it), an address-space limit, a step in the child before exec, the
// raw wait status and the child's peak memory.
struct Child {
    std::string binary = testsupport::headless_binary();
    std::vector<std::string> args;
    std::vector<std::string> env; // added to the environment
    fs::path cwd;
    fs::path input = "/dev/null"; // standard input
    bool block_stop_signals = false;
    bool trace = false;             // traced from its exec on: kill_before_call
    rlim_t address_space = 0;       // 0: no limit
    std::function<bool()> in_child; // false: the child gives up with status 200

    pid_t pid = -1;
    int status = 0;
    long max_rss_kib = 0;
    std::string out, err;

    bool start() {
        const fs::path out_file = cwd / ".run-out", err_file = cwd / ".run-err";
        std::vector<std::string> argv_s = {binary};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        // Blocked before the fork, so that the child never has a moment without the block.
        sigset_t stop_signals, before;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGINT);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGHUP);
        sigprocmask(SIG_BLOCK, block_stop_signals ? &stop_signals : nullptr, &before);
        pid = ::fork();
        if (pid != 0) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            return pid > 0;
        }
        {
            if (in_child && !in_child()) {
                ::_exit(200);
            }
            const int in = ::open(input.c_str(), O_RDONLY);
            const int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0 || ::chdir(cwd.c_str()) != 0) {
                ::_exit(201);
            }
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            if (address_space != 0) {
                const rlimit limit{address_space, address_space};
                setrlimit(RLIMIT_AS, &limit);
            }
            for (const std::string& kv : env) {
                ::putenv(const_cast<char*>(kv.c_str()));
            }
            if (trace && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
                ::_exit(202);
            }
            std::vector<char*> argv;
            for (auto& a : argv_s) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }

    // Waits for the end, at most `limit` (then kills it: a hang); true when it ended by itself.
    bool wait(std::chrono::milliseconds limit = 20000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        rusage usage{};
        bool ended = false;
        while (!ended) {
            ended = ::wait4(pid, &status, WNOHANG, &usage) == pid;
            if (!ended && std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::wait4(pid, &status, 0, &usage);
                break;
            }
            if (!ended) {
                std::this_thread::sleep_for(2ms);
            }
        }
        max_rss_kib = usage.ru_maxrss;
        collect();
        return ended;
    }

    // A child started with trace stops at its exec. This runs it on to the n-th system call it
    // makes from its first call numbered `from` (n = 0: that call) and kills it there, before
    // the call is made: the files it works on are then as the calls before left them. Only
    // calls before it closes the descriptor that first call was given (a lock's, say) count:
    // a child that gets there first, or ends, is let go to its end. True when it was killed.
    bool kill_before_call(long from, int n) {
        if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
            collect();
            return false;
        }
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        int counted = -1; // calls from the first `from`, once it came
        uint64_t fd = 0;  // its descriptor
        int deliver = 0;  // a signal the child was stopped for, passed on
        while (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) == 0 &&
               ::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
            deliver = 0;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                deliver = WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info call{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0 ||
                call.op != PTRACE_SYSCALL_INFO_ENTRY) {
                continue;
            }
            const auto nr = static_cast<long>(call.entry.nr);
            if (counted < 0 && nr == from) {
                counted = 0;
                fd = call.entry.args[0];
            } else if (counted >= 0 && nr == SYS_close && call.entry.args[0] == fd) {
                ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
                wait();
                return false;
            }
            if (counted >= 0 && counted++ == n) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                collect();
                return true;
            }
        }
        collect();
        return false;
    }

    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

  private:
    void collect() {
        out = testsupport::read_text(cwd / ".run-out");
        err = testsupport::read_text(cwd / ".run-err");
        pid = -1;
    }
};

// A state file as the runner reads it: whole, and one this machine takes.
void expect_whole_state(const fs::path& file) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    host::SavedState state;
    std::string error;
    ASSERT_TRUE(host::parse_state(testsupport::read_bytes(file), state, error)) << error;
    pc98::Machine machine;
    EXPECT_TRUE(machine.ems.load_state(state.ems, error)) << error;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class AbnormalEnds : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dos());
        testsupport::write_image_file(dos(), testsupport::Picture{});
    }
    fs::path dos() const { return tmp.path() / "dos"; }
    fs::path state() const { return tmp.path() / "state"; }

    Child runner(std::vector<std::string> args) const {
        Child r;
        r.args = {"--dir", dos().string()};
        r.args.insert(r.args.end(), args.begin(), args.end());
        r.cwd = tmp.path();
        return r;
    }

    testsupport::TempDir tmp{"abnormal"};
};

TEST_F(AbnormalEnds, a_stop_signal_at_any_moment_switches_off_and_writes_the_state_whole) {
    // Snapshots, then a long stretch of passes, then more snapshots: a signal finds the run
    // starting, in a snapshot, between passes or saving the state at the end.
    testsupport::write_text(tmp.path() / "session.txt",
                            "run\nkey 9a\nrun\nrun 100000\nkey 9a\nrun\nrun 100000\nkey 9a\n"
                            "run\n");
    Child probe = runner({"--script", "session.txt"});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe.start());
    ASSERT_TRUE(probe.wait());
    ASSERT_EQ(probe.exit_code(), 64) << probe.err;
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);

    std::mt19937 rng(20261222);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int stopped = 0;
    for (int trial = 0; trial < 15; ++trial) {
        const int sig = signals[trial % 3];
        // The first signal goes at once, before the runner has even reached main; the others
        // anywhere in the run or just after it.
        const auto delay =
            std::chrono::microseconds(trial == 0 ? 0 : rng() % (length.count() * 5 / 4 + 1));
        SCOPED_TRACE("trial " + std::to_string(trial) + ": signal " + std::to_string(sig) +
                     " after " + std::to_string(delay.count()) + " us");
        fs::remove_all(state());
        Child r = runner({"--script", "session.txt", "--state", state().string()});
        r.block_stop_signals = true;
        ASSERT_TRUE(r.start());
        std::this_thread::sleep_for(delay);
        ::kill(r.pid, sig);
        ASSERT_TRUE(r.wait()) << "hung after the signal";
        ASSERT_TRUE(WIFEXITED(r.status)) << "killed, not stopped: " << r.status;
        if (r.exit_code() == 128 + sig) {
            ++stopped;
            EXPECT_NE(r.err.find("stopped by SIG"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.exit_code(), 64) << "the run ended before the signal: " << r.err;
        }
        expect_whole_state(state() / "state.bin");
        EXPECT_EQ(names_in(state()), (std::vector<std::string>{"state.bin", "state.lock"}));
    }
    EXPECT_GE(stopped, 1) << "the signal sent at once stopped the run";
}

TEST_F(AbnormalEnds, a_state_file_that_cannot_be_this_machines_is_kept_aside_unread) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reported;
        fs::file_type kept_type;
    } cases[] = {
        {"100 GiB sparse",
         [](const fs::path& p) {
             testsupport::write_text(p, "MPSTATE");
             fs::resize_file(p, uintmax_t{100} << 30);
         },
         "more than the", fs::file_type::regular},
        {"sparse, just within the largest state but all zero",
         [](const fs::path& p) {
             testsupport::write_text(p, "");
             pc98::Machine m;
             fs::resize_file(p, host::StateStore::largest_state(m));
         },
         "not a maskpaint state file", fs::file_type::regular},
        {"a header giving another size",
         [](const fs::path& p) {
             std::vector<uint8_t> bytes = host::serialise_state(host::SavedState{});
             bytes.resize(bytes.size() + 1000, 0);
             testsupport::write_bytes(p, bytes);
         },
         "not what its header gives", fs::file_type::regular},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO",
         fs::file_type::fifo},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is a device", fs::file_type::symlink},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "is a directory",
         fs::file_type::directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state());
        fs::create_directory(state());
        c.make(state() / "state.bin");
        Child r = runner({"--script", "-", "--state", state().string()});
        testsupport::write_text(tmp.path() / "script.txt", "run\n");
        r.input = tmp.path() / "script.txt";
#ifndef MASKPAINT_TEST_ASAN
        // Far below the sizes above: reading any of them whole cannot fit. (The sanitizer's
        // shadow memory needs more address space than any limit would leave.)
        r.address_space = rlim_t{1} << 30;
#endif
        ASSERT_TRUE(r.start());
        ASSERT_TRUE(r.wait(20000ms)) << "hung";
        EXPECT_EQ(r.exit_code(), 64) << r.err;
        EXPECT_NE(r.err.find(c.reported), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("starting fresh"), std::string::npos) << r.err;
        EXPECT_LT(r.max_rss_kib, 200 * 1024) << "nothing of the size was allocated";
        int kept = 0;
        for (const auto& e : fs::directory_iterator(state())) {
            if (e.path().filename().string().rfind("state.bin.damaged-", 0) == 0) {
                ++kept;
                EXPECT_EQ(fs::symlink_status(e.path()).type(), c.kept_type);
            }
        }
        EXPECT_EQ(kept, 1);
        expect_whole_state(state() / "state.bin");
    }
}

TEST_F(AbnormalEnds, endless_long_and_nul_carrying_scripts_are_script_errors) {
    testsupport::write_text(tmp.path() / "long.txt", "run\n" + std::string(20000, 'a') + "\n");
    testsupport::write_text(tmp.path() / "endless.txt", std::string(8u << 20, 'r'));
    testsupport::write_text(tmp.path() / "nul.txt", std::string("run\nshot xyz\0.png\n", 18));
    testsupport::write_text(tmp.path() / "longest.txt",
                            "run\nrun # " + std::string(8192 - 6, 'a') + "\n");
    struct Case {
        const char* script;
        int code;
        const char* reported; // the whole error line after the program name
    } cases[] = {
        {"/dev/zero", 65, "/dev/zero:1: a NUL byte at column 1"},
        {"nul.txt", 65, "nul.txt:2: a NUL byte at column 9"},
        {"long.txt", 65, "long.txt:2: the line is longer than 8192 bytes"},
        {"endless.txt", 65, "endless.txt:1: the line is longer than 8192 bytes"},
        // The longest line a script may have is taken.
        {"longest.txt", 64, "the script ended while the program was still running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Child r = runner({"--script", c.script, "--state", state().string()});
#ifndef MASKPAINT_TEST_ASAN
        r.address_space = rlim_t{1} << 30;
#endif
        ASSERT_TRUE(r.start());
        ASSERT_TRUE(r.wait()) << "hung";
        EXPECT_EQ(r.exit_code(), c.code) << r.err;
        EXPECT_NE(r.err.find(std::string("maskpaint-headless: ") + c.reported + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_LT(r.max_rss_kib, 200 * 1024);
        expect_whole_state(state() / "state.bin");
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "xyz")) << "no file by the name cut at the NUL";
}

// Runs `args` after `prepare`; the run must refuse to start: 69, one line, nothing run.
void expect_cannot_start(Child r, const std::string& reason) {
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.wait());
    EXPECT_EQ(r.exit_code(), 69) << r.err;
    EXPECT_EQ(r.err.rfind("maskpaint-headless: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << "the program never started";
}

TEST_F(AbnormalEnds, every_failure_to_start_is_69_before_anything_runs) {
    testsupport::write_text(tmp.path() / "plain", "x");
    testsupport::write_text(tmp.path() / "shot.txt", "run\nshot s.png\n");
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--ems", "5"}, "bad value '5' for --ems"},
        {{"--dir", "/no/such/dir"}, "--dir /no/such/dir: no such directory"},
        {{"--dir", (tmp.path() / "plain").string()}, "plain: not a directory"},
        {{"--script", "/no/such/script"}, "cannot open the script /no/such/script"},
        {{"--script", tmp.path().string()}, "it is a directory"},
        {{"--state", (tmp.path() / "plain" / "s").string()}, "state directory"},
        {{"--free-paragraphs", "4294967295"},
         "a 640 KiB machine leaves at most 35986 free paragraphs"},
        {{"--free-paragraphs", "36053", "--no-resident-palette"}, "at most 36052"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Child r = runner(c.args);
        expect_cannot_start(r, c.reason);
    }

    // The state directory in use by another run.
    fs::create_directory(state());
    const int lock = ::open((state() / "state.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    expect_cannot_start(runner({"--state", state().string()}), "in use by another maskpaint");
    ::close(lock);

    // No text font for the shot the script asks for: found at that line, and the run stops
    // there with the same status (the state still written).
    Child no_font = runner({"--script", "shot.txt", "--state", state().string()});
    no_font.env = {"MASKPAINT_FONT=/no/such/font.ttf"};
    ASSERT_TRUE(no_font.start());
    ASSERT_TRUE(no_font.wait());
    EXPECT_EQ(no_font.exit_code(), 69) << no_font.err;
    EXPECT_NE(no_font.err.find("script line 2: shot:"), std::string::npos) << no_font.err;
    expect_whole_state(state() / "state.bin");
}

// A read-only directory: as an ordinary user its mode says so; root passes every mode check,
// so for root the directory is mounted read-only in a mount namespace of the child's own.
bool make_read_only_in_child(const fs::path& dir) {
    if (::geteuid() != 0) {
        return true; // the mode was set before
    }
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Runs r to its end with dir read-only to it, and gives dir its mode back; false when root may
// not make the read-only mount here, for the caller to skip.
bool run_with_read_only(Child& r, const fs::path& dir) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    r.in_child = [dir] { return make_read_only_in_child(dir); };
    const bool ended = r.start() && r.wait();
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_TRUE(ended);
    return !(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 200);
}

TEST_F(AbnormalEnds, a_read_only_state_directory_whose_lock_exists_is_refused_at_start) {
    Child first = runner({"--state", state().string()});
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.wait());
    ASSERT_EQ(first.exit_code(), 64) << first.err;
    ASSERT_TRUE(fs::exists(state() / "state.lock"));
    const std::vector<uint8_t> before = testsupport::read_bytes(state() / "state.bin");

    Child r = runner({"--state", state().string()});
    if (!run_with_read_only(r, state())) {
        GTEST_SKIP() << "running as root without the right to make a read-only mount";
    }
    EXPECT_EQ(r.exit_code(), 69) << r.err;
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << "refused before the program started";
    EXPECT_EQ(testsupport::read_bytes(state() / "state.bin"), before);
}

// A save cut short left the whole picture only under IMAGE.VE$, in a directory the user cannot
// write: the start cannot rename it into place. The program names the copy and the refusal
// before it gives up, and the copy stays as it is.
TEST_F(AbnormalEnds, a_whole_copy_in_a_read_only_directory_is_named_and_left_as_it_is) {
    const std::vector<uint8_t> picture = testsupport::read_bytes(dos() / "IMAGE.VEL");
    fs::rename(dos() / "IMAGE.VEL", dos() / "IMAGE.VE$");
    Child r = runner({});
    if (!run_with_read_only(r, dos())) {
        GTEST_SKIP() << "running as root without the right to make a read-only mount";
    }
    EXPECT_EQ(r.exit_code(), 15) << r.err;
    EXPECT_NE(r.out.find("Image of an interrupted save in IMAGE.VE$, complete\r\n"
                         "Cannot rename it to IMAGE.VEL: DOS error 05h (access denied); left as "
                         "it is\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Failed to load image"), std::string::npos) << r.out;
    EXPECT_EQ(names_in(dos()), std::vector<std::string>{"IMAGE.VE$"});
    EXPECT_EQ(testsupport::read_bytes(dos() / "IMAGE.VE$"), picture);
}

TEST_F(AbnormalEnds, vel_killed_while_writing_leaves_no_temporary_file) {
    // The output is written into an unnamed file and linked in whole, so a kill at any moment
    // leaves either no output or the whole of it, and nothing else. vel export is killed before
    // each system call it makes while it holds the directory's lock, one run for each, so that
    // every state the output's directory passes through is seen: a BMP into a directory without
    // it, and a PNG over an older one, which the new file replaces by a rename from a name of its
    // writer's own (a kill between the two leaves that name, which the next writer removes once
    // it is a minute old). vel's TMPDIR, where it once kept the editor's files, stays empty.
    const fs::path out = tmp.path() / "out", vel_tmp = tmp.path() / "tmp";
    fs::create_directory(vel_tmp);
    const auto export_vel = [&](const fs::path& target, bool trace) {
        Child vel;
        vel.binary = std::string(MASKPAINT_BIN_DIR) + "/vel";
        vel.args = {"export", (dos() / "IMAGE.VEL").string(), target.string()};
        vel.cwd = tmp.path();
        // LeakSanitizer stops the process with ptrace at its end, which a traced one refuses.
        vel.env = {"TMPDIR=" + vel_tmp.string(), "ASAN_OPTIONS=detect_leaks=0"};
        vel.trace = trace;
        return vel;
    };
    for (const bool replacing : {false, true}) {
        const fs::path target = out / (replacing ? "a.png" : "a.bmp");
        SCOPED_TRACE(replacing ? "a PNG over an older one" : "a new BMP");
        fs::remove_all(out);
        fs::create_directory(out);
        Child whole_run = export_vel(target, false);
        ASSERT_TRUE(whole_run.start());
        ASSERT_TRUE(whole_run.wait());
        ASSERT_EQ(whole_run.exit_code(), 0) << whole_run.err;
        const std::vector<uint8_t> whole = testsupport::read_bytes(target);
        const std::vector<uint8_t> older = {'o', 'l', 'd'};

        bool ended = false, own_name_left = false;
        for (int call = 0; !ended && call < 2000; ++call) {
            SCOPED_TRACE("killed before call " + std::to_string(call) + " under the lock");
            fs::remove_all(out);
            fs::create_directory(out);
            if (replacing) {
                testsupport::write_bytes(target, older);
            }
            Child vel = export_vel(target, true);
            ASSERT_TRUE(vel.start());
            const std::string own = ".tmp-" + std::to_string(vel.pid) + "-";
            ended = !vel.kill_before_call(SYS_flock, call);
            if (ended) {
                ASSERT_EQ(vel.exit_code(), 0) << vel.err;
            }
            for (const std::string& name : names_in(out)) {
                if (replacing && !ended && name.rfind(own, 0) == 0) {
                    own_name_left = true;
                    EXPECT_EQ(testsupport::read_bytes(out / name), whole) << name;
                    continue;
                }
                EXPECT_EQ(name, target.filename().string());
            }
            EXPECT_TRUE(fs::is_empty(vel_tmp)) << names_in(vel_tmp)[0];
            if (fs::exists(target)) {
                const std::vector<uint8_t> now = testsupport::read_bytes(target);
                EXPECT_TRUE(now == whole || (replacing && now == older && !ended))
                    << now.size() << " bytes";
            } else {
                EXPECT_FALSE(replacing || ended) << "no output";
            }
        }
        EXPECT_TRUE(ended) << "vel never ended";
        EXPECT_EQ(own_name_left, replacing) << "a kill between the link and the rename";
    }
}

TEST_F(AbnormalEnds, a_named_temporary_file_left_by_a_writer_that_is_gone_is_removed) {
    // A writer on a file system without unnamed files names its temporary file after itself;
    // one whose writer no longer runs, untouched for a minute, is removed by the next writer.
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const fs::path dir = tmp.path() / "pictures";
    fs::create_directory(dir);
    const std::string stale = ".tmp-" + std::to_string(gone) + "-a1B2c3";
    const std::string fresh = ".tmp-" + std::to_string(gone) + "-d4E5f6";
    const std::string running = ".tmp-" + std::to_string(::getpid()) + "-g7H8i9";
    const std::string someone_elses = ".tmp-notes";
    for (const std::string& name : {stale, fresh, running, someone_elses}) {
        testsupport::write_text(dir / name, "half a picture");
    }
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& name : {stale, running, someone_elses}) {
        fs::last_write_time(dir / name, an_hour_ago);
    }
    std::string error;
    ASSERT_TRUE(host::write_file_atomically((dir / "new.bin").string(), "x", 1, error)) << error;
    std::vector<std::string> kept = {fresh, running, someone_elses, "new.bin"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir), kept);
}

} // namespace
