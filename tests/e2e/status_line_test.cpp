// The status line holds the scan-code echo of every key however many keys come: the text screen
// above it (labels, mouse readout, restore list) never scrolls, in either mode or view.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

// Scan codes the keyboard BIOS gives, with SHIFT and CTRL function keys: every key the program
// can meet.
std::vector<int> keyboard_scan_codes() {
    std::vector<int> codes;
    for (int sc = 0x00; sc <= 0x51; ++sc) {
        codes.push_back(sc);
    }
    for (int base : {0x62, 0x82, 0x92}) {
        for (int sc = base; sc <= base + 9; ++sc) {
            codes.push_back(sc);
        }
    }
    return codes;
}

class StatusLine : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(tmp.path() / "dos");
        testsupport::write_image_file(tmp.path() / "dos", testsupport::Picture{});
    }

    // `prefix`, then `count` random keys other than `excluded` (a run after every few, so the
    // keyboard buffer never overflows), with the text screen dumped before and after them.
    testsupport::ProcessResult random_keys(const std::string& prefix, std::vector<int> excluded,
                                           int count, unsigned seed) {
        std::vector<int> codes;
        for (int sc : keyboard_scan_codes()) {
            if (std::find(excluded.begin(), excluded.end(), sc) == excluded.end()) {
                codes.push_back(sc);
            }
        }
        std::mt19937 rng(seed);
        std::string script = prefix + "run\ntext before.txt\n";
        for (int k = 0; k < count; ++k) {
            char line[16];
            std::snprintf(line, sizeof line, "key %02x\n", codes[rng() % codes.size()]);
            script += line;
            if (k % 8 == 7) {
                script += "run\n";
            }
        }
        script += "run\ntext after.txt\n";
        return testsupport::run_headless(tmp.path(), script, {"--dir", "dos"});
    }

    // Rows 0..23 exactly as before; row 24 the mode letter, ">" and then nothing but a status
    // message and scan codes.
    void expect_screen_kept(char mode) {
        const auto before = testsupport::text_lines(tmp.path() / "before.txt");
        const auto after = testsupport::text_lines(tmp.path() / "after.txt");
        ASSERT_EQ(before.size(), 25u);
        ASSERT_EQ(after.size(), 25u);
        for (int row = 0; row < 24; ++row) {
            EXPECT_EQ(after[row], before[row]) << "row " << row;
        }
        EXPECT_EQ(after[24].substr(0, 3), std::string(1, mode) + "> ");
        EXPECT_TRUE(std::regex_match(
            after[24].substr(3),
            std::regex(
                "(Loaded\\.|Saved\\.|BMP Saved\\.|Restore buffer is full)?([0-9a-f]{2})* *")))
            << after[24];
    }

    testsupport::TempDir tmp{"status"};
};

TEST_F(StatusLine, the_repro_thirty_six_scrolls_in_the_zoom_view_leave_the_screen_alone) {
    std::string script = "run\ntext before.txt\nkey 64\nrun\n";
    for (int k = 0; k < 36; ++k) {
        script += "key 3c\nrun\n";
    }
    script += "text after.txt\n";
    const auto r = testsupport::run_headless(tmp.path(), script, {"--dir", "dos"});
    EXPECT_EQ(r.exit_code, 64) << r.err;
    expect_screen_kept('N');
    const auto after = testsupport::text_lines(tmp.path() / "after.txt");
    EXPECT_EQ(after[0].substr(69, 5), "IMAGE");
    // "Loaded." and 34 echoes (f·3's and 33 arrows') fill the line to column 77; the 35th
    // starts it again.
    EXPECT_EQ(after[24], "N> 3c3c3c" + std::string(71, ' '));
}

TEST_F(StatusLine, a_thousand_keys_in_edit_mode_never_scroll_the_text_screen) {
    // Everything but the keys that leave the mode (Q, f·9) or change the restore list
    // (CTRL+f·9); the views and display sources change as they come.
    const auto r = random_keys("key 64\n", {0x10, 0x6A, 0x9A}, 1000, 7);
    EXPECT_EQ(r.exit_code, 64) << r.err;
    expect_screen_kept('N');
}

TEST_F(StatusLine, a_thousand_keys_in_restore_mode_never_scroll_the_text_screen) {
    // Two snapshots to list, then restore mode; everything but the keys that leave it (ESC) or
    // move its row marker (up, down) or ask to restore (f·9).
    const auto r =
        random_keys("run\nkey 9a\nrun\nkey 9a\nrun\nkey 6a\n", {0x00, 0x3A, 0x3D, 0x6A}, 1000, 11);
    EXPECT_EQ(r.exit_code, 64) << r.err;
    expect_screen_kept('R');
    const auto after = testsupport::text_lines(tmp.path() / "after.txt");
    EXPECT_NE(after[4].find("HAS_DATA"), std::string::npos) << "the newest snapshot on top";
}

} // namespace
