// Golden sessions: every tests/sessions/NAME.txt is a runner script. Each runs in a fresh
// picture directory holding the sample picture and a fresh state directory, and what it leaves
// is compared with the references committed beside it:
//   - every file the script writes (its working directory is empty at the start), by the same
//     name: shots by their pixels, text dumps and everything else byte for byte;
//   - NAME.log: the runner's exit status and the program's console output;
//   - NAME.VEL and NAME.BMP: IMAGE.VEL when the session changed it, IMAGE.BMP when it wrote one.
// A file the script writes must be named NAME.EXT or NAME-PART.EXT, so each reference says which
// session it belongs to.
//
// On a mismatch the actual result is written beside the reference as NAME-ACTUAL.EXT (or
// NAME-PART-ACTUAL.EXT) and the failure names the first difference: the pixel with both colours,
// the line and column, or the byte. A missing reference is written from the run and the test
// fails, so a new session is looked at before it is committed. With MASKPAINT_UPDATE_GOLDEN=1
// every reference is rewritten from the run and the test passes: scripts/update-golden.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "host/core/storage/picture_files.h"
#include "tests/support/bytes.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

#ifdef MASKPAINT_SOURCE_DIR
const fs::path kSessions = fs::path(MASKPAINT_SOURCE_DIR) / "tests" / "sessions";
#else
const fs::path kSessions = "tests/sessions";
#endif

std::string bin(const std::string& name) {
#ifdef MASKPAINT_BIN_DIR
    return std::string(MASKPAINT_BIN_DIR) + "/" + name;
#else
    return name;
#endif
}

bool updating() {
    const char* v = std::getenv("MASKPAINT_UPDATE_GOLDEN");
    return v != nullptr && std::string(v) == "1";
}

std::vector<std::string> session_names() {
    std::vector<std::string> names;
    if (fs::is_directory(kSessions)) {
        for (const auto& entry : fs::directory_iterator(kSessions)) {
            if (entry.path().extension() == ".txt") {
                names.push_back(entry.path().stem().string());
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// NAME.EXT -> NAME-ACTUAL.EXT; the extension is everything from the first dot, so a dotted
// reference keeps its whole extension.
std::string actual_name(const std::string& reference) {
    const size_t dot = reference.find('.');
    if (dot == std::string::npos) {
        return reference + "-ACTUAL";
    }
    return reference.substr(0, dot) + "-ACTUAL" + reference.substr(dot);
}

bool is_actual(const std::string& name) {
    return name.find("-ACTUAL") != std::string::npos;
}

// The session a file belongs to: the longest session name it starts with, followed by "." or
// "-" (so "zoom-scrolled.png" belongs to "zoom-scrolled" even when there is a session "zoom").
std::string owner(const std::string& file, const std::vector<std::string>& sessions) {
    std::string best;
    for (const std::string& s : sessions) {
        if (file.size() > s.size() && file.compare(0, s.size(), s) == 0 &&
            (file[s.size()] == '.' || file[s.size()] == '-') && s.size() > best.size()) {
            best = s;
        }
    }
    return best;
}

std::string rgb(const uint8_t* p) {
    std::ostringstream o;
    o << "(" << int{p[0]} << ", " << int{p[1]} << ", " << int{p[2]} << ")";
    return o.str();
}

// Shots: the same size and the same colour at every pixel. Empty when they match.
std::string compare_png(const fs::path& expected, const fs::path& actual) {
    picture::RgbImage e, a;
    bool alpha = false;
    std::string error;
    if (!host::read_png_rgb(expected.string(), e, alpha, error)) {
        return "the reference cannot be read: " + error;
    }
    if (!host::read_png_rgb(actual.string(), a, alpha, error)) {
        return "the shot cannot be read: " + error;
    }
    std::ostringstream o;
    if (e.width != a.width || e.height != a.height) {
        o << "the reference is " << e.width << " x " << e.height << ", the shot " << a.width
          << " x " << a.height;
        return o.str();
    }
    size_t differing = 0;
    size_t first = e.rgb.size();
    for (size_t i = 0; i < e.rgb.size(); i += 3) {
        if (e.rgb[i] != a.rgb[i] || e.rgb[i + 1] != a.rgb[i + 1] || e.rgb[i + 2] != a.rgb[i + 2]) {
            first = std::min(first, i);
            ++differing;
        }
    }
    if (differing == 0) {
        return {};
    }
    const size_t pixel = first / 3;
    o << differing << " pixels differ; the first at (" << pixel % e.width << ", " << pixel / e.width
      << "): expected RGB " << rgb(&e.rgb[first]) << ", actual RGB " << rgb(&a.rgb[first]);
    return o.str();
}

// Text dumps and logs: the first differing line and column, with both lines.
std::string compare_text(const std::string& e, const std::string& a) {
    if (e == a) {
        return {};
    }
    size_t line = 1, start = 0, i = 0;
    while (i < e.size() && i < a.size() && e[i] == a[i]) {
        if (e[i] == '\n') {
            ++line;
            start = i + 1;
        }
        ++i;
    }
    auto line_at = [start](const std::string& s) {
        const size_t end = s.find('\n', start);
        return start >= s.size()
                   ? std::string("(nothing)")
                   : "\"" + s.substr(start, end == std::string::npos ? end : end - start) + "\"";
    };
    std::ostringstream o;
    o << "line " << line << ", column " << i - start + 1 << " differs:\n  expected " << line_at(e)
      << "\n  actual   " << line_at(a);
    return o.str();
}

// A picture file: the shared byte comparison, and for IMAGE.VEL where its first difference lies
// in the file's layout.
std::string compare_picture_files(const std::vector<uint8_t>& e, const std::vector<uint8_t>& a,
                                  bool image_file) {
    const ::testing::AssertionResult same = testsupport::same_bytes("result", "reference", a, e);
    if (same) {
        return {};
    }
    std::ostringstream o;
    o << same.message();
    const auto parted =
        std::mismatch(e.begin(), e.begin() + std::min(e.size(), a.size()), a.begin());
    const auto i = static_cast<size_t>(parted.first - e.begin());
    if (image_file && i >= 56 && i < e.size()) {
        const size_t plane = (i - 56) / testsupport::kImagePlaneBytes;
        const size_t at = (i - 56) % testsupport::kImagePlaneBytes;
        o << "\nbyte " << i << " is in plane " << plane << ", row " << at / 80 << ", pixels "
          << at % 80 * 8 << ".." << at % 80 * 8 + 7;
    } else if (image_file && i >= 8 && i < 56) {
        o << "\nbyte " << i << " is in palette entry " << (i - 8) / 3;
    }
    return o.str();
}

class GoldenSession : public ::testing::TestWithParam<std::string> {
  protected:
    // Compares one result with its reference, writing the reference (when missing or when
    // updating) or the actual file (on a mismatch). The result file is in the run's directory.
    void check(const fs::path& result, const std::string& reference_name) {
        const fs::path reference = kSessions / reference_name;
        const fs::path actual = kSessions / actual_name(reference_name);
        checked_.insert(reference_name);
        fs::remove(actual);
        if (updating()) {
            fs::copy_file(result, reference, fs::copy_options::overwrite_existing);
            return;
        }
        if (!fs::exists(reference)) {
            fs::copy_file(result, reference);
            ADD_FAILURE() << "no reference " << reference_name
                          << ": written from this run; look at it, then commit it";
            return;
        }
        const std::string ext = reference.extension().string();
        std::string difference;
        if (ext == ".png") {
            difference = compare_png(reference, result);
        } else if (ext == ".VEL" || ext == ".BMP") {
            difference = compare_picture_files(testsupport::read_bytes(reference),
                                               testsupport::read_bytes(result), ext == ".VEL");
        } else {
            difference =
                compare_text(testsupport::read_text(reference), testsupport::read_text(result));
        }
        if (!difference.empty()) {
            fs::copy_file(result, actual);
            ADD_FAILURE() << reference_name << " differs from the reference; the result is in "
                          << actual.filename().string() << "\n"
                          << difference;
        }
    }

    std::set<std::string> checked_;
};

TEST_P(GoldenSession, matches_its_references) {
    const std::string name = GetParam();
    const std::vector<std::string> sessions = session_names();
    testsupport::TempDir tmp("golden");
    const fs::path pictures = tmp / "dos";
    const fs::path state = tmp / "state";
    const fs::path out = tmp / "out";
    fs::create_directory(pictures);
    fs::create_directory(out);

    const testsupport::ProcessResult sample =
        testsupport::run_process(bin("make-sample"), {(pictures / "IMAGE.VEL").string()}, out);
    ASSERT_EQ(sample.exit_code, 0) << sample.err;
    const std::vector<uint8_t> picture = testsupport::read_bytes(pictures / "IMAGE.VEL");

    const testsupport::ProcessResult r =
        testsupport::run_process(testsupport::headless_binary(),
                                 {"--script", (kSessions / (name + ".txt")).string(), "--dir",
                                  pictures.string(), "--state", state.string()},
                                 out);
    ASSERT_GE(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 64)
        << "the session should end in a quit or at the end of its script; exit status "
        << r.exit_code << "\n"
        << r.err;

    const fs::path log = tmp / "log";
    testsupport::write_text(log, "exit status " + std::to_string(r.exit_code) + "\n" + r.out);
    check(log, name + ".log");

    std::vector<fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(out)) {
        outputs.push_back(entry.path());
    }
    std::sort(outputs.begin(), outputs.end());
    for (const fs::path& file : outputs) {
        const std::string f = file.filename().string();
        if (owner(f, sessions) != name || is_actual(f) || file.extension() == ".txt") {
            ADD_FAILURE() << "the script writes " << f << ": name its outputs " << name
                          << ".EXT or " << name << "-PART.EXT (not .txt, not -ACTUAL)";
            continue;
        }
        check(file, f);
    }

    const fs::path saved = pictures / "IMAGE.VEL";
    if (testsupport::read_bytes(saved) != picture) {
        check(saved, name + ".VEL");
    }
    if (fs::exists(pictures / "IMAGE.BMP")) {
        check(pictures / "IMAGE.BMP", name + ".BMP");
    }

    // A reference this run did not produce: the script no longer writes it, or the session no
    // longer saves.
    for (const auto& entry : fs::directory_iterator(kSessions)) {
        const std::string f = entry.path().filename().string();
        if (entry.path().extension() == ".txt" || is_actual(f) || owner(f, sessions) != name ||
            checked_.count(f) != 0) {
            continue;
        }
        if (updating()) {
            fs::remove(entry.path());
        } else {
            ADD_FAILURE() << "the reference " << f << " was not produced by this run";
        }
    }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
        '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Sessions, GoldenSession, ::testing::ValuesIn(session_names()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenSession);

} // namespace
