// The vel tool and the editor agree: a picture made by `vel new` starts the editor, and the
// bitmap `vel export` makes of a picture the editor saved is the editor's own IMAGE.BMP.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"
#include "tests/support/support.h"

namespace {

using testsupport::read_bytes;
using testsupport::run_process;
using testsupport::TempDir;

std::string vel_binary() {
    return std::string(MASKPAINT_BIN_DIR) + "/vel";
}

TEST(VelAndEditor, vel_new_starts_the_editor_and_vel_export_equals_the_editors_bmp) {
    TempDir dir("vel-editor");
    const auto made = run_process(vel_binary(), {"new", "IMAGE.VEL"}, dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;

    // Paint a stroke on each layer in both views, save, export, quit.
    const std::string script = "run\n"
                               "drag 330 220 700 500\n"
                               "key 62\nrun\n" // f-1: pen colour 1
                               "key 63\nrun\n" // f-2: draw layer 1
                               "drag 900 250 400 590\n"
                               "key 64\nrun\n" // f-3: zoom view
                               "key 63\nrun\n" // back to layer 0
                               "drag 10 10 300 400\n"
                               "key 6B\nrun\n" // f-10: save
                               "key 9B\nrun\n" // CTRL+f-10: export
                               "text screen.txt\n"
                               "key 10\nrun\ntype y\nrun\n";
    const auto ran = testsupport::run_headless(dir.path(), script);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_NE(ran.out.find("Loaded."), std::string::npos);
    EXPECT_NE(ran.out.find("Saved."), std::string::npos);
    EXPECT_NE(ran.out.find("BMP Saved."), std::string::npos);

    const auto exported = run_process(vel_binary(), {"export", "IMAGE.VEL", "vel.bmp"}, dir.path());
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const auto editor_bmp = read_bytes(dir / "IMAGE.BMP");
    ASSERT_EQ(editor_bmp.size(), 128118u);
    EXPECT_SAME_BYTES(read_bytes(dir / "vel.bmp"), editor_bmp);

    // The strokes are in the saved picture: it is no longer the fresh one.
    TempDir fresh("vel-fresh");
    ASSERT_EQ(run_process(vel_binary(), {"new", "IMAGE.VEL"}, fresh.path()).exit_code, 0);
    EXPECT_NE(read_bytes(dir / "IMAGE.VEL"), read_bytes(fresh / "IMAGE.VEL"));
}

} // namespace
