// Saves and exports against a failing disk, driven through whole runs of the program: the n-th
// write call fails, the disk fills at a chosen byte, the file cannot be created. Whatever the
// point of failure, the status line reports it, the previous IMAGE.VEL / IMAGE.BMP is untouched,
// no temporary file is left behind, the disk gets its space back, and the program goes on: the
// next attempt succeeds and the run ends normally.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/support/bytes.h"
#include "tests/support/support.h"
#include "tests/support/whole_runs.h"
#include "tools/soak/driver.h"

namespace {

using soak::Bytes;
using soak::Session;

constexpr uint32_t kSaveWrites = 11;     // magic, palette, nine planes
constexpr uint32_t kExportWrites = 1002; // header, colour table, 1,000 chunks of pixel data

using testsupport::paint_stroke;

// A clean run that also closed every file it opened.
void expect_clean_run(const Session& s) {
    testsupport::expect_clean_run(s);
    EXPECT_EQ(s.machine->drive.open_files(), 0);
}

class FileFaults : public ::testing::Test {
  protected:
    void SetUp() override { soak::write_file(dir / "IMAGE.VEL", original); }

    pc98::MachineConfig config() const {
        pc98::MachineConfig c;
        c.dir = dir.path().string();
        return c;
    }
    std::vector<std::string> names() const { return soak::directory_names(dir.path()); }

    testsupport::TempDir dir{"file-faults"};
    const Bytes original = soak::sample_image(11);
};

// The document must have changed, or a save that wrote nothing would look like one that kept
// the old file.
soak::Step expect_document_changed(const Bytes& original) {
    return soak::call_step(
        [&original](pc98::Machine& m) { ASSERT_NE(soak::expected_image(m), original); });
}

} // namespace

// Write calls 1..11 are the first save's; call 12 is the first of the second save, which must
// then keep the file the first one wrote.
TEST_F(FileFaults, a_failed_write_at_every_write_call_of_a_save_keeps_the_previous_image) {
    for (uint32_t n = 1; n <= kSaveWrites + 1; ++n) {
        SCOPED_TRACE("write call " + std::to_string(n));
        soak::write_file(dir / "IMAGE.VEL", original);
        pc98::MachineConfig c = config();
        c.dos_faults = {{.at = n, .status = pc98::dos_error::write_fault, .function = 0x40}};
        Session s(c);
        auto saved = std::make_shared<Bytes>();
        paint_stroke(s.hooks, 400, 260, 900, 560);
        s.hooks.add(expect_document_changed(original));
        s.hooks.add(soak::key_step(soak::key::f10));
        s.hooks.add(soak::call_step([&, n, saved](pc98::Machine& m) {
            if (n <= kSaveWrites) {
                EXPECT_EQ(soak::status_line(m), "Failed to save.6b");
                EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), original);
            } else {
                EXPECT_EQ(soak::status_line(m), "Saved.6b");
                EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), soak::expected_image(m));
            }
            EXPECT_EQ(names(), std::vector<std::string>{"IMAGE.VEL"});
            *saved = soak::read_file(dir / "IMAGE.VEL");
        }));
        paint_stroke(s.hooks, 900, 220, 330, 590);
        s.hooks.add(soak::key_step(soak::key::f10));
        s.hooks.add(soak::call_step([&, n, saved](pc98::Machine& m) {
            if (n <= kSaveWrites) {
                EXPECT_EQ(soak::status_line(m), "Saved.6b");
                EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), soak::expected_image(m));
            } else {
                EXPECT_EQ(soak::status_line(m), "Failed to save.6b");
                EXPECT_NE(soak::expected_image(m), *saved);
                EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), *saved);
            }
            EXPECT_EQ(names(), std::vector<std::string>{"IMAGE.VEL"});
        }));
        s.hooks.add_keys({soak::key::q, soak::key::y});
        s.run();
        expect_clean_run(s);
    }
}

// The disk fills at a spread of byte offsets through the file: every offset of the magic and
// the palette, both sides of every plane boundary, and seeded random offsets in between. The
// save needs room for a whole new file beside the old one, so any smaller amount fails.
TEST_F(FileFaults, a_disk_that_fills_anywhere_in_a_save_keeps_the_previous_image) {
    std::set<uint64_t> offsets;
    for (uint64_t b = 0; b <= soak::kImageHeaderBytes + 1; ++b) {
        offsets.insert(b);
    }
    for (uint64_t k = 1; k <= 9; ++k) {
        const uint64_t boundary = soak::kImageHeaderBytes + k * soak::kPlaneBytes;
        offsets.insert(boundary - 1);
        if (boundary < soak::kImageBytes) {
            offsets.insert(boundary);
            offsets.insert(boundary + 1);
        }
    }
    std::mt19937_64 random(20240611);
    while (offsets.size() < 120) {
        offsets.insert(random() % soak::kImageBytes);
    }
    for (const uint64_t free : offsets) {
        SCOPED_TRACE("bytes free " + std::to_string(free));
        pc98::MachineConfig c = config();
        c.disk_free = free;
        Session s(c);
        paint_stroke(s.hooks, 330, 600, 950, 220);
        s.hooks.add(expect_document_changed(original));
        for (int attempt = 0; attempt < 2; ++attempt) {
            s.hooks.add(soak::key_step(soak::key::f10));
            s.hooks.add(soak::call_step([&](pc98::Machine& m) {
                EXPECT_EQ(soak::status_line(m), "Failed to save.6b");
                EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), original);
                EXPECT_EQ(names(), std::vector<std::string>{"IMAGE.VEL"});
                EXPECT_EQ(m.drive.disk_free(), free) << "the partial file's space was not freed";
            }));
        }
        s.hooks.add_keys({soak::key::q, soak::key::y});
        s.run();
        expect_clean_run(s);
    }
}

TEST_F(FileFaults, a_save_with_exactly_one_file_of_room_succeeds_and_can_be_repeated) {
    pc98::MachineConfig c = config();
    c.disk_free = soak::kImageBytes;
    Session s(c);
    for (int attempt = 0; attempt < 3; ++attempt) {
        paint_stroke(s.hooks, 330 + 100 * attempt, 210, 600, 600);
        s.hooks.add(soak::key_step(soak::key::f10));
        s.hooks.add(soak::call_step([&](pc98::Machine& m) {
            EXPECT_EQ(soak::status_line(m), "Saved.6b");
            EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), soak::expected_image(m));
            // The old file's room came back when the new one took its name.
            EXPECT_EQ(m.drive.disk_free(), soak::kImageBytes);
        }));
    }
    s.hooks.add_keys({soak::key::q, soak::key::y});
    s.run();
    expect_clean_run(s);
}

TEST_F(FileFaults, a_file_that_cannot_be_created_fails_the_save_and_the_next_one_works) {
    pc98::MachineConfig c = config();
    c.dos_faults = {{.at = 1, .status = pc98::dos_error::access_denied, .function = 0x3C}};
    Session s(c);
    paint_stroke(s.hooks, 500, 300, 700, 300);
    s.hooks.add(soak::key_step(soak::key::f10));
    s.hooks.add(soak::call_step([&](pc98::Machine& m) {
        EXPECT_EQ(soak::status_line(m), "Failed to save.6b");
        EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), original);
        EXPECT_EQ(names(), std::vector<std::string>{"IMAGE.VEL"});
    }));
    s.hooks.add(soak::key_step(soak::key::f10));
    s.hooks.add(soak::call_step([&](pc98::Machine& m) {
        EXPECT_EQ(soak::status_line(m), "Saved.6b");
        EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), soak::expected_image(m));
    }));
    s.hooks.add_keys({soak::key::q, soak::key::y});
    s.run();
    expect_clean_run(s);
}

// An image cut off anywhere, or grown by a byte, is refused at start-up with exit code 15 and
// its message, before the display is started, and the file is left as it was.
TEST_F(FileFaults, a_cut_off_image_is_refused_at_start_up_and_left_as_it_was) {
    std::set<size_t> cuts = {
        0, 1, 7, 8, 9, 55, 56, 57, soak::kImageBytes - 1, soak::kImageBytes + 1};
    std::mt19937_64 random(5);
    while (cuts.size() < 40) {
        cuts.insert(random() % soak::kImageBytes);
    }
    for (const size_t cut : cuts) {
        SCOPED_TRACE("image of " + std::to_string(cut) + " bytes");
        Bytes bytes = original;
        bytes.resize(cut, 0);
        soak::write_file(dir / "IMAGE.VEL", bytes);
        Session s(config());
        s.run();
        EXPECT_TRUE(s.result.terminated);
        EXPECT_EQ(s.result.exit_code, 15);
        EXPECT_FALSE(s.hooks.reached_main_loop());
        EXPECT_FALSE(s.machine->gfx.display_on());
        EXPECT_NE(s.hooks.console().find("Failed to load image\r\n"), std::string::npos);
        EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), bytes);
        EXPECT_EQ(names(), std::vector<std::string>{"IMAGE.VEL"});
    }
}

// ---- The bitmap export ----------------------------------------------------------------------

class ExportFaults : public FileFaults {
  protected:
    void SetUp() override {
        FileFaults::SetUp();
        soak::write_file(dir / "IMAGE.BMP", previous_bmp());
    }

    // A real export of the original picture, made once: what a failing export must leave.
    static const Bytes& previous_bmp() {
        static const Bytes bytes = [] {
            testsupport::TempDir d("previous-bmp");
            soak::write_file(d / "IMAGE.VEL", soak::sample_image(11));
            pc98::MachineConfig c;
            c.dir = d.path().string();
            Session s(c);
            s.hooks.add_keys({soak::key::ctrl_f10, soak::key::q, soak::key::y});
            s.run();
            return soak::read_file(d / "IMAGE.BMP");
        }();
        return bytes;
    }

    const std::vector<std::string> both{"IMAGE.BMP", "IMAGE.VEL"};

    // A failing export (checked by `failed`), then one that works.
    void export_twice(Session& s, std::function<void(pc98::Machine&)> failed) {
        paint_stroke(s.hooks, 340, 590, 940, 230);
        s.hooks.add(soak::key_step(soak::key::ctrl_f10));
        s.hooks.add(soak::call_step(std::move(failed)));
        s.hooks.add(soak::key_step(soak::key::ctrl_f10));
        s.hooks.add(soak::call_step([this](pc98::Machine& m) {
            EXPECT_EQ(soak::status_line(m), "BMP Saved.9b");
            EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.BMP"), soak::expected_bmp(m));
            EXPECT_EQ(names(), both);
        }));
        s.hooks.add_keys({soak::key::q, soak::key::y});
        s.run();
        expect_clean_run(s);
    }

    void expect_export_failed(pc98::Machine& m) {
        EXPECT_EQ(soak::status_line(m), "Failed to save BMP.9b");
        EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.BMP"), previous_bmp());
        EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.VEL"), original);
        EXPECT_EQ(names(), both);
    }
};

struct WriteRange {
    uint32_t first, last;
};

void PrintTo(const WriteRange& r, std::ostream* os) {
    *os << "write calls " << r.first << ".." << r.last;
}

class ExportWriteFaults : public ExportFaults, public ::testing::WithParamInterface<WriteRange> {};

// Every write call of an export, split in ranges that run side by side.
TEST_P(ExportWriteFaults, a_failed_write_at_every_write_call_of_an_export_keeps_the_previous_bmp) {
    for (uint32_t n = GetParam().first; n <= GetParam().last; ++n) {
        SCOPED_TRACE("write call " + std::to_string(n));
        soak::write_file(dir / "IMAGE.BMP", previous_bmp());
        pc98::MachineConfig c = config();
        c.dos_faults = {{.at = n, .status = pc98::dos_error::write_fault, .function = 0x40}};
        Session s(c);
        if (n <= kExportWrites) {
            export_twice(s, [this](pc98::Machine& m) { expect_export_failed(m); });
        } else {
            // Call 1,003 is the first of a second export, which must keep the first one's file.
            paint_stroke(s.hooks, 340, 590, 940, 230);
            auto exported = std::make_shared<Bytes>();
            s.hooks.add(soak::key_step(soak::key::ctrl_f10));
            s.hooks.add(soak::call_step([this, exported](pc98::Machine& m) {
                EXPECT_EQ(soak::status_line(m), "BMP Saved.9b");
                *exported = soak::read_file(dir / "IMAGE.BMP");
                EXPECT_EQ(*exported, soak::expected_bmp(m));
            }));
            paint_stroke(s.hooks, 900, 220, 330, 590);
            s.hooks.add(soak::key_step(soak::key::ctrl_f10));
            s.hooks.add(soak::call_step([this, exported](pc98::Machine& m) {
                EXPECT_EQ(soak::status_line(m), "Failed to save BMP.9b");
                EXPECT_NE(soak::expected_bmp(m), *exported);
                EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.BMP"), *exported);
                EXPECT_EQ(names(), both);
            }));
            s.hooks.add_keys({soak::key::q, soak::key::y});
            s.run();
            expect_clean_run(s);
        }
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(calls, ExportWriteFaults,
                         ::testing::Values(WriteRange{1, 125}, WriteRange{126, 250},
                                           WriteRange{251, 375}, WriteRange{376, 500},
                                           WriteRange{501, 625}, WriteRange{626, 750},
                                           WriteRange{751, 875}, WriteRange{876, 1003}),
                         [](const ::testing::TestParamInfo<WriteRange>& p) {
                             return std::to_string(p.param.first) + "_to_" +
                                    std::to_string(p.param.last);
                         });

TEST_F(ExportFaults, a_disk_that_fills_anywhere_in_an_export_keeps_the_previous_bmp) {
    std::set<uint64_t> offsets = {0,
                                  1,
                                  53,
                                  54,
                                  55,
                                  117,
                                  118,
                                  119,
                                  245,
                                  246,
                                  247,
                                  soak::kBmpBytes - 129,
                                  soak::kBmpBytes - 128,
                                  soak::kBmpBytes - 1};
    std::mt19937_64 random(77);
    while (offsets.size() < 60) {
        offsets.insert(random() % soak::kBmpBytes);
    }
    for (const uint64_t free : offsets) {
        SCOPED_TRACE("bytes free " + std::to_string(free));
        pc98::MachineConfig c = config();
        c.disk_free = free;
        Session s(c);
        paint_stroke(s.hooks, 340, 590, 940, 230);
        s.hooks.add(soak::key_step(soak::key::ctrl_f10));
        s.hooks.add(soak::call_step([&](pc98::Machine& m) {
            expect_export_failed(m);
            EXPECT_EQ(m.drive.disk_free(), free);
        }));
        s.hooks.add_keys({soak::key::q, soak::key::y});
        s.run();
        expect_clean_run(s);
    }
}

TEST_F(ExportFaults, an_export_with_exactly_one_bitmap_of_room_succeeds) {
    pc98::MachineConfig c = config();
    c.disk_free = soak::kBmpBytes;
    Session s(c);
    paint_stroke(s.hooks, 340, 590, 940, 230);
    s.hooks.add(soak::key_step(soak::key::ctrl_f10));
    s.hooks.add(soak::call_step([&](pc98::Machine& m) {
        EXPECT_EQ(soak::status_line(m), "BMP Saved.9b");
        EXPECT_SAME_BYTES(soak::read_file(dir / "IMAGE.BMP"), soak::expected_bmp(m));
    }));
    s.hooks.add_keys({soak::key::q, soak::key::y});
    s.run();
    expect_clean_run(s);
}

TEST_F(ExportFaults, a_bitmap_that_cannot_be_created_fails_the_export_and_the_next_one_works) {
    pc98::MachineConfig c = config();
    c.dos_faults = {{.at = 1, .status = pc98::dos_error::access_denied, .function = 0x3C}};
    Session s(c);
    export_twice(s, [this](pc98::Machine& m) { expect_export_failed(m); });
}

TEST_F(FileFaults, a_failed_first_export_leaves_no_bitmap_at_all) {
    pc98::MachineConfig c = config();
    c.dos_faults = {{.at = 500, .status = pc98::dos_error::write_fault, .function = 0x40}};
    Session s(c);
    s.hooks.add(soak::key_step(soak::key::ctrl_f10));
    s.hooks.add(soak::call_step([&](pc98::Machine& m) {
        EXPECT_EQ(soak::status_line(m), "Failed to save BMP.9b");
        EXPECT_EQ(names(), std::vector<std::string>{"IMAGE.VEL"});
    }));
    s.hooks.add_keys({soak::key::q, soak::key::y});
    s.run();
    expect_clean_run(s);
}
