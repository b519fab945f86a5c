// vel timelapse: a session recorded as the window records it, replayed into an animated GIF
// whose last frame is what the runner shows at the end of the same script, on a private copy
// of the start directory; its options (view, speed, budget, scale) and its refusals, which
// write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/core/storage/dir_lock.h"
#include "picture/png.h"
#include "tests/support/gifs.h"
#include "tests/support/support.h"
#include "tests/support/vel_run.h"

namespace {

using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_text;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using Vel = testsupport::VelRun;

Vel vel(std::vector<std::string> args) {
    return testsupport::run_vel(std::move(args));
}

// A session as the window's recorder writes it: a pass between the pointer's steps, strokes in
// two colours, a save (into the private copy only) and the pointer left on the picture.
std::string recorded_session() {
    std::string s = "# maskpaint session, replayed by maskpaint-headless --script\nrewind-on\n";
    auto stroke = [&s](int x0, int y0, int x1, int y1) {
        s += "run 4\nmove " + std::to_string(x0) + " " + std::to_string(y0) + "\ndown left\n";
        for (int i = 1; i <= 20; ++i) {
            s += "run 1\nmove " + std::to_string(x0 + (x1 - x0) * i / 20) + " " +
                 std::to_string(y0 + (y1 - y0) * i / 20) + "\n";
        }
        s += "run 1\nup left\n";
    };
    stroke(330, 230, 600, 250);
    s += "run 6\nkey 62 00\n"; // f-1: pen colour 1
    stroke(600, 260, 420, 560);
    s += "run 9\nkey 6b 00\nrun 30\n"; // f-10: save
    return s;
}

// The RGB of a PNG the runner wrote.
Bytes png_rgb(const fs::path& file) {
    const Bytes bytes = read_bytes(file);
    picture::PngPicture png;
    std::string error;
    EXPECT_TRUE(picture::decode_png(bytes.data(), bytes.size(), png, error)) << error;
    return png.image.rgb;
}

testsupport::GifMovie read_gif(const fs::path& file) {
    testsupport::GifMovie movie;
    std::string error;
    EXPECT_TRUE(testsupport::decode_gif_movie(read_bytes(file), movie, error)) << error;
    return movie;
}

// Each pixel n x n.
Bytes enlarged(const Bytes& rgb, int width, int height, int n) {
    Bytes out;
    for (int y = 0; y < height * n; ++y) {
        for (int x = 0; x < width * n; ++x) {
            const size_t at = (static_cast<size_t>(y / n) * width + x / n) * 3;
            out.insert(out.end(), rgb.begin() + static_cast<long>(at),
                       rgb.begin() + static_cast<long>(at) + 3);
        }
    }
    return out;
}

class Timelapse : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(vel({"new", (start / "IMAGE.VEL").string()}).status, 0);
        // A script's own outputs are not the film's: they are passed over, not written.
        write_text(work / "session.txt", recorded_session() + "shot " +
                                             (work / "shot.png").string() + "\ntext " +
                                             (work / "screen.text").string() + "\n");
        started = read_bytes(start / "IMAGE.VEL");
        // The runner's own end of the same script, in a directory of its own.
        fs::copy_file(start / "IMAGE.VEL", runner / "IMAGE.VEL");
        const auto ran = testsupport::run_headless(
            runner.path(), recorded_session() + "shot " + (runner / "last.png").string() + "\n");
        ASSERT_EQ(ran.exit_code, 64) << ran.err; // the recording ends with the program running
        ASSERT_EQ(
            vel({"export", (runner / "IMAGE.VEL").string(), (runner / "picture.png").string()})
                .status,
            0);
    }

    Vel timelapse(std::vector<std::string> more) {
        std::vector<std::string> args = {"timelapse",
                                         "--dir",
                                         start.path().string(),
                                         "--script",
                                         (work / "session.txt").string(),
                                         "-o",
                                         (work / "out.gif").string()};
        args.insert(args.end(), more.begin(), more.end());
        return vel(args);
    }

    TempDir start{"timelapse-start"}, work{"timelapse-work"}, runner{"timelapse-runner"};
    Bytes started;
};

TEST_F(Timelapse, a_recorded_session_ends_on_the_runners_last_screen_and_leaves_its_start_alone) {
    const Vel made = timelapse({});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const testsupport::GifMovie movie = read_gif(work / "out.gif");
    EXPECT_EQ(movie.width, 1120);
    EXPECT_EQ(movie.height, 750);
    EXPECT_TRUE(movie.loops);
    // A frame for the strokes' steps, not one for every pass: the first stroke alone is 20.
    EXPECT_GT(movie.frames.size(), 20u);
    EXPECT_EQ(movie.frames.back().delay_cs, 300) << "the last frame is held";
    for (const auto& frame : movie.frames) {
        EXPECT_GE(frame.delay_cs, 2);
    }
    EXPECT_EQ(movie.last_rgb, png_rgb(runner / "last.png"));
    // The session saved, into the copy: the start directory is as it was.
    EXPECT_EQ(start.names(), std::vector<std::string>{"IMAGE.VEL"});
    EXPECT_EQ(read_bytes(start / "IMAGE.VEL"), started);
    EXPECT_EQ(work.names(), (std::vector<std::string>{"out.gif", "session.txt"}))
        << "the script's shot and text are not written";
}

TEST_F(Timelapse, options_keep_the_last_frame_and_change_what_leads_to_it) {
    const Vel every = timelapse({});
    ASSERT_EQ(every.status, 0) << every.err;
    const testsupport::GifMovie all = read_gif(work / "out.gif");
    int all_cs = 0;
    for (const auto& f : all.frames) {
        all_cs += f.delay_cs;
    }

    struct Case {
        const char* name;
        std::vector<std::string> options;
        int scale = 1;
        bool picture = false;
    };
    const Case cases[] = {
        {.name = "budget", .options = {"--max-frames", "7"}},
        {.name = "faster", .options = {"--speed", "4"}},
        {.name = "scaled", .options = {"--scale", "2", "--speed", "8"}, .scale = 2},
        {.name = "picture", .options = {"--view", "picture"}, .picture = true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.push_back("--force");
        const Vel made = timelapse(options);
        ASSERT_EQ(made.status, 0) << c.name << ": " << made.err;
        const testsupport::GifMovie movie = read_gif(work / "out.gif");
        const int w = c.picture ? 640 : 1120, h = c.picture ? 400 : 750;
        EXPECT_EQ(movie.width, w * c.scale) << c.name;
        EXPECT_EQ(movie.height, h * c.scale) << c.name;
        const Bytes last = png_rgb(runner / (c.picture ? "picture.png" : "last.png"));
        EXPECT_EQ(movie.last_rgb, enlarged(last, w, h, c.scale)) << c.name;
        EXPECT_EQ(movie.frames.back().delay_cs, 300) << c.name;
        int cs = 0;
        for (const auto& f : movie.frames) {
            cs += f.delay_cs;
        }
        if (std::string(c.name) == "budget") {
            EXPECT_EQ(movie.frames.size(), 7u);
            EXPECT_NEAR(cs, all_cs, 6) << "the dropped frames' time goes to the ones kept";
        }
        if (std::string(c.name) == "faster") {
            EXPECT_LT(movie.frames.size(), all.frames.size());
            EXPECT_NEAR(cs - 300, (all_cs - 300) / 4, 10);
        }
    }
}

TEST_F(Timelapse, refusals_are_one_line_and_write_nothing) {
    write_text(work / "bad.txt", "run 3\nmove 10 10\nwiggle 3\n");
    write_text(work / "file", "");
    struct Case {
        const char* name;
        std::vector<std::string> args; // after timelapse
        int status;
        const char* says;
    };
    const std::string dir = start.path().string(), out = (work / "new.gif").string();
    const std::string script = (work / "session.txt").string();
    const Case cases[] = {
        {"no output", {"--dir", dir, "--script", script}, 2, "needs -o OUT.gif"},
        {"view",
         {"--dir", dir, "--script", script, "-o", out, "--view", "panel"},
         2,
         "screen or picture"},
        {"speed", {"--dir", dir, "--script", script, "-o", out, "--speed", "0"}, 2, "0.01..10000"},
        {"scale", {"--dir", dir, "--script", script, "-o", out, "--scale", "9"}, 2, "1..8"},
        {"budget",
         {"--dir", dir, "--script", script, "-o", out, "--max-frames", "1"},
         2,
         "2..1000000"},
        {"stdin budget",
         {"--dir", dir, "--script", "-", "-o", out, "--max-frames", "9"},
         2,
         "standard input"},
        {"malformed",
         {"--dir", dir, "--script", (work / "bad.txt").string(), "-o", out},
         1,
         "bad.txt:3:"},
        {"no script",
         {"--dir", dir, "--script", (work / "none.txt").string(), "-o", out},
         1,
         "none.txt"},
        {"not a dir",
         {"--dir", (work / "file").string(), "--script", script, "-o", out},
         1,
         "is not a directory"},
        {"exists", {"--dir", dir, "--script", script, "-o", script}, 1, "already exists"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"timelapse"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Vel v = vel(args);
        EXPECT_EQ(v.status, c.status) << c.name << ": " << v.err;
        EXPECT_NE(v.err.find(c.says), std::string::npos) << c.name << ": " << v.err;
        EXPECT_EQ(v.err.find('\n'), v.err.size() - 1) << c.name << ": one line: " << v.err;
        EXPECT_EQ(work.names(), (std::vector<std::string>{"bad.txt", "file", "session.txt"}))
            << c.name;
    }
    EXPECT_EQ(read_bytes(start / "IMAGE.VEL"), started);

    // A run of the editor holding the directory the GIF would go into: refused, as every vel
    // writer is.
    host::DirectoryLock held;
    std::string error;
    ASSERT_TRUE(held.acquire(work.path().string(), error)) << error;
    const Vel locked = timelapse({});
    EXPECT_EQ(locked.status, 69) << locked.err;
    EXPECT_NE(locked.err.find("in use"), std::string::npos) << locked.err;
    EXPECT_EQ(work.names(), (std::vector<std::string>{"bad.txt", "file", "session.txt"}));
}

} // namespace
