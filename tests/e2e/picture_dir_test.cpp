// A hostile or shared picture directory, through the runner and vel: links under the names the
// save and the export use for their copies, entries under IMAGE.VEL that DOS could never have,
// and a second run on a directory that is in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/core/storage/dir_lock.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kQuit = "key 10 71\nkey 15 79\nrun\n";
// A stroke, a save and an export.
const std::string kSaveAndExport =
    "run\nkey 62\ndrag 330 220 950 600\nrun\nkey 6B\nrun\nkey 9B\nrun\n" + std::string(kQuit);

std::string vel_binary() {
    return std::string(MASKPAINT_BIN_DIR) + "/vel";
}

Bytes sample_image() {
    testsupport::Picture picture;
    for (int x = 0; x < 640; x += 5) {
        picture.set_pixel(1, x, 399 - x % 400, static_cast<uint8_t>(1 + x % 15));
    }
    return testsupport::image_file_bytes(picture);
}

bool whole_picture(const fs::path& file) {
    testsupport::Picture p;
    return testsupport::read_image_file(file, p);
}

} // namespace

// Links under IMAGE.VE$ and IMAGE.BM$, symbolic or hard, to the picture itself or to a file
// outside: the save and the export replace the link with a file of their own, so nothing
// outside is written and IMAGE.VEL ends up the saved picture.
TEST(PictureDir, links_under_the_copies_names_are_replaced_and_never_written_through) {
    struct Case {
        const char* name;
        bool to_picture; // else to a file outside the directory
        bool hard;
    };
    const Case cases[] = {
        {"IMAGE.VE$", true, false}, {"IMAGE.VE$", false, false}, {"IMAGE.VE$", true, true},
        {"IMAGE.VE$", false, true}, {"IMAGE.BM$", true, false},  {"IMAGE.BM$", false, false},
        {"IMAGE.BM$", true, true},  {"IMAGE.BM$", false, true},
    };
    const Bytes original = sample_image();
    const Bytes outside_bytes(5000, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.hard ? " hard" : " symbolic") + " link to " +
                     (c.to_picture ? "IMAGE.VEL" : "a file outside"));
        testsupport::TempDir work("links");
        const fs::path dir = work / "dos";
        fs::create_directories(dir);
        testsupport::write_bytes(dir / "IMAGE.VEL", original);
        const fs::path outside = work / "outside.bin";
        testsupport::write_bytes(outside, outside_bytes);
        const fs::path target = c.to_picture ? dir / "IMAGE.VEL" : outside;
        if (c.hard) {
            fs::create_hard_link(target, dir / c.name);
        } else {
            fs::create_symlink(target, dir / c.name);
        }

        const auto r = testsupport::run_headless(dir, kSaveAndExport);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("Saved."), std::string::npos);
        EXPECT_NE(r.out.find("BMP Saved."), std::string::npos);
        EXPECT_EQ(testsupport::read_bytes(outside), outside_bytes);
        EXPECT_TRUE(whole_picture(dir / "IMAGE.VEL"));
        EXPECT_FALSE(fs::is_symlink(dir / "IMAGE.VEL"));
        EXPECT_NE(testsupport::read_bytes(dir / "IMAGE.VEL"), original);
        EXPECT_EQ(testsupport::read_bytes(dir / "IMAGE.BMP").size(), 128118u);
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.insert(e.path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"IMAGE.BMP", "IMAGE.VEL"}));
    }
}

// A symlinked IMAGE.VEL loads through the link; saving replaces the link, not its target.
TEST(PictureDir, a_symlinked_picture_loads_and_its_save_leaves_the_target_alone) {
    testsupport::TempDir work("symlinked");
    const fs::path dir = work / "dos";
    fs::create_directories(dir);
    const Bytes original = sample_image();
    testsupport::write_bytes(work / "elsewhere.vel", original);
    fs::create_symlink(work / "elsewhere.vel", dir / "IMAGE.VEL");
    const auto r = testsupport::run_headless(dir, kSaveAndExport);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testsupport::read_bytes(work / "elsewhere.vel"), original);
    EXPECT_FALSE(fs::is_symlink(dir / "IMAGE.VEL"));
    EXPECT_TRUE(whole_picture(dir / "IMAGE.VEL"));
}

// Entries DOS cannot have under IMAGE.VEL: the start fails with exit 15 as for a missing
// picture, and vel reports them; nothing waits for a writer that never comes (the runs are
// killed after a few seconds, far more than any of them needs).
TEST(PictureDir, a_fifo_a_socket_or_an_oversized_file_is_no_picture_and_nothing_hangs) {
    enum class Kind { fifo, socket, oversized };
    for (const Kind kind : {Kind::fifo, Kind::socket, Kind::oversized}) {
        SCOPED_TRACE(kind == Kind::fifo ? "FIFO" : kind == Kind::socket ? "socket" : "oversized");
        testsupport::TempDir dir("special");
        const fs::path file = dir / "IMAGE.VEL";
        int sock = -1;
        if (kind == Kind::fifo) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        } else if (kind == Kind::socket) {
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(file.string().size(), sizeof addr.sun_path);
            std::strcpy(addr.sun_path, file.c_str());
            ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        } else {
            testsupport::write_bytes(file, sample_image());
            fs::resize_file(file, (uint64_t{1} << 32) + testsupport::kImageFileBytes);
        }

        const auto run = testsupport::run_process(
            testsupport::headless_binary(), {"--dir", dir.path().string()}, dir.path(), "", 5);
        EXPECT_EQ(run.exit_code, 15) << run.err;
        EXPECT_NE(run.out.find("Failed to load image"), std::string::npos);

        const auto info =
            testsupport::run_process(vel_binary(), {"info", file.string()}, dir.path(), "", 5);
        EXPECT_EQ(info.exit_code, 1);
        EXPECT_NE(info.err.find(file.string()), std::string::npos) << info.err;
        const auto import = testsupport::run_process(
            vel_binary(), {"import", file.string(), (dir / "OUT.VEL").string()}, dir.path(), "", 5);
        EXPECT_EQ(import.exit_code, 1);
        EXPECT_NE(import.err.find(file.string()), std::string::npos) << import.err;
        EXPECT_FALSE(fs::exists(dir / "OUT.VEL"));
        if (sock >= 0) {
            ::close(sock);
        }
    }
}

// A run waiting for its script on standard input holds the directory; a second runner and a
// vel command writing there are refused at once, naming the directory and the holder; a vel
// command that only reads goes ahead. Once the first run ends the directory is free again.
TEST(PictureDir, a_second_run_on_a_directory_in_use_is_refused_with_exit_69) {
    testsupport::TempDir dir("in-use");
    testsupport::write_bytes(dir / "IMAGE.VEL", sample_image());
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const std::string binary = testsupport::headless_binary();
    const std::string dir_arg = dir.path().string();
    const pid_t first = ::fork();
    if (first == 0) {
        ::dup2(in[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(binary.c_str(), binary.c_str(), "--dir", dir_arg.c_str(), "--script", "-",
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(in[0]);
    // Until the first run holds the lock: a second one that wins the race would be refused
    // by nothing.
    struct stat st {};
    ASSERT_EQ(::stat(dir_arg.c_str(), &st), 0);
    const std::string held = " " + std::to_string(first) + " ";
    bool holding = false;
    for (int i = 0; i < 500 && !holding; ++i) {
        const std::string locks = testsupport::read_text("/proc/locks");
        holding = locks.find(held) != std::string::npos &&
                  locks.find(":" + std::to_string(st.st_ino) + " ") != std::string::npos;
        if (!holding) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(holding);

    const std::string refusal =
        "the picture directory " + dir_arg + " is in use by process " + std::to_string(first);
    const auto second = testsupport::run_headless(dir.path(), kSaveAndExport);
    EXPECT_EQ(second.exit_code, 69);
    EXPECT_EQ(second.err, "maskpaint-headless: " + refusal + "\n");
    EXPECT_EQ(second.out, "");
    const auto vel_new = testsupport::run_process(
        vel_binary(), {"new", (dir / "OTHER.VEL").string()}, dir.path(), "", 5);
    EXPECT_EQ(vel_new.exit_code, 69);
    EXPECT_EQ(vel_new.err, "vel: " + refusal + "\n");
    EXPECT_FALSE(fs::exists(dir / "OTHER.VEL"));
    const auto vel_info = testsupport::run_process(
        vel_binary(), {"info", (dir / "IMAGE.VEL").string()}, dir.path(), "", 5);
    EXPECT_EQ(vel_info.exit_code, 0) << vel_info.err;

    const std::string script = "run\n" + std::string(kQuit);
    ASSERT_EQ(::write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    ::close(in[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testsupport::run_headless(dir.path(), kSaveAndExport).exit_code, 0);
}

// A read-only IMAGE.VEL or IMAGE.BMP (no owner-write bit, whoever runs) is never replaced: the
// save or export says it failed, and the file keeps its bytes and its mode, with nothing
// beside it.
TEST(PictureDir, read_only_targets_fail_the_save_and_the_export_and_stay_as_they_are) {
    testsupport::TempDir dir("read-only");
    const Bytes original = sample_image();
    const Bytes old_bmp(128118, 0x42);
    testsupport::write_bytes(dir / "IMAGE.VEL", original);
    testsupport::write_bytes(dir / "IMAGE.BMP", old_bmp);
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(dir / "IMAGE.VEL", read_only);
    fs::permissions(dir / "IMAGE.BMP", read_only);
    const auto r = testsupport::run_headless(dir.path(), kSaveAndExport);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Failed to save."), std::string::npos);
    EXPECT_NE(r.out.find("Failed to save BMP."), std::string::npos);
    EXPECT_EQ(testsupport::read_bytes(dir / "IMAGE.VEL"), original);
    EXPECT_EQ(testsupport::read_bytes(dir / "IMAGE.BMP"), old_bmp);
    EXPECT_EQ(fs::status(dir / "IMAGE.VEL").permissions(), read_only);
    EXPECT_EQ(fs::status(dir / "IMAGE.BMP").permissions(), read_only);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"IMAGE.BMP", "IMAGE.VEL"}));
}

// A start without IMAGE.VEL takes a complete copy an interrupted save left, the new one first,
// and says so; a copy of the wrong size or magic is never taken.
TEST(PictureDir, a_start_finishes_an_interrupted_save_only_with_a_complete_copy) {
    const Bytes older = sample_image();
    Bytes newer = older;
    newer[100] ^= 0xFF;
    Bytes wrong_magic = older;
    wrong_magic[0] = 'q';
    const Bytes short_copy(older.begin(), older.end() - 1);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, Bytes>> copies;
        int exit_code;
        const Bytes* loaded; // what IMAGE.VEL then is
    };
    const Case cases[] = {
        {"the new copy", {{"IMAGE.VE$", newer}, {"IMAGE.VE~", older}}, 0, &newer},
        {"the old copy", {{"IMAGE.VE~", older}}, 0, &older},
        {"a cut-off new copy", {{"IMAGE.VE$", short_copy}, {"IMAGE.VE~", older}}, 0, &older},
        {"a copy of the wrong magic", {{"IMAGE.VE$", wrong_magic}}, 15, nullptr},
        {"a cut-off copy alone", {{"IMAGE.VE$", short_copy}}, 15, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("recover");
        for (const auto& [name, bytes] : c.copies) {
            testsupport::write_bytes(dir / name, bytes);
        }
        const auto r = testsupport::run_headless(dir.path(), "run\n" + std::string(kQuit));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const bool recovered =
            r.out.find("Image recovered from interrupted save\r\n") != std::string::npos;
        EXPECT_EQ(recovered, c.loaded != nullptr) << r.out;
        if (c.loaded != nullptr) {
            EXPECT_EQ(testsupport::read_bytes(dir / "IMAGE.VEL"), *c.loaded);
        } else {
            EXPECT_FALSE(fs::exists(dir / "IMAGE.VEL"));
            for (const auto& [name, bytes] : c.copies) {
                EXPECT_EQ(testsupport::read_bytes(dir / name), bytes) << name;
            }
        }
    }
}

// Host files that differ only in case are one DOS name to the program. The runner names each
// such pair before the program starts; the program cannot use the name, so a picture under it
// does not load and a save or an export onto it, or through copies under it, fails with every
// file left as it was. Names of their own beside them work as ever.
TEST(PictureDir, two_host_files_under_one_dos_name_are_named_and_neither_is_touched) {
    const Bytes picture = sample_image();
    Bytes other = picture;
    other[200] ^= 0xFF;
    const Bytes bitmap(128118, 0x42);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const Bytes*>> files;
        const char* warning;
        int exit_code;
        std::vector<const char*> said; // on standard output
        const char* written;           // the one file the run writes, else nullptr
    };
    const Case cases[] = {
        {"the picture twice",
         {{"IMAGE.VEL", &picture}, {"image.vel", &other}},
         "holds both IMAGE.VEL and image.vel; DOS sees one name: rename one\n",
         15,
         {"Failed to load image"},
         nullptr},
        {"the picture three times",
         {{"IMAGE.VEL", &picture}, {"Image.Vel", &other}, {"image.vel", &other}},
         "holds IMAGE.VEL, Image.Vel and image.vel; DOS sees one name: rename all but one\n",
         15,
         {"Failed to load image"},
         nullptr},
        {"the bitmap twice",
         {{"IMAGE.VEL", &picture}, {"IMAGE.BMP", &bitmap}, {"image.bmp", &bitmap}},
         "holds both IMAGE.BMP and image.bmp; DOS sees one name: rename one\n",
         0,
         {"Saved.", "Failed to save BMP."},
         "IMAGE.VEL"},
        {"the old copy twice",
         {{"IMAGE.VEL", &picture}, {"IMAGE.VE~", &other}, {"image.ve~", &other}},
         "holds both IMAGE.VE~ and image.ve~; DOS sees one name: rename one\n",
         0,
         {"Failed to save.", "BMP Saved."},
         "IMAGE.BMP"},
        {"the new copy twice",
         {{"IMAGE.VEL", &picture}, {"IMAGE.VE$", &other}, {"Image.Ve$", &other}},
         "holds both IMAGE.VE$ and Image.Ve$; DOS sees one name: rename one\n",
         0,
         {"Failed to save.", "BMP Saved."},
         "IMAGE.BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("twins");
        for (const auto& [name, bytes] : c.files) {
            testsupport::write_bytes(dir / name, *bytes);
        }
        const auto r = testsupport::run_headless(dir.path(), kSaveAndExport);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err.rfind("maskpaint-headless: " + dir.path().string() + " " + c.warning, 0),
                  0u)
            << r.err;
        for (const char* said : c.said) {
            EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
        }
        std::vector<std::string> names;
        for (const auto& [name, bytes] : c.files) {
            if (c.written == nullptr || name != std::string(c.written)) {
                EXPECT_EQ(testsupport::read_bytes(dir / name), *bytes) << name;
            }
            names.emplace_back(name);
        }
        if (c.written != nullptr && !fs::exists(dir / c.written)) {
            ADD_FAILURE() << c.written << " was not written";
        } else if (c.written != nullptr) {
            names.emplace_back(c.written);
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        EXPECT_EQ(dir.names(), names);
    }
}

// A picture and a bitmap spelt in small letters keep their spelling when the program replaces
// them: no second spelling appears beside them, and the next start loads what was saved.
TEST(PictureDir, a_save_and_an_export_keep_the_host_spelling_of_what_they_replace) {
    testsupport::TempDir dir("spelling");
    const Bytes original = sample_image();
    testsupport::write_bytes(dir / "image.vel", original);
    testsupport::write_bytes(dir / "Image.Bmp", Bytes(128118, 0x42));
    const auto r = testsupport::run_headless(dir.path(), kSaveAndExport);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Saved."), std::string::npos);
    EXPECT_NE(r.out.find("BMP Saved."), std::string::npos);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Image.Bmp", "image.vel"}));
    EXPECT_NE(testsupport::read_bytes(dir / "image.vel"), original);
    EXPECT_TRUE(whole_picture(dir / "image.vel"));
    EXPECT_EQ(fs::file_size(dir / "Image.Bmp"), 128118u);
    EXPECT_NE(testsupport::read_bytes(dir / "Image.Bmp"), Bytes(128118, 0x42));
}

// The window is refused before it opens (so without any display), the same way.
TEST(PictureDir, a_window_on_a_directory_in_use_is_refused_before_it_opens) {
    const std::string window = std::string(MASKPAINT_BIN_DIR) + "/maskpaint";
    if (!fs::exists(window)) {
        GTEST_SKIP() << "built without the window";
    }
    testsupport::TempDir dir("window-in-use");
    testsupport::write_bytes(dir / "IMAGE.VEL", sample_image());
    host::DirectoryLock held;
    std::string error;
    ASSERT_TRUE(held.acquire(dir.path().string(), error)) << error;
    const auto r =
        testsupport::run_process(std::string(MASKPAINT_BIN_DIR) + "/maskpaint",
                                 {"--dir", dir.path().string(), "--no-state"}, dir.path(), "", 10);
    EXPECT_EQ(r.exit_code, 69);
    EXPECT_EQ(r.err, "maskpaint: the picture directory " + dir.path().string() +
                         " is in use by process " + std::to_string(::getpid()) + "\n");
}
