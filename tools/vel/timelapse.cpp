/*
 * Replays a recorded session on a copy of its start directory and writes the images it showed as
 * an animated GIF. command_timelapse checks the paths, takes the lock of the output's directory,
 * and for each attempt makes a fresh copy, opens the output and a GIF writer, and calls replay.
 * There a ScriptRunner drives the machine while a Camera watches and passes what it sees to a Film
 * that was given the writer. The film's count of candidate frames comes back to the command, which
 * may replay once more to fit a frame budget. The output is replaced only by the commit at the
 * end.
 */
#include "tools/vel/timelapse.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editor/frame/records.h"
#include "editor/inspect.h"
#include "host/core/screen/compose.h"
#include "host/core/screen/title.h"
#include "host/core/session/options.h"
#include "host/core/session/runner.h"
#include "host/core/session/script.h"
#include "host/core/storage/dir_lock.h"
#include "host/core/storage/files.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "picture/document.h"
#include "picture/gif.h"
#include "tools/vel/shared.h"
#include "tools/vel/timelapse_camera.h"
#include "tools/vel/timelapse_film.h"
#include "tools/vel/vel.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

const char* const kHelp = R"(usage: vel timelapse --dir START_DIR --script RECORDING -o OUT.gif
                     [--view screen|picture] [--speed X] [--max-frames N] [--scale N]
                     [--force]

Replays a recorded session (maskpaint --record FILE, or any script of
maskpaint-headless) with the runner's own code, on a private copy of START_DIR
(nothing there is written), and writes an animated GIF of it: a frame wherever
the image shown changed, each shown as long as the session showed it, the last
held for three seconds, the whole played again and again.

  --dir START_DIR      the picture directory the session started from
  --script RECORDING   the recording or script ("-" for standard input)
  -o, --output OUT.gif the GIF to write
  --view screen        the whole 1120 x 750 screen, panels and text (default)
  --view picture       the 640 x 400 picture alone, as an export shows it
  --speed X            X times as fast as the session (default 1; 0.01..10000);
                       a main-loop pass of the program counts as 1/60 s
  --max-frames N       at most N frames (2..1000000), dropped evenly over the
                       session; by default every change is a frame
  --scale N            every pixel N x N (1..8, default 1)
  --force              replace an existing OUT.gif

A frame shown for less than 1/50 s (the least most viewers keep to) is merged
into the next. The script's own outputs (shot, text, vram, counters) are not
written, and its expect-text checks are passed over. An error in the script, a
run that cannot start, or a GIF that cannot be written leaves OUT.gif as it was.
)";

int usage(std::ostream& err, const std::string& problem) {
    return usage_error(err, "timelapse", problem);
}

int file_problem(std::ostream& err, const std::string& name, const std::string& problem) {
    return file_error(err, name, problem);
}

// Filled by parse_settings, which lets it through only with all three strings non-empty. Speed,
// scale and the frame budget are written straight into film, so what is not given keeps the
// default of FilmSettings.
struct Settings {
    std::string dir, script, out;
    bool picture_view = false;
    FilmSettings film;
    bool force = false;
};

bool parse_speed(const std::string& text, double& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    // strtod sets errno only on failure, so it is cleared first. end must reach the closing zero,
    // which refuses "2x"; "1e3" is accepted as 1000, while "inf" and "nan" fall to isfinite.
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(value) && value >= 0.01 &&
           value <= 10000;
}

// A frame budget: vel's shared whole numbers stop at six digits, a budget goes to seven.
bool parse_frames(const std::string& text, uint64_t& value) {
    // Seven digits are just enough for the upper bound 1000000 and cannot overflow; "9999999" gets
    // past this test and is refused by the range below.
    if (text.empty() || text.size() > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::strtoull(text.c_str(), nullptr, 10);
    return value >= 2 && value <= 1000000;
}

// The command line, read by vel's shared reader; false with the status to end with (a usage
// error, or 0 after --help).
bool parse_settings(int argc, const char* const* argv, Settings& s, std::ostream& out,
                    std::ostream& err, int& status) {
    static const std::vector<OptionSpec> kSpecs = {
        {"--dir", 1},   {"--script", 1}, {"-o", 1},      {"--output", 1},     {"--view", 1},
        {"--speed", 1}, {"--scale", 1},  {"--force", 0}, {"--max-frames", 1},
    };
    Parsed parsed;
    if (!parse("timelapse", argc, argv, kSpecs, kHelp, parsed, out, err, status)) {
        return false;
    }
    if (!parsed.positional.empty()) {
        status = usage(err, "unexpected argument '" + parsed.positional.front() + "'");
        return false;
    }
    // Options are applied in the order given, so a later one overrides an earlier one, also
    // between -o and --output.
    for (const auto& [name, values] : parsed.options) {
        // --force carries no values, so front() must not be called on its empty list.
        const std::string value = values.empty() ? std::string() : values.front();
        int whole = 0;
        if (name == "--dir") {
            s.dir = value;
        } else if (name == "--script") {
            s.script = value;
        } else if (name == "-o" || name == "--output") {
            s.out = value;
        } else if (name == "--force") {
            s.force = true;
        } else if (name == "--view") {
            if (value != "screen" && value != "picture") {
                status = usage(err, "'--view' takes screen or picture, not '" + value + "'");
                return false;
            }
            s.picture_view = value == "picture";
        } else if (name == "--speed") {
            if (!parse_speed(value, s.film.speed)) {
                status = usage(err, "'--speed' takes a number 0.01..10000, not '" + value + "'");
                return false;
            }
        } else if (name == "--scale") {
            if (!parse_number(value, 1, 8, whole)) {
                status = usage(err, "'--scale' takes a whole number 1..8, not '" + value + "'");
                return false;
            }
            s.film.scale = whole;
        } else {
            // Takes every name not tested above, which is --max-frames alone. A new entry in
            // kSpecs needs its own branch before this one, or its value would be read as a frame
            // budget.
            if (!parse_frames(value, s.film.max_frames)) {
                status = usage(err, "'--max-frames' takes a whole number 2..1000000, not '" +
                                        value + "'");
                return false;
            }
        }
    }
    // Pairs each required field with the words that name it in the message. An empty value, as in
    // "--dir=", counts as missing, and the first gap in this order is the one reported.
    for (const auto& [given, name] :
         {std::pair{&s.dir, "--dir START_DIR"}, std::pair{&s.script, "--script RECORDING"},
          std::pair{&s.out, "-o OUT.gif"}}) {
        if (given->empty()) {
            status = usage(err, std::string("needs ") + name);
            return false;
        }
    }
    return true;
}

// ---- The private copy of the start directory -----------------------------------------------

// A directory of our own under the system's temporary directory, removed with what is in it.
class PrivateDir {
  public:
    // path_ stays empty until the directory has been made, so nothing is removed if that failed.
    // The error code form of remove_all is used because a destructor must not throw; what cannot
    // be removed is left behind.
    ~PrivateDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    // Copies the files of dir (not its subdirectories: DOS sees none of them).
    bool copy_of(const std::string& dir, std::string& problem) {
        // An empty TMPDIR is treated like an unset one. mkdtemp overwrites the six X in place, so
        // name must be a writable buffer and holds the real path afterwards.
        const char* tmp = std::getenv("TMPDIR");
        std::string name =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vel-timelapse-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            problem = "cannot make a private directory: " + host::errno_text();
            return false;
        }
        // Set before the first copy, so the destructor also clears away a copy that stopped
        // halfway.
        path_ = name;
        std::error_code ec;
        // If dir cannot be opened, the iterator equals the end, the loop does not run, and ec is
        // reported after it.
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
            std::error_code kind;
            // Follows links, so a link to a regular file is copied as a file. An entry whose kind
            // cannot be read is skipped.
            if (!entry.is_regular_file(kind)) {
                continue;
            }
            if (!fs::copy_file(entry.path(), fs::path(path_) / entry.path().filename(), ec)) {
                problem = "cannot copy " + entry.path().string() + ": " + ec.message();
                return false;
            }
        }
        // A successful copy_file clears ec and a failed one has returned already, so what is left
        // here is the error from opening the directory.
        if (ec) {
            problem = "cannot read the directory: " + ec.message();
            return false;
        }
        return true;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// One replay of the session into the film. false with a one-line reason in problem.
bool replay(const Settings& s, const std::string& dir, host::TextFont& font, Film& film,
            std::string& problem) {
    // The configuration comes from the host's own option parser, fed a made-up command line, so
    // the replay gets the settings maskpaint-headless would have with only --dir given.
    const char* args[] = {"maskpaint-headless", "--dir", dir.c_str()};
    host::Options options;
    if (!host::parse_options(3, args, host::HostKind::headless, options, problem) ||
        !host::check_dos_directory(options.config.dir, problem)) {
        return false;
    }
    std::unique_ptr<host::ScriptReader> script = host::ScriptReader::open(s.script, problem);
    if (!script) {
        return false;
    }
    char* said = nullptr;
    size_t said_size = 0;
    // Messages go to memory so that the reason for a stop can be quoted later; the console's
    // output is thrown away. The buffer belongs to this function, which has to free it after
    // closing the stream.
    std::FILE* messages = ::open_memstream(&said, &said_size);
    std::FILE* console = std::fopen("/dev/null", "w");
    if (messages == nullptr || console == nullptr) {
        problem = "cannot open the replay's streams: " + host::errno_text();
        // Either stream may be the one that failed, so whichever did open is closed here.
        if (messages != nullptr) {
            std::fclose(messages);
            std::free(said);
        }
        if (console != nullptr) {
            std::fclose(console);
        }
        return false;
    }
    auto machine = std::make_unique<pc98::Machine>(options.config);
    Camera camera(s.picture_view, &font, film);
    bool ok = true;
    {
        // The runner is given both streams and the camera, so this inner block ends its life
        // before the streams are closed and while the camera still exists.
        host::ScriptRunner runner(std::move(script), s.script == "-" ? "<stdin>" : s.script, &font,
                                  console, messages,
                                  host::ProgramRecords::of(editor::kRecordGroups));
        runner.attach(*machine);
        runner.pass_over_outputs();
        runner.watch(&camera);
        // The machine outlives the runner and keeps a plain pointer to it, which is why hooks is
        // cleared right after the run.
        machine->hooks = &runner;
        const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
        machine->hooks = nullptr;
        // The program ended by itself: the runner gets the exit code first, and only then is
        // stop() read, so that its verdict can count.
        if (result.terminated) {
            runner.finish_after_exit(result.exit_code);
        }
        using Stop = host::ScriptRunner::Stop;
        // Running to the end of the script, or no stop at all, is success; any other stop fails
        // the replay.
        if (runner.stop() != Stop::none && runner.stop() != Stop::script_ended) {
            ok = false;
        }
    }
    std::fclose(console);
    // The text and size of a memory stream are settled only once it is flushed or closed, so this
    // must come before said is read.
    std::fclose(messages);
    std::string told(said != nullptr ? said : "", said_size);
    std::free(said);
    if (ok) {
        // One more look at the machine as the run left it, taken before finish so that the closing
        // image reaches the film. The runner is gone by now, so the camera is called directly.
        pc98::MachineScope scope(*machine);
        camera.look(*machine);
        ok = camera.finish(problem);
        return ok;
    }
    // The runner's first line of complaint, in vel's words.
    const std::string prefix = "maskpaint-headless: ";
    // Only the first line is kept, without the runner's name: "maskpaint-headless: no such key"
    // would become "no such key". The caller puts vel's own prefix in front.
    std::string line = told.substr(0, told.find('\n'));
    if (line.rfind(prefix, 0) == 0) {
        line = line.substr(prefix.size());
    }
    problem = line.empty() ? "the replay stopped" : line;
    std::string camera_problem;
    // finish is called after a failed run too, but its reason is used only when the runner gave
    // none.
    if (!camera.finish(camera_problem) && line.empty()) {
        problem = camera_problem;
    }
    return false;
}

} // namespace

int command_timelapse(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Settings s;
    int status = kExitOk;
    if (!parse_settings(argc, argv, s, out, err, status)) {
        return status;
    }
    struct stat info {};
    // stat follows links, so START_DIR may be a link to a directory. For OUT below lstat is used,
    // so a link there counts as an existing file.
    if (::stat(s.dir.c_str(), &info) != 0) {
        return file_problem(err, s.dir, host::errno_text());
    }
    if (!S_ISDIR(info.st_mode)) {
        return file_problem(err, s.dir, "is not a directory");
    }
    if (::lstat(s.out.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return file_problem(err, s.out, "is a directory");
        }
        if (!s.force) {
            return file_problem(err, s.out, "already exists (use --force to replace it)");
        }
    }
    std::string problem;
    host::TextFont font;
    // The font is loaded only for the screen view; in the picture view it is passed on unloaded.
    if (!s.picture_view && !font.load(problem)) {
        err << "vel: timelapse: " << problem << "\n";
        return kExitBadInput;
    }

    // Writes into a picture directory keep to its lock, as every vel writer does.
    const size_t slash = s.out.find_last_of('/');
    const std::string out_dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : s.out.substr(0, slash);
    // Held until the command returns, so it covers both replays and the commit. It locks the
    // directory of OUT, not START_DIR. write_output is not used here, since the GIF is written
    // piece by piece.
    host::DirectoryLock lock;
    if (!lock.acquire(out_dir, problem)) {
        err << "vel: " << problem << "\n";
        return kExitDirectoryInUse;
    }

    // The size before scaling, as the film takes it. The GIF itself is opened at the scaled size:
    // the picture view at --scale 2 is 1280 x 800.
    const int width = s.picture_view ? picture::kWidth : host::Frame::kWidth;
    const int height = s.picture_view ? picture::kHeight : host::Frame::kHeight;
    const auto script_problem = [&](const std::string& why) {
        err << "vel: timelapse: " << why << "\n";
        return kExitBadInput;
    };

    // A budget needs the count of frames the session gives: the first replay writes them all
    // and counts; only when they are over the budget does a second replay choose among them.
    // A script read from standard input can be read once only: no budget there.
    if (s.film.max_frames != 0 && s.script == "-") {
        return usage(err, "--max-frames needs a RECORDING file, not standard input");
    }
    uint64_t known = 0;
    // With a budget of 100, a first replay of 250 candidates sets known to 250 and goes round
    // again; with 80 it is kept as it is. The second pass has known above zero, so it cannot
    // repeat and ends in the commit or an error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Made anew for each attempt, because a session may change its files and the second replay
        // has to start from the same state as the first.
        PrivateDir copy;
        if (!copy.copy_of(s.dir, problem)) {
            return file_problem(err, s.dir, problem);
        }
        host::AtomicFile file;
        // Declared before the writer and the film, so it is destroyed after them and the stream
        // the sink writes to outlasts both.
        if (!file.open(s.out, host::new_file_mode(), problem)) {
            return file_problem(err, s.out, problem);
        }
        std::FILE* f = file.file();
        picture::GifWriter writer;
        const auto sink = [f](const uint8_t* data, size_t size) {
            // A short write, as on a full disk, is reported to the writer as false.
            return std::fwrite(data, 1, size, f) == size;
        };
        if (!writer.open(width * s.film.scale, height * s.film.scale, true, sink, problem)) {
            return file_problem(err, s.out, problem);
        }
        Film film(s.film, width, height, &writer, known);
        if (!replay(s, copy.path(), font, film, problem)) {
            return script_problem(problem);
        }
        if (s.film.max_frames != 0 && known == 0 && film.candidates() > s.film.max_frames) {
            known = film.candidates();
            continue; // over the budget: again, choosing
        }
        // The GIF must be closed before the commit, or an unfinished file would be put in place;
        // if closing fails, the commit is not tried.
        if (!writer.close(problem) || !file.commit(problem)) {
            return file_problem(err, s.out, problem);
        }
        return kExitOk;
    }
    return kExitOk;
}

} // namespace vel
