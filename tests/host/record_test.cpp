// The session recorder's file: written beside its target and put in place when the session is
// over, never through a link, refused at once where a recording cannot go, and a write error
// kept and told once.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/core/session/record.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_text;

class RecordFile : public ::testing::Test {
  protected:
    testsupport::TempDir tmp_{"record"};
};

TEST_F(RecordFile, is_written_beside_its_target_line_by_line_and_put_in_place_at_the_end) {
    const fs::path target = tmp_ / "session.txt";
    host::Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(target.string(), false, error)) << error;
    EXPECT_EQ(recorder.partial_path(), target.string() + ".partial");
    recorder.idle(true);
    recorder.key(0x1071);
    // A crash from here on keeps what was recorded: each line is in the file as it is written.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_NE(read_text(recorder.partial_path()).find("key 10 71\n"), std::string::npos);
    recorder.idle(false);
    recorder.idle(false);
    recorder.key(0x1579); // y at the prompt, and the program ends
    recorder.program_ended();
    ASSERT_TRUE(recorder.finish(error)) << error;
    EXPECT_FALSE(fs::exists(recorder.partial_path()));
    EXPECT_EQ(read_text(target), "# maskpaint session, replayed by maskpaint-headless --script\n"
                                 "rewind-on\nkey 10 71\nrun 1\nkey 15 79\nrun 1\n");
}

TEST_F(RecordFile, ends_with_the_passes_after_the_last_input) {
    // The last input at a main-loop pass: the passes made since, exactly.
    const fs::path target = tmp_ / "session.txt";
    host::Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.open(target.string(), false, error)) << error;
    recorder.idle(true);
    recorder.move(3, 4);
    recorder.idle(true);
    recorder.idle(true);
    recorder.program_ended();
    ASSERT_TRUE(recorder.finish(error)) << error;
    const std::string text = read_text(target);
    EXPECT_EQ(text.substr(text.find("move")), "move 3 4\nrun 2\n");
}

TEST_F(RecordFile, never_writes_through_a_link_and_refuses_what_is_no_file_at_once) {
    const fs::path outside = tmp_ / "outside.txt";
    testsupport::write_text(outside, "kept\n");
    fs::create_directory(tmp_ / "dir");
    ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(outside, tmp_ / "link");
    fs::create_symlink(tmp_ / "missing.txt", tmp_ / "dangling");
    struct Case {
        const char* name;
        fs::path target;
        bool force;
        const char* refusal; // part of the refusal, or null when the recording starts
    };
    const Case cases[] = {
        {.name = "a link", .target = tmp_ / "link", .force = false, .refusal = "exists"},
        {.name = "a dangling link",
         .target = tmp_ / "dangling",
         .force = false,
         .refusal = "exists"},
        {.name = "a link, forced", .target = tmp_ / "link", .force = true, .refusal = nullptr},
        {.name = "a dangling link, forced",
         .target = tmp_ / "dangling",
         .force = true,
         .refusal = nullptr},
        {.name = "a FIFO", .target = tmp_ / "fifo", .force = true, .refusal = "is a FIFO"},
        {.name = "a directory", .target = tmp_ / "dir", .force = true, .refusal = "a directory"},
        {.name = "a device", .target = "/dev/null", .force = true, .refusal = "is a device"},
        {.name = "no such directory",
         .target = tmp_ / "none" / "s.txt",
         .force = false,
         .refusal = "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Recorder recorder;
        std::string error;
        const bool opened = recorder.open(c.target.string(), c.force, error);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(opened);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(c.target.string() + ".partial"));
            continue;
        }
        ASSERT_TRUE(opened) << error;
        recorder.idle(true);
        recorder.key(0x1071);
        ASSERT_TRUE(recorder.finish(error)) << error;
        // The link itself is replaced by the recording; what it named is as it was.
        EXPECT_FALSE(fs::is_symlink(c.target));
        EXPECT_NE(read_text(c.target).find("key 10 71\n"), std::string::npos);
    }
    EXPECT_EQ(read_text(outside), "kept\n");
    EXPECT_FALSE(fs::exists(tmp_ / "missing.txt"));
}

TEST_F(RecordFile, left_by_a_window_that_stopped_is_kept_unless_forced) {
    const fs::path target = tmp_ / "session.txt";
    testsupport::write_text(target.string() + ".partial", "run 5\n");
    host::Recorder refused;
    std::string error;
    EXPECT_FALSE(refused.open(target.string(), false, error));
    EXPECT_NE(error.find("session.txt.partial exists"), std::string::npos) << error;
    EXPECT_EQ(read_text(target.string() + ".partial"), "run 5\n");
    {
        // A window that never ran the program recorded nothing and leaves nothing.
        host::Recorder unused;
        ASSERT_TRUE(unused.open(target.string(), true, error)) << error;
    }
    EXPECT_FALSE(fs::exists(target.string() + ".partial"));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(RecordFile, a_write_error_is_told_once_and_the_recording_stays_partial) {
    // In a child process with a file size limit of one block: the lines beyond it fail with
    // EFBIG (the signal the limit raises is ignored, as the window ignores it).
    const fs::path target = tmp_ / "session.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        host::Recorder recorder;
        std::string error;
        if (!recorder.open(target.string(), false, error)) {
            ::_exit(10);
        }
        int told = 0;
        for (int i = 0; i < 200; ++i) {
            recorder.idle(true);
            recorder.move(i, i);
            told += recorder.newly_failed(error) ? 1 : 0;
        }
        if (told != 1 || error.find("could not be written") == std::string::npos) {
            ::_exit(11);
        }
        if (recorder.finish(error) || error.find("session.txt.partial") == std::string::npos) {
            ::_exit(12);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(target)) << "a recording that is not whole does not take the name";
    EXPECT_LE(fs::file_size(target.string() + ".partial"), 512u);
}

} // namespace
