// A save and an export cut short or failed at each of their DOS calls, through the runner's own
// options. The calls are counted first with `counters`; then the power is cut at each one in
// turn, and each one in turn fails with access denied, write fault and disk full. After a cut a
// fresh start must find the old file or the new one, byte for byte, with no help; after a failed
// call the program says so, keeps the old file and leaves nothing beside it. The same holds with
// the files spelt in small letters (which they keep), and with a second spelling of a file
// beside it, where every call of the run, cut or failed, leaves every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using Bytes = std::vector<uint8_t>;

constexpr const char* kQuit = "key 10 71\nkey 15 79\nrun\n";

struct Operation {
    const char* what;
    const char* key; // f·10 saves, CTRL+f·10 exports
    const char* target;
    std::vector<std::string> args;
    const char* saved;
    const char* failed;
    bool small_letters = false; // the directory's files spelt image.vel, image.bmp
};

const Operation kOperations[] = {
    {"save", "6B", "IMAGE.VEL", {}, "Saved.", "Failed to save."},
    {"save on DOS 3.00", "6B", "IMAGE.VEL", {"--dos", "3.00"}, "Saved.", "Failed to save."},
    {"export", "9B", "IMAGE.BMP", {}, "BMP Saved.", "Failed to save BMP."},
    {"save in small letters", "6B", "IMAGE.VEL", {}, "Saved.", "Failed to save.", true},
    {"export in small letters", "9B", "IMAGE.BMP", {}, "BMP Saved.", "Failed to save BMP.", true},
};

void PrintTo(const Operation& operation, std::ostream* os) {
    *os << operation.what;
}

uint32_t dos_file_calls(const fs::path& counters) {
    const std::string text = testsupport::read_text(counters);
    const std::string key = "dos_file_calls ";
    const size_t at = text.find(key);
    return at == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::stoul(text.substr(at + key.size())));
}

std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The one entry of dir that DOS finds under a name, in whatever letter case it is spelt.
fs::path found(const fs::path& dir, const std::string& dos_name) {
    std::vector<fs::path> matches;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (upper(e.path().filename().string()) == dos_name) {
            matches.push_back(e.path());
        }
    }
    EXPECT_EQ(matches.size(), 1u) << dos_name;
    return matches.empty() ? dir / dos_name : matches.front();
}

std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

class SaveSteps : public ::testing::TestWithParam<Operation> {
  protected:
    // The picture directory as each run finds it: the old picture and, for the export, an old
    // bitmap of it.
    void SetUp() override {
        testsupport::Picture picture;
        for (int x = 0; x < 640; x += 3) {
            picture.set_pixel(0, x, x % 400, static_cast<uint8_t>(x % 16));
        }
        old_image = testsupport::image_file_bytes(picture);
        fresh_dir();
        if (std::string(GetParam().target) == "IMAGE.BMP") {
            ASSERT_EQ(run("run\nkey 9B\nrun\n" + std::string(kQuit)).exit_code, 0);
            old_target = testsupport::read_bytes(found(dos, "IMAGE.BMP"));
        } else {
            old_target = old_image;
        }
        // The run every case repeats, counted.
        fresh_dir();
        const ProcessResult probe = run(script(true));
        ASSERT_EQ(probe.exit_code, 0) << probe.err;
        ASSERT_NE(probe.out.find(GetParam().saved), std::string::npos);
        first = dos_file_calls(work / "before.txt") + 1;
        last = dos_file_calls(work / "after.txt");
        new_target = testsupport::read_bytes(found(dos, GetParam().target));
        ASSERT_NE(new_target, old_target);
        EXPECT_EQ(names(dos), expected_names()) << "a file replaced keeps its spelling";
        ASSERT_GT(last, first);
    }

    void fresh_dir() {
        fs::remove_all(dos);
        fs::create_directories(dos);
        testsupport::write_bytes(dos / spelt("IMAGE.VEL"), old_image);
        if (!old_target.empty() && std::string(GetParam().target) == "IMAGE.BMP") {
            testsupport::write_bytes(dos / spelt("IMAGE.BMP"), old_target);
        }
    }

    std::string spelt(const std::string& name) const {
        std::string s = name;
        for (char& c : s) {
            c = GetParam().small_letters ? static_cast<char>(std::tolower(c)) : c;
        }
        return s;
    }
    // What the directory holds before and after the operation, whether it lands or not.
    std::set<std::string> expected_names() const {
        return {spelt("IMAGE.VEL"), spelt(GetParam().target)};
    }

    // A stroke that changes the picture, then the save or export between two counter dumps.
    std::string script(bool counted) const {
        std::string s = "run\nkey 62\ndrag 330 220 950 600\nrun\n";
        if (counted) {
            s += "counters " + (work / "before.txt").string() + "\n";
        }
        s += "key " + std::string(GetParam().key) + "\nrun\n";
        if (counted) {
            s += "counters " + (work / "after.txt").string() + "\n";
        }
        return s + kQuit;
    }

    ProcessResult run(const std::string& text, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = GetParam().args;
        args.insert(args.end(), extra.begin(), extra.end());
        return testsupport::run_headless(dos, text, args);
    }

    // Every call of the operation, but of a long run of writes only its ends and a few between:
    // the drive is in the same state at each of them.
    std::vector<uint32_t> calls() const {
        std::vector<uint32_t> out;
        for (uint32_t n = first; n <= last; ++n) {
            if (last - first < 40 || n < first + 6 || n > last - 12 || (n - first) % 250 == 0) {
                out.push_back(n);
            }
        }
        return out;
    }

    testsupport::TempDir work{"save-steps"};
    const fs::path dos = work / "dos";
    Bytes old_image, old_target, new_target;
    uint32_t first = 0, last = 0;
};

} // namespace

TEST_P(SaveSteps, a_power_cut_at_any_call_leaves_the_old_or_the_new_file_for_the_next_start) {
    const fs::path state = work / "state";
    int old_kept = 0, new_kept = 0;
    for (const uint32_t n : calls()) {
        SCOPED_TRACE("power cut at call " + std::to_string(n));
        fresh_dir();
        fs::remove_all(state);
        const ProcessResult cut =
            run(script(false), {"--power-cut", std::to_string(n), "--state", state.string()});
        ASSERT_EQ(cut.exit_code, 67) << cut.err;
        EXPECT_EQ(names(state), std::set<std::string>{"state.lock"}) << "the state was written";

        const ProcessResult fresh = run("run\n" + std::string(kQuit));
        ASSERT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
        // A copy the start recovered is spelt as the program spells it; anything else keeps
        // its spelling. Either way DOS finds exactly one file under each name.
        const Bytes now = testsupport::read_bytes(found(dos, GetParam().target));
        EXPECT_TRUE(now == old_target || now == new_target);
        old_kept += now == old_target;
        new_kept += now == new_target;
        EXPECT_EQ(testsupport::read_bytes(found(dos, "IMAGE.VEL")).size(),
                  testsupport::kImageFileBytes);
    }
    EXPECT_GT(old_kept, 0);
    EXPECT_GT(new_kept, 0);
}

TEST_P(SaveSteps, a_failed_call_anywhere_keeps_the_old_file_and_leaves_nothing_beside_it) {
    const std::set<std::string> expected = expected_names();
    for (const char* code : {"05", "1D", "27"}) {
        for (const uint32_t n : calls()) {
            SCOPED_TRACE(std::string("call ") + std::to_string(n) + " fails with " + code);
            fresh_dir();
            const ProcessResult r =
                run(script(false), {"--fail-dos", std::to_string(n) + ":" + code});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_NE(r.out.find(GetParam().failed), std::string::npos);
            EXPECT_EQ(testsupport::read_bytes(dos / spelt(GetParam().target)), old_target);
            EXPECT_EQ(names(dos), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(operations, SaveSteps, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& p) {
                             std::string name = p.param.what;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

// A second spelling beside the file a save or an export replaces: DOS cannot use that name, so
// the save's picture never loads and the export fails at its first call. A power cut at every
// DOS call of the run, and each of them failed in turn, leave every file as it was, spelling
// and bytes.
TEST(SaveStepsWithATwin, every_call_cut_or_failed_leaves_every_file_as_it_was) {
    testsupport::Picture picture;
    picture.set_pixel(0, 10, 10, 3);
    const Bytes image = testsupport::image_file_bytes(picture);
    Bytes twin_image = image;
    twin_image[100] ^= 0xFF;
    const Bytes bitmap(128118, 0x42), twin_bitmap(128118, 0x24);
    const struct {
        const char* what;
        const char* key;
        std::vector<std::pair<const char*, const Bytes*>> files;
        int exit_code; // of a run without faults
        const char* said;
    } cases[] = {
        {"save",
         "6B",
         {{"IMAGE.VEL", &image}, {"image.vel", &twin_image}},
         15,
         "Failed to load image"},
        {"export",
         "9B",
         {{"IMAGE.VEL", &image}, {"IMAGE.BMP", &bitmap}, {"Image.bmp", &twin_bitmap}},
         0,
         "Failed to save BMP."},
    };
    for (const auto& c : cases) {
        testsupport::TempDir work("twin-steps");
        const fs::path dos = work / "dos";
        const std::string script =
            "run\nkey 62\ndrag 330 220 950 600\nrun\nkey " + std::string(c.key) + "\nrun\n" + kQuit;
        const auto fresh_dir = [&] {
            fs::remove_all(dos);
            fs::create_directories(dos);
            for (const auto& [name, bytes] : c.files) {
                testsupport::write_bytes(dos / name, *bytes);
            }
        };
        const auto expect_as_it_was = [&] {
            std::set<std::string> expected;
            for (const auto& [name, bytes] : c.files) {
                EXPECT_EQ(testsupport::read_bytes(dos / name), *bytes) << name;
                expected.insert(name);
            }
            EXPECT_EQ(names(dos), expected);
        };
        // Every call of the run is cut in turn until a run gets past its last one.
        uint32_t calls = 0;
        for (uint32_t n = 1; n < 200; ++n) {
            SCOPED_TRACE(std::string(c.what) + ": power cut at call " + std::to_string(n));
            fresh_dir();
            const ProcessResult cut =
                testsupport::run_headless(dos, script, {"--power-cut", std::to_string(n)});
            expect_as_it_was();
            if (cut.exit_code != 67) {
                EXPECT_EQ(cut.exit_code, c.exit_code) << cut.err;
                EXPECT_NE(cut.out.find(c.said), std::string::npos) << cut.out;
                calls = n - 1;
                break;
            }
        }
        ASSERT_GT(calls, 0u) << c.what;
        for (const char* code : {"05", "1D", "27"}) {
            for (uint32_t n = 1; n <= calls; ++n) {
                SCOPED_TRACE(std::string(c.what) + ": call " + std::to_string(n) + " fails with " +
                             code);
                fresh_dir();
                testsupport::run_headless(dos, script,
                                          {"--fail-dos", std::to_string(n) + ":" + code});
                expect_as_it_was();
            }
        }
    }
}
