// Command-line options of both hosts: what each builds into the machine configuration, and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include <cstdlib>

#include "host/core/session/options.h"
#include "tests/support/support.h"

namespace {

bool parse(std::vector<const char*> args, host::Options& o, std::string& error,
           host::HostKind kind = host::HostKind::headless) {
    args.insert(args.begin(), "maskpaint-headless");
    return host::parse_options(static_cast<int>(args.size()), args.data(), kind, o, error);
}

TEST(Options, defaults_are_the_documented_machine) {
    host::Options o;
    std::string error;
    ASSERT_TRUE(parse({}, o, error)) << error;
    const pc98::MachineConfig def;
    EXPECT_EQ(o.config.cpu, pc98::CpuKind::v86);
    EXPECT_EQ(o.config.dos_major, 6);
    EXPECT_EQ(o.config.dos_minor, 20);
    EXPECT_TRUE(o.config.hires);
    EXPECT_EQ(o.config.free_paragraphs, def.free_paragraphs);
    EXPECT_TRUE(o.config.mouse);
    EXPECT_TRUE(o.config.resident_palette);
    EXPECT_EQ(o.config.ems, pc98::EmsKind::lim40);
    EXPECT_EQ(o.config.ems_pages, 2048);
    EXPECT_EQ(o.config.disk_free, UINT64_MAX);
    EXPECT_EQ(o.config.dir, ".");
    EXPECT_FALSE(o.has_script);
    EXPECT_FALSE(o.has_state);
}

TEST(Options, every_option_reaches_the_configuration) {
    host::Options o;
    std::string error;
    ASSERT_TRUE(
        parse({"--script", "s.txt", "--dir", "/tmp/d", "--state=/tmp/s", "--cpu", "80286", "--dos",
               "3.00", "--no-hires", "--free-paragraphs", "17999", "--no-mouse",
               "--no-resident-palette", "--ems", "3.2", "--ems-pages=144", "--disk-free", "1000"},
              o, error))
        << error;
    EXPECT_TRUE(o.has_script);
    EXPECT_EQ(o.script, "s.txt");
    EXPECT_EQ(o.config.dir, "/tmp/d");
    EXPECT_TRUE(o.has_state);
    EXPECT_EQ(o.state_dir, "/tmp/s");
    EXPECT_EQ(o.config.cpu, pc98::CpuKind::i80286);
    EXPECT_EQ(o.config.dos_major, 3);
    EXPECT_EQ(o.config.dos_minor, 0);
    EXPECT_FALSE(o.config.hires);
    EXPECT_EQ(o.config.free_paragraphs, 17999u);
    EXPECT_FALSE(o.config.mouse);
    EXPECT_FALSE(o.config.resident_palette);
    EXPECT_EQ(o.config.ems, pc98::EmsKind::lim32);
    EXPECT_EQ(o.config.ems_pages, 144);
    EXPECT_EQ(o.config.disk_free, 1000u);

    struct Cpu {
        const char* name;
        pc98::CpuKind kind;
    } cpus[] = {{"8086", pc98::CpuKind::i8086},
                {"80186", pc98::CpuKind::i80186},
                {"80386", pc98::CpuKind::i80386},
                {"v86", pc98::CpuKind::v86}};
    for (const Cpu& c : cpus) {
        ASSERT_TRUE(parse({"--cpu", c.name}, o, error)) << c.name;
        EXPECT_EQ(o.config.cpu, c.kind) << c.name;
    }
    ASSERT_TRUE(parse({"--dos", "2.11"}, o, error));
    EXPECT_EQ(o.config.dos_major, 2);
    EXPECT_EQ(o.config.dos_minor, 11);
    ASSERT_TRUE(parse({"--ems", "none"}, o, error));
    EXPECT_EQ(o.config.ems, pc98::EmsKind::none);
    ASSERT_TRUE(parse({"--script", "-"}, o, error));
    EXPECT_EQ(o.script, "-");

    // Faults: call numbers in decimal, statuses in hex; --fail-dos and --fail-ems repeat.
    ASSERT_TRUE(
        parse({"--fail-dos", "12:1d", "--fail-dos=3:05", "--fail-ems", "7:FF", "--power-cut", "40"},
              o, error))
        << error;
    ASSERT_EQ(o.config.dos_faults.size(), 2u);
    EXPECT_EQ(o.config.dos_faults[0].at, 12u);
    EXPECT_EQ(o.config.dos_faults[0].status, 0x1D);
    EXPECT_EQ(o.config.dos_faults[1].at, 3u);
    EXPECT_EQ(o.config.dos_faults[1].status, 0x05);
    for (const pc98::FaultPoint& p : o.config.dos_faults) {
        EXPECT_FALSE(p.persistent);
        EXPECT_EQ(p.function, 0); // every file service counts
    }
    ASSERT_EQ(o.config.ems_faults.size(), 1u);
    EXPECT_EQ(o.config.ems_faults[0].at, 7u);
    EXPECT_EQ(o.config.ems_faults[0].status, 0xFF);
    EXPECT_EQ(o.config.power_cut_at, 40u);
}

TEST(Options, bad_options_are_refused_with_a_reason) {
    const std::vector<std::vector<const char*>> bad = {
        {"--bogus"},
        {"one.vel", "two.vel"},
        {"picture.bmp"},
        {"picture.ve$"},
        {"pics/"},
        {"pics/picture.vel", "--dir", "pics"},
        {"--cpu"},
        {"--cpu", "68000"},
        {"--dos", "6"},
        {"--dos", "6.2"},
        {"--dos", "a.bc"},
        {"--dos", "123.00"},
        {"--free-paragraphs", "-1"},
        {"--free-paragraphs", "4294967296"},
        {"--ems", "5.0"},
        {"--ems-pages", "65536"},
        {"--disk-free", "lots"},
        {"--disk-free", "99999999999999999999999"},
        {"--no-mouse=1"},
        {"--script", ""},
        {"--dir="},
        {"--fullscreen"},
        {"--no-state"},
        {"--fail-dos", "5"},
        {"--fail-dos", "0:05"},
        {"--fail-dos", ":05"},
        {"--fail-dos", "5:"},
        {"--fail-dos", "5:0x05"},
        {"--fail-dos", "5:12345"},
        {"--fail-ems", "5:100"},
        {"--fail-ems", "-1:80"},
        {"--power-cut", "0"},
        {"--power-cut", "later"},
    };
    for (const auto& args : bad) {
        host::Options o;
        std::string error;
        EXPECT_FALSE(parse(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(Options, the_window_takes_its_own_options_and_no_script) {
    host::Options o;
    std::string error;
    ASSERT_TRUE(parse({"--fullscreen", "--no-state", "--swap-roll-keys", "--integer-scale"}, o,
                      error, host::HostKind::window))
        << error;
    EXPECT_TRUE(o.fullscreen);
    EXPECT_TRUE(o.no_state);
    EXPECT_TRUE(o.swap_roll_keys);
    EXPECT_TRUE(o.integer_scale);
    EXPECT_FALSE(parse({"--integer-scale"}, o, error, host::HostKind::headless));
    EXPECT_FALSE(parse({"--script", "s"}, o, error, host::HostKind::window));
    EXPECT_FALSE(parse({"--state", "x", "--no-state"}, o, error, host::HostKind::window));
}

// --help is written from the option rows, and README says the same: its runner table lists the
// runner's options in their order, with their values as --help shows them, and the window's
// synopsis names each option of the window alone and none the window does not take.
TEST(Options, readme_lists_the_rows_the_parser_reads) {
    const std::string readme =
        testsupport::read_text(std::filesystem::path(MASKPAINT_SOURCE_DIR) / "README.md");
    std::vector<std::string> runner_rows;
    for (const host::OptionRow& row : host::option_rows()) {
        if (row.hosts != host::OptionHosts::window) {
            runner_rows.push_back(host::option_synopsis(row));
        }
    }
    const std::string runner = testsupport::markdown_section(
        readme, "## The scripted runner: `build/bin/maskpaint-headless`");
    EXPECT_EQ(testsupport::markdown_table_first_cells(
                  testsupport::markdown_section(runner, "### Options")),
              runner_rows);

    const std::string window =
        testsupport::markdown_section(readme, "## The window: `build/bin/maskpaint`");
    const size_t open = window.find("```");
    ASSERT_NE(open, std::string::npos) << "the window's section has no synopsis";
    const std::string synopsis = window.substr(open, window.find("```", open + 3) - open);
    for (const host::OptionRow& row : host::option_rows()) {
        if (row.hosts == host::OptionHosts::window) {
            EXPECT_NE(synopsis.find(host::option_synopsis(row)), std::string::npos)
                << host::option_synopsis(row) << " is missing from README's window synopsis";
        }
    }
    for (size_t at = synopsis.find("--"); at != std::string::npos; at = synopsis.find("--", at)) {
        const size_t end = synopsis.find_first_of(" ]", at);
        const std::string name = synopsis.substr(at, end - at);
        bool taken = false;
        for (const host::OptionRow& row : host::option_rows()) {
            taken = taken || (row.name == name && row.hosts != host::OptionHosts::headless);
        }
        EXPECT_TRUE(taken) << "README's window synopsis names " << name;
        at = end;
    }
}

// The parser takes the first row of a name for the host: a second row of that name and host
// would be dead, its help shown and never read.
TEST(Options, each_host_has_one_row_for_each_name) {
    for (const host::OptionHosts hosts : {host::OptionHosts::headless, host::OptionHosts::window}) {
        std::vector<std::string_view> names;
        for (const host::OptionRow& row : host::option_rows()) {
            if (row.hosts == host::OptionHosts::both || row.hosts == hosts) {
                EXPECT_EQ(std::count(names.begin(), names.end(), row.name), 0) << row.name;
                names.push_back(row.name);
                EXPECT_NE(row.store, nullptr) << row.name;
            }
        }
    }
}

TEST(Options, a_picture_file_names_its_directory_and_the_host_names_dos_sees) {
    using Table = decltype(pc98::MachineConfig::dos_names);
    const struct {
        const char* file;
        const char* dir;
        Table names;
    } cases[] = {
        {.file = "art/sunset.vel",
         .dir = "art",
         .names = {{"IMAGE.VEL", "sunset.vel"},
                   {"IMAGE.VE$", "sunset.ve$"},
                   {"IMAGE.VE~", "sunset.ve~"},
                   {"IMAGE.BMP", "sunset.bmp"},
                   {"IMAGE.BM$", "sunset.bm$"},
                   {"IMAGE.BM~", "sunset.bm~"}}},
        // The export follows the extension's letter case.
        {.file = "SUNSET.VEL",
         .dir = ".",
         .names = {{"IMAGE.VEL", "SUNSET.VEL"},
                   {"IMAGE.VE$", "SUNSET.VE$"},
                   {"IMAGE.VE~", "SUNSET.VE~"},
                   {"IMAGE.BMP", "SUNSET.BMP"},
                   {"IMAGE.BM$", "SUNSET.BM$"},
                   {"IMAGE.BM~", "SUNSET.BM~"}}},
        // Not a three-letter extension: the copies add their mark.
        {.file = "/my picture",
         .dir = "/",
         .names = {{"IMAGE.VEL", "my picture"},
                   {"IMAGE.VE$", "my picture$"},
                   {"IMAGE.VE~", "my picture~"},
                   {"IMAGE.BMP", "my picture.bmp"},
                   {"IMAGE.BM$", "my picture.bm$"},
                   {"IMAGE.BM~", "my picture.bm~"}}},
    };
    for (const auto& c : cases) {
        host::Options o;
        std::string error;
        ASSERT_TRUE(parse({c.file}, o, error, host::HostKind::window)) << error;
        EXPECT_EQ(o.picture, c.file);
        EXPECT_EQ(o.config.dir, c.dir) << c.file;
        EXPECT_EQ(o.config.dos_names, c.names) << c.file;
    }
    // Without one, the drive shows the directory's own names.
    host::Options o;
    std::string error;
    ASSERT_TRUE(parse({"--dir", "pics"}, o, error, host::HostKind::window));
    EXPECT_TRUE(o.config.dos_names.empty());
    EXPECT_TRUE(o.picture.empty());
}

TEST(Options, the_default_state_directory_follows_xdg_one_per_picture_directory) {
    const char* old_xdg = std::getenv("XDG_STATE_HOME");
    const std::string saved_xdg = old_xdg != nullptr ? old_xdg : "";
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home != nullptr ? old_home : "";
    namespace fs = std::filesystem;
    const fs::path tmp = fs::temp_directory_path() / ("state-dir-" + std::to_string(getpid()));
    fs::create_directories(tmp / "pics" / "a");
    fs::create_directories(tmp / "pics" / "b");
    fs::create_directory_symlink(tmp / "pics" / "a", tmp / "link");
    const std::string a = (tmp / "pics" / "a").string();
    setenv("XDG_STATE_HOME", "/somewhere/state", 1);
    const std::string state_a = host::default_state_dir(a);
    EXPECT_EQ(state_a.rfind("/somewhere/state/maskpaint/", 0), 0u) << state_a;
    // Named from the real path: however the directory is spelt, the same state.
    EXPECT_EQ(host::default_state_dir(a + "/"), state_a);
    EXPECT_EQ(host::default_state_dir((tmp / "pics" / "b" / ".." / "a").string()), state_a);
    EXPECT_EQ(host::default_state_dir((tmp / "link").string()), state_a);
    // Another picture directory, another state.
    EXPECT_NE(host::default_state_dir((tmp / "pics" / "b").string()), state_a);
    EXPECT_NE(state_a.find("pics-a-"), std::string::npos) << state_a;
    EXPECT_EQ(host::default_state_dir((tmp / "missing").string()), "");
    // A picture opened by name has a state of its own, apart from its directory's and from
    // its neighbours'.
    const std::string sunset = host::default_state_dir(a, "sunset.vel");
    EXPECT_NE(sunset, state_a);
    EXPECT_NE(sunset, host::default_state_dir(a, "dusk.vel"));
    EXPECT_EQ(sunset, host::default_state_dir((tmp / "link").string(), "sunset.vel"));
    setenv("XDG_STATE_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(host::default_state_dir(a).rfind("/home/someone/.local/state/maskpaint/", 0), 0u);
    // A relative HOME is no home either: the state would land under the working directory and
    // no longer follow the picture.
    for (const char* home : {"relative/home", "", "."}) {
        setenv("HOME", home, 1);
        EXPECT_EQ(host::default_state_dir(a), "") << "HOME=" << home;
    }
    fs::remove_all(tmp);
    if (old_home != nullptr) {
        setenv("HOME", saved_home.c_str(), 1);
    }
    if (old_xdg != nullptr) {
        setenv("XDG_STATE_HOME", saved_xdg.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
}

} // namespace
