// Whole sessions through the real runner binary: start-up and its refusals, quitting, saving,
// the script's own errors and exit statuses, outputs, and state kept between runs.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tests/support/bytes.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Picture;
using testsupport::ProcessResult;

// GoogleTest builds a new Runner for each test, so tests share no files. Within one test every
// run() works on the same dos() and temp directory, so what one run saves is what the next one
// finds.
class Runner : public ::testing::Test {
  protected:
    // Makes the directory but puts no IMAGE.VEL in it. A test that needs to get past start-up has
    // to write one first, or the runner ends with 15.
    void SetUp() override { fs::create_directory(dos()); }

    fs::path dos() const { return tmp.path() / "dos"; }
    fs::path out(const std::string& name) const { return tmp.path() / name; }

    // Runs the script with the DOS directory dos/ and outputs relative to the temp dir.
    ProcessResult run(const std::string& script, std::vector<std::string> args = {}) {
        // The fixture's own --dir goes in front of the test's options. args is taken by value, so
        // the caller's list, such as a table row, stays unchanged.
        args.insert(args.begin(), {"--dir", dos().string()});
        return testsupport::run_headless(tmp.path(), script, args);
    }
    std::vector<std::string> lines(const std::string& name) const {
        return testsupport::text_lines(out(name));
    }

    // A picture in which misplaced or lost bytes show up, unlike an all-zero one. The fixed seed
    // makes mt19937 give the same numbers each time, so a failure can be repeated.
    static Picture varied_picture() {
        Picture p;
        std::mt19937 rng(99);
        for (auto& plane : p.planes) {
            for (auto& b : plane) {
                b = static_cast<uint8_t>(rng());
            }
        }
        // Each component stays within 0..15: entry 7 becomes 7, 8 and 35 & 15 = 3. The first
        // component equals the index, so no two entries are alike and a swapped pair would be
        // noticed.
        for (uint8_t i = 0; i < 16; ++i) {
            p.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(15 - i),
                            static_cast<uint8_t>((i * 5) & 15)};
        }
        return p;
    }

    testsupport::TempDir tmp{"runner"};
};

// The palette segment may differ from run to run, so any four lower-case hex digits pass. The dots
// are escaped to match real dots, and the line ends are CR LF, as the program prints them.
const std::regex kStartupLines("Mouse driver found\r\nResident palette: [0-9a-f]{4}\r\n"
                               "Loading image\\.\\.\\.\r\n");

// Input lines take effect when a later run lets the program read them, so each screen is captured
// after the run that follows its input.
TEST_F(Runner, start_up_reaches_the_main_loop_and_shows_its_text_screen) {
    testsupport::write_image_file(dos(), Picture{});
    const ProcessResult r = run("run\ntext start.txt\nmove 123 45\nrun\ntext moved.txt\n"
                                "down left\nrun\ntext held.txt\nup left\nrun\n");
    // 64 means that the script ran out while the program was still going. It is the normal result
    // for a script that does not quit.
    EXPECT_EQ(r.exit_code, 64) << r.err;
    EXPECT_NE(r.err.find("script ended"), std::string::npos) << r.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, kStartupLines)) << r.out;
    EXPECT_EQ(m.position(0), 0) << "nothing before the start-up lines";

    const auto t = lines("start.txt");
    // Must be an ASSERT: the checks below index rows 0, 1 and 24 directly.
    ASSERT_EQ(t.size(), 25u);
    for (const auto& line : t) {
        EXPECT_EQ(line.size(), 80u);
    }
    // Columns 69 to 79 form an 11-wide panel at the right edge. On the bottom row the "N>" prompt
    // takes columns 0 and 1, and messages start at column 3.
    EXPECT_EQ(t[0].substr(69, 5), "IMAGE");
    EXPECT_EQ(t[24].substr(0, 2), "N>");
    EXPECT_EQ(t[24].substr(3, 7), "Loaded.");
    // The script has not moved the mouse yet, so just the form of the readout is checked and not
    // its numbers.
    EXPECT_TRUE(std::regex_match(t[1].substr(69, 11), std::regex(" *[0-9]+, *[0-9]+"))) << t[1];

    // Each number is right-aligned in five columns with one character between them: 5 + 1 + 5 =
    // 11. That character is a comma, and becomes L while the left button is held.
    EXPECT_EQ(lines("moved.txt")[1].substr(69, 11), "  123,   45");
    EXPECT_EQ(lines("held.txt")[1].substr(69, 11), "  123L   45");
}

// The answer is scan code 31h with character code 6Eh, an "n". The last row must then show 10, the
// echo of the key that raised the question, with the question itself wiped: 5 characters and 75
// spaces fill the 80 columns.
TEST_F(Runner, quit_answered_n_goes_on_with_the_echo) {
    testsupport::write_image_file(dos(), Picture{});
    const ProcessResult r = run("run\nkey 10\nrun\ntext q.txt\nkey 31 6e\nrun\ntext n.txt\n");
    EXPECT_EQ(r.exit_code, 64) << r.err;
    EXPECT_EQ(lines("q.txt")[24].substr(3, 11), "Quit? (y/n)");
    EXPECT_EQ(lines("n.txt")[24], "N> 10" + std::string(75, ' '));
}

// Here 0 is the program's own exit status, in place of the 64 of a script that ran out. The text
// line after the end still works and captures the final screen.
TEST_F(Runner, quit_answered_y_ends_with_0_and_a_blank_screen) {
    testsupport::write_image_file(dos(), Picture{});
    const ProcessResult r = run("run\nkey 10\nrun\ntype y\nrun\ntext end.txt\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const auto& line : lines("end.txt")) {
        EXPECT_EQ(line, std::string(80, ' '));
    }
    const std::string shown = "\x1b[>1l\x1b[>5l";
    // Without this guard, output shorter than the ten bytes looked for would make the subtraction
    // below wrap round, and substr would throw.
    ASSERT_GE(r.out.size(), shown.size());
    EXPECT_EQ(r.out.substr(r.out.size() - shown.size()), shown)
        << "the function-key row and the cursor are shown again last";
}

TEST_F(Runner, save_writes_the_image_file_back_byte_for_byte) {
    const Picture p = varied_picture();
    testsupport::write_image_file(dos(), p);
    // Has to be read before the run, because the save writes to this same path.
    const std::vector<uint8_t> before = testsupport::read_bytes(dos() / "IMAGE.VEL");
    const ProcessResult r = run("run\nkey 6b\nrun\ntext saved.txt\n");
    EXPECT_EQ(r.exit_code, 64) << r.err;
    // The key's echo follows straight after the message, so "Saved." and "6b" make the eight
    // characters compared.
    EXPECT_EQ(lines("saved.txt")[24].substr(3, 8), "Saved.6b");
    EXPECT_SAME_BYTES(testsupport::read_bytes(dos() / "IMAGE.VEL"), before);
    // Two empty buffers would also compare equal. The fixed size shows that a whole image file was
    // compared.
    EXPECT_EQ(before.size(), 288056u);
}

// The file takes 288056 bytes and the disk is given 100000 free, so the save cannot fit. The old
// bytes have to survive, and the program goes on running, hence 64 and not an error status.
TEST_F(Runner, a_save_onto_a_full_disk_keeps_the_old_file) {
    testsupport::write_image_file(dos(), varied_picture());
    const std::vector<uint8_t> before = testsupport::read_bytes(dos() / "IMAGE.VEL");
    const ProcessResult r = run("run\nkey 6b\nrun\ntext failed.txt\n", {"--disk-free", "100000"});
    EXPECT_EQ(r.exit_code, 64) << r.err;
    EXPECT_EQ(lines("failed.txt")[24].substr(3, 17), "Failed to save.6b");
    EXPECT_SAME_BYTES(testsupport::read_bytes(dos() / "IMAGE.VEL"), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dos())) {
        names.push_back(e.path().filename().string());
    }
    // Comparing the whole list catches a leftover under any name, and a missing IMAGE.VEL as well.
    EXPECT_EQ(names, std::vector<std::string>{"IMAGE.VEL"}) << "no stray temporary file";
}

TEST_F(Runner, machine_checks_and_initialisation_refuse_with_their_codes_and_messages) {
    // One refused start-up for each row. The console text also fixes how far start-up got: a
    // missing image is reported after the mouse and palette lines, while an unsupported CPU gives
    // its own line alone.
    struct Case {
        std::vector<std::string> args;
        // Whether IMAGE.VEL exists before the run. Rows that test another refusal have it, so that
        // a missing image cannot be the cause.
        bool image;
        int code;
        std::string console; // a regular expression for the whole console output
    } cases[] = {
        {{"--no-hires"}, true, 5, "Not hires machine\r\n"},
        {{"--cpu", "8086"}, true, 1, "Unsupported CPU\r\n"},
        {{"--cpu", "80186"}, true, 1, "Unsupported CPU\r\n"},
        {{"--cpu", "80286"}, true, 1, "Unsupported CPU\r\n"},
        {{"--dos", "2.11"}, true, 2, "Unsupported DOS version\r\n"},
        {{"--free-paragraphs", "17999"}, true, 11, "Not enough memory\r\n"},
        {{"--no-mouse"}, true, 12, "Mouse driver not found\r\n"},
        {{"--no-resident-palette"},
         true,
         13,
         "Mouse driver found\r\nResident palette not found\r\n"},
        // The restore buffer's naming refused, and then its release.
        {{"--fail-ems", "7:FF", "--fail-ems", "8:FF"},
         true,
         14,
         "Mouse driver found\r\nResident palette: [0-9a-f]{4}\r\nFailed to init restore "
         "function\r\n"},
        {{},
         false,
         15,
         "Mouse driver found\r\nResident palette: [0-9a-f]{4}\r\nLoading image\\.\\.\\.\r\n"
         "Failed to load image\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no IMAGE.VEL" : c.args[0]);
        // The rows share one directory, so the image left by the row before must go first.
        // Removing a file that is not there is no error.
        fs::remove(dos() / "IMAGE.VEL");
        if (c.image) {
            testsupport::write_image_file(dos(), Picture{});
        }
        const ProcessResult r = run("run\ntext refused.txt\n", c.args);
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        // regex_match has to cover the whole output, so an extra line before or after the expected
        // ones fails the row.
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.console))) << r.out;
        // The text screen still holds the messages: nothing cleared it.
        const auto t = lines("refused.txt");
        ASSERT_EQ(t.size(), 25u);
        std::string screen;
        for (const auto& l : t) {
            screen += l + "\n";
        }
        const std::string last = c.code == 15 ? "Failed to load image" : "";
        if (!last.empty()) {
            EXPECT_NE(screen.find(last), std::string::npos) << screen;
        }
    }
}

// The accepting side of the limits in the refusal table: 18000 paragraphs pass where 17999 fail,
// an 80386 where an 80286 fails, and DOS 3.00 where 2.11 fails.
TEST_F(Runner, the_edges_of_the_machine_checks_are_accepted) {
    testsupport::write_image_file(dos(), Picture{});
    const std::vector<std::vector<std::string>> accepted = {
        {"--dos", "3.00"}, {"--free-paragraphs", "18000"}, {"--cpu", "v86"}, {"--cpu", "80386"}};
    for (const auto& args : accepted) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const ProcessResult r = run("run\ntext ok.txt\n", args);
        EXPECT_EQ(r.exit_code, 64) << r.out << r.err;
        EXPECT_EQ(lines("ok.txt")[24].substr(0, 10), "N> Loaded.");
    }
}

TEST_F(Runner, image_files_of_the_wrong_size_or_magic_are_refused) {
    const std::vector<uint8_t> good = testsupport::image_file_bytes(Picture{});
    std::vector<std::vector<uint8_t>> bad;
    // Four bad files: one byte short, one byte long, then two of the right length with byte 7 or
    // byte 0 changed. The last two can be refused for their content alone, and the first two keep
    // the good leading bytes.
    bad.emplace_back(good.begin(), good.end() - 1);
    bad.push_back(good);
    bad.back().push_back(0);
    bad.push_back(good);
    bad.back()[7] = '1';
    bad.push_back(good);
    bad.back()[0] = 'q';
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        testsupport::write_bytes(dos() / "IMAGE.VEL", bad[i]);
        const ProcessResult r = run("run\n");
        // The same status and message as for a missing IMAGE.VEL.
        EXPECT_EQ(r.exit_code, 15) << r.err;
        EXPECT_NE(r.out.find("Failed to load image\r\n"), std::string::npos) << r.out;
    }
}

// Steps of rewind are kept only from a rewind-on on (so that a long script's memory does not
// grow with it); a rewind or redo without one is refused where it stands.
TEST_F(Runner, rewind_and_redo_need_rewind_on_earlier_in_the_script) {
    testsupport::write_image_file(dos(), Picture{});
    const ProcessResult refused = run("run\nkey 62\nrun\nredo\nrewind\n");
    EXPECT_EQ(refused.exit_code, 65);
    EXPECT_NE(refused.err.find(":4: redo needs rewind-on earlier in the script"), std::string::npos)
        << refused.err;
    const ProcessResult kept = run("rewind-on\nrun\nkey 62\nrun\nrewind\nredo\nrun\n");
    EXPECT_EQ(kept.exit_code, 64) << kept.err;
}

// Strokes A and B, a rewind, then stroke C: C takes B's place in the history. A rewind shows
// the screen as it was before the move to C's press (which changed only the position readout,
// so it joins C's step), a redo the screen after C, and a second redo has
// nothing left to bring back.
TEST_F(Runner, a_stroke_after_a_rewind_replaces_the_one_rewound) {
    testsupport::write_image_file(dos(), Picture{});
    // Stroke A. Key 62 selects the pen colour first, and a drag takes its start point and then its
    // end point. The pen stays selected for the strokes after it.
    const std::string a = "key 62\nrun\nmove 400 300\nrun\ndrag 400 300 460 331\nrun 2\n";
    const std::string b = "move 300 300\nrun 1\ndrag 300 300 330 380\nrun 2\n";
    const std::string c_move = "move 420 220\nrun 1\n";
    const std::string c = "drag 420 220 380 260\nrun 2\n";
    const ProcessResult r = run("rewind-on\nrun\n" + a + b + "rewind\nshot a.png\n" + c_move + c +
                                "shot c.png\nrewind\nshot back.png\n"
                                "redo\nshot forward.png\nredo\nshot again.png\n");
    ASSERT_EQ(r.exit_code, 64) << r.err;
    // Reads the PNG file's raw bytes, so the comparisons below rely on equal screens being encoded
    // to identical files.
    const auto shot = [&](const char* name) { return testsupport::read_bytes(out(name)); };
    // If C had painted nothing, the comparisons below could hold even with a broken history.
    ASSERT_TRUE(shot("a.png") != shot("c.png")) << "stroke C shows";
    EXPECT_SAME_BYTES(shot("back.png"), shot("a.png"));
    EXPECT_SAME_BYTES(shot("forward.png"), shot("c.png"));
    EXPECT_SAME_BYTES(shot("again.png"), shot("c.png"));
    // Before C the screen is A's alone, as if B had never been painted.
    const ProcessResult only_a = run("run\n" + a + "move 300 300\nrun 1\nshot only-a.png\n");
    ASSERT_EQ(only_a.exit_code, 64) << only_a.err;
    EXPECT_SAME_BYTES(shot("only-a.png"), shot("a.png"));
}

TEST_F(Runner, a_malformed_line_stops_the_run_where_it_stands_and_keeps_the_state) {
    testsupport::write_image_file(dos(), Picture{});
    const std::string state = (tmp.path() / "state").string();
    const ProcessResult r =
        run("run\ntext early.txt\nkey 10 zz\nrun\ntext late.txt\n", {"--state", state});
    EXPECT_EQ(r.exit_code, 65);
    EXPECT_NE(r.err.find(":3: character code must be two hex digits, not 'zz'"), std::string::npos)
        << r.err;
    // One newline in the error output means a single message, with nothing about the lines that
    // follow.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(fs::exists(out("early.txt"))) << "the lines before it were carried out";
    EXPECT_FALSE(fs::exists(out("late.txt"))) << "nothing after it";
    EXPECT_TRUE(fs::exists(fs::path(state) / "state.bin")) << "the state is written";
}

TEST_F(Runner, bad_options_and_unreadable_scripts_cannot_start_69) {
    testsupport::write_image_file(dos(), Picture{});
    testsupport::write_text(tmp.path() / "plain", "x");
    // The first element spells out its type because the braced lists after it have none of their
    // own to deduce. The rows include a plain file given as the DOS directory and a directory
    // given as the script.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--cpu", "z80"},
                                                 {"--bogus"},
                                                 {"--dir", "/no/such/dir"},
                                                 {"--dir", (tmp.path() / "plain").string()},
                                                 {"--script", "/no/such/script"},
                                                 {"--script", tmp.path().string()},
                                                 {"--free-paragraphs", "4294967295"}}) {
        // Calls the binary directly, because run() would add a --dir and a script of its own to
        // the options under test.
        const ProcessResult r =
            testsupport::run_process(testsupport::headless_binary(), args, tmp.path());
        EXPECT_EQ(r.exit_code, 69) << args[0];
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // rfind with start position 0 can match just at the beginning, so this tests for the
        // prefix without searching further.
        EXPECT_EQ(r.err.rfind("maskpaint-headless: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << args[0];
    }
    const ProcessResult help =
        testsupport::run_process(testsupport::headless_binary(), {"--help"}, tmp.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--script"), std::string::npos);
    EXPECT_NE(help.out.find("69"), std::string::npos) << "the exit statuses are listed";
}

TEST_F(Runner, without_a_script_it_runs_until_the_program_waits) {
    testsupport::write_image_file(dos(), Picture{});
    // No --dir is passed. The run is given dos() as its directory instead, and "Loaded." shows
    // that the image was found there.
    const ProcessResult r = testsupport::run_process(testsupport::headless_binary(), {}, dos());
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_NE(r.out.find("Loaded."), std::string::npos) << r.out;
    // Also ends with 64, but the reason given is the wait for input and not "script ended".
    EXPECT_NE(r.err.find("waiting for input"), std::string::npos) << r.err;
}

// The screenshot format follows the file name's extension: the same shot command has to give a PNG
// for s.png and a binary PPM for s.ppm.
TEST_F(Runner, outputs_have_their_formats_and_write_failures_are_reported) {
    testsupport::write_image_file(dos(), Picture{});
    const ProcessResult r =
        run("run\nvram v.bin\nshot s.png\nshot s.ppm\nexpect-text 24 3 Loaded.\n");
    EXPECT_EQ(r.exit_code, 64) << r.err;
    // A screen of 1120 x 750 has 840000 pixels. At one bit each that is 105000 bytes a plane, and
    // there are four planes.
    EXPECT_EQ(fs::file_size(out("v.bin")), 4u * 105000u);
    const std::vector<uint8_t> png = testsupport::read_bytes(out("s.png"));
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with byte 89h, and the letters follow at offsets 1 to 3.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    const std::string ppm = testsupport::read_text(out("s.ppm"));
    const std::string header = "P6\n1120 750\n255\n";
    EXPECT_EQ(ppm.substr(0, header.size()), header);
    // Three bytes a pixel: the 16-byte header and 2520000 bytes of pixels, with nothing after
    // them.
    EXPECT_EQ(ppm.size(), header.size() + 1120u * 750u * 3u);

    const ProcessResult mismatch = run("run\nexpect-text 24 3 Saved.\n");
    EXPECT_EQ(mismatch.exit_code, 66);
    EXPECT_NE(mismatch.err.find("line 2"), std::string::npos) << mismatch.err;
    // The message quotes as many characters as were expected. "Saved." has six, so the screen's
    // "Loaded." is shown without its dot.
    EXPECT_NE(mismatch.err.find("shows \"Loaded\""), std::string::npos) << mismatch.err;

    const ProcessResult unwritable = run("run\ntext /no/such/dir/t.txt\n");
    // A failed write shares status 66 with a failed expectation, so the message is what tells them
    // apart.
    EXPECT_EQ(unwritable.exit_code, 66);
    EXPECT_NE(unwritable.err.find("line 2"), std::string::npos) << unwritable.err;
}

TEST_F(Runner, keys_beyond_the_keyboard_buffer_are_dropped_with_one_note_and_then_a_count) {
    // The buffer holds 16 key words: a flood is said once, its count when the buffer takes a
    // key again or the run ends. The key (scan code 7Fh) is one the editor only echoes.
    const auto keys = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += "key 7f\n";
        }
        return s;
    };
    struct Case {
        std::string script;
        size_t notes;      // "keyboard buffer is full" lines
        const char* count; // the closing count, or null for none
    };
    const Case cases[] = {
        {.script = "run\n" + keys(17) + "run\n", .notes = 1, .count = nullptr},
        {.script = "run\n" + keys(26) + "run\n",
         .notes = 1,
         .count = "script lines 18..27: 10 keys dropped in all"},
        // Two floods, each said and counted: the first ends when a run lets the program read.
        {.script = "run\n" + keys(19) + "run\n" + keys(19) + "run\n",
         .notes = 2,
         .count = "script lines 38..40: 3 keys dropped in all"},
        // A script flooding tens of thousands of keys says it in two lines.
        {.script = "run\n" + keys(20000) + "run\n",
         .notes = 1,
         .count = "script lines 18..20001: 19984 keys dropped in all"},
    };
    testsupport::write_image_file(dos(), Picture{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 60));
        const ProcessResult r = run(c.script);
        EXPECT_EQ(r.exit_code, 64);
        // A note for each of the 19984 lost keys would go far past this limit.
        EXPECT_LT(r.err.size(), 600u) << r.err.substr(0, 600);
        size_t notes = 0;
        for (size_t at = r.err.find("keyboard buffer is full"); at != std::string::npos;
             at = r.err.find("keyboard buffer is full", at + 1)) {
            ++notes;
        }
        EXPECT_EQ(notes, c.notes) << r.err.substr(0, 600);
        // Checks both directions: a count must appear where one is expected and must be absent
        // where none is.
        EXPECT_EQ(r.err.find("dropped in all") != std::string::npos, c.count != nullptr) << r.err;
        if (c.count != nullptr) {
            EXPECT_NE(r.err.find(c.count), std::string::npos) << r.err.substr(0, 600);
        }
    }
}

TEST_F(Runner, input_after_the_program_ended_is_noted_and_outputs_still_written) {
    testsupport::write_image_file(dos(), Picture{});
    const ProcessResult r = run("run\nkey 10\nrun\ntype y\nrun\nkey 10\ntext after.txt\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("line 6"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out("after.txt")));
}

TEST_F(Runner, state_directory_keeps_expanded_memory_between_runs) {
    testsupport::write_image_file(dos(), varied_picture());
    // Neither level exists yet, so the runner has to create both.
    const std::string state = (tmp.path() / "state" / "nested").string();
    // A snapshot in the first run.
    const ProcessResult first =
        run("run\nkey 9a\nrun\ntext first.txt\nkey 10\nrun\ntype y\nrun\n", {"--state", state});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_TRUE(fs::exists(fs::path(state) / "state.bin"));
    const ProcessResult second = run("run\ntext second.txt\n", {"--state", state});
    EXPECT_EQ(second.exit_code, 64) << second.err;
    EXPECT_EQ(second.err.find("damaged"), std::string::npos) << second.err;
    // A run without --state serves as the baseline, showing the list as it is with no snapshot
    // carried over.
    const ProcessResult fresh = run("run\ntext fresh.txt\n");
    const auto a = lines("first.txt"), b = lines("second.txt"), c = lines("fresh.txt");
    for (int row = 4; row <= 11; ++row) {
        EXPECT_EQ(b[row].substr(69), a[row].substr(69)) << "restore list row " << row;
    }
    // Guards the loop above, which would also pass if the list had stayed empty in both runs.
    EXPECT_NE(b[4].substr(69), c[4].substr(69)) << "the snapshot is listed after the restart";
}

TEST_F(Runner, a_damaged_state_file_is_reported_kept_aside_and_replaced) {
    testsupport::write_image_file(dos(), Picture{});
    const fs::path state = tmp.path() / "state";
    fs::create_directory(state);
    testsupport::write_text(state / "state.bin", "something else entirely");
    const ProcessResult r = run("run\n", {"--state", state.string()});
    EXPECT_EQ(r.exit_code, 64) << r.err;
    EXPECT_NE(r.err.find((state / "state.bin").string()), std::string::npos) << r.err;
    // The part of the name after "damaged-" is not fixed here, so the directory is searched by
    // prefix. Exactly one such file must exist, with its content untouched.
    int kept = 0;
    for (const auto& e : fs::directory_iterator(state)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("state.bin.damaged-", 0) == 0) {
            ++kept;
            EXPECT_EQ(testsupport::read_text(e.path()), "something else entirely");
        }
    }
    EXPECT_EQ(kept, 1);
    // The new state is whole: the next run takes it without a word.
    const ProcessResult again = run("run\n", {"--state", state.string()});
    EXPECT_EQ(again.exit_code, 64);
    EXPECT_EQ(again.err.find("damaged"), std::string::npos) << again.err;
}

TEST_F(Runner, a_state_directory_that_cannot_be_made_is_refused) {
    testsupport::write_image_file(dos(), Picture{});
    testsupport::write_text(tmp.path() / "file", "x");
    // A path below a regular file cannot be created whatever the user's permissions are, so this
    // fails even when the tests run as root.
    const ProcessResult r = run("run\n", {"--state", (tmp.path() / "file" / "state").string()});
    EXPECT_EQ(r.exit_code, 69);
    // Empty output shows that the refusal came before the program printed its first start-up line.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("state directory"), std::string::npos) << r.err;
}

TEST_F(Runner, a_drag_paints_every_pixel_of_its_line) {
    testsupport::write_image_file(dos(), Picture{});
    // f·1 selects pen colour 1; the whole-picture view shows picture pixel (x, y) at screen
    // (320 + x, 208 + y).
    const ProcessResult r =
        run("run\nkey 62\nrun\ndrag 400 300 460 331\nrun\nkey 6b\nrun\ncounters c.txt\n");
    EXPECT_EQ(r.exit_code, 64) << r.err;
    Picture saved;
    // The picture is checked through the saved file, so the key 6b in the script must come after
    // the stroke.
    ASSERT_TRUE(testsupport::read_image_file(dos() / "IMAGE.VEL", saved));
    // The drag's ends in picture coordinates: 400 - 320 = 80 and 300 - 208 = 92, then 460 - 320 =
    // 140 and 331 - 208 = 123.
    int x = 80, y = 92;
    const int x1 = 140, y1 = 123;
    // The pen's line rule, both ends included.
    const int dx = x1 - x, dy = y1 - y;
    // Here dx = 60 and dy = 31, so err starts at 29. The first step gives e2 = 58, which passes
    // both tests and leads to (81, 93). The next gives 116, which moves x alone, to (82, 93). x
    // moves on every step, so 61 pixels are painted. The loop steps right and down and stops on
    // the exact end point, so other directions would need signed steps.
    int err = dx - dy;
    int painted = 0;
    for (;;) {
        EXPECT_EQ(saved.pixel(0, x, y), 1) << x << "," << y;
        ++painted;
        if (x == x1 && y == y1) {
            break;
        }
        // Taken once, before err changes, so that both tests judge the same value. Recomputing it
        // between them would trace a different line.
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            ++x;
        }
        if (e2 < dx) {
            err += dx;
            ++y;
        }
    }
    int coloured = 0;
    // Counts over the whole picture. The walk above proves that no pixel of the line is missing,
    // and an equal count proves that there are none besides.
    for (int py = 0; py < 400; ++py) {
        for (int px = 0; px < 640; ++px) {
            coloured += saved.pixel(0, px, py) == 1;
        }
    }
    EXPECT_EQ(coloured, painted) << "only the line's pixels took the pen colour";
    EXPECT_EQ(saved.pixel(0, 300, 300), 0) << "nothing far from the stroke";
    // The whole session kept the machine's rules: no drawing under a visible cursor, the GRCG
    // never left on.
    const std::string counters = testsupport::read_text(out("c.txt"));
    // The space before the 0 and the newline after it make this match a count of exactly zero.
    EXPECT_NE(counters.find("graphics_writes_cursor_shown 0\n"), std::string::npos) << counters;
    EXPECT_NE(counters.find("grcg_left_on 0\n"), std::string::npos) << counters;
    EXPECT_NE(counters.find("passes "), std::string::npos) << counters;
}

} // namespace
