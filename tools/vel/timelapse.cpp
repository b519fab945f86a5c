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
#include "picture/views.h"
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

constexpr int kPassesPerSecond = 60; // a pass of the program as the window's frame interval
constexpr int kLeastDelayCs = 2;     // shorter delays are slowed down to 1/10 s by viewers
constexpr int kHoldCs = 300;         // the last frame, before the film starts again

int usage(std::ostream& err, const std::string& problem) {
    err << "vel: timelapse: " << problem << " (see 'vel timelapse --help')\n";
    return kExitUsage;
}

int file_problem(std::ostream& err, const std::string& name, const std::string& problem) {
    err << "vel: " << name << ": " << problem << "\n";
    return kExitBadInput;
}

struct Settings {
    std::string dir, script, out;
    bool picture_view = false;
    double speed = 1.0;
    uint64_t max_frames = 0; // 0: no budget
    int scale = 1;
    bool force = false;
    bool help = false;
};

bool parse_number(const std::string& text, double least, double most, double& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(value) && value >= least &&
           value <= most;
}

bool parse_whole(const std::string& text, uint64_t least, uint64_t most, uint64_t& value) {
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && value >= least && value <= most;
}

// The command line; on a mistake the usage error's status in status.
bool parse_settings(int argc, const char* const* argv, Settings& s, std::ostream& err,
                    int& status) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            s.help = true;
            continue;
        }
        if (arg == "--force") {
            s.force = true;
            continue;
        }
        std::string value;
        const size_t eq = arg.find('=');
        bool has_value = false;
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        static const char* const kValued[] = {"--dir",  "--script", "-o",      "--output",
                                              "--view", "--speed",  "--scale", "--max-frames"};
        if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued)) {
            status = usage(err, arg.rfind("-", 0) == 0 ? "unknown option '" + arg + "'"
                                                       : "unexpected argument '" + arg + "'");
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                status = usage(err, "option '" + arg + "' needs a value");
                return false;
            }
            value = argv[++i];
        }
        double number = 0;
        uint64_t whole = 0;
        if (arg == "--dir") {
            s.dir = value;
        } else if (arg == "--script") {
            s.script = value;
        } else if (arg == "-o" || arg == "--output") {
            s.out = value;
        } else if (arg == "--view") {
            if (value != "screen" && value != "picture") {
                status = usage(err, "'--view' takes screen or picture, not '" + value + "'");
                return false;
            }
            s.picture_view = value == "picture";
        } else if (arg == "--speed") {
            if (!parse_number(value, 0.01, 10000, number)) {
                status = usage(err, "'--speed' takes a number 0.01..10000, not '" + value + "'");
                return false;
            }
            s.speed = number;
        } else if (arg == "--scale") {
            if (!parse_whole(value, 1, 8, whole)) {
                status = usage(err, "'--scale' takes a whole number 1..8, not '" + value + "'");
                return false;
            }
            s.scale = static_cast<int>(whole);
        } else {
            if (!parse_whole(value, 2, 1000000, whole)) {
                status = usage(err, "'--max-frames' takes a whole number 2..1000000, not '" +
                                        value + "'");
                return false;
            }
            s.max_frames = whole;
        }
    }
    if (s.help) {
        return true;
    }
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
    ~PrivateDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    // Copies the files of dir (not its subdirectories: DOS sees none of them).
    bool copy_of(const std::string& dir, std::string& problem) {
        const char* tmp = std::getenv("TMPDIR");
        std::string name =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vel-timelapse-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            problem = "cannot make a private directory: " + host::errno_text();
            return false;
        }
        path_ = name;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
            std::error_code kind;
            if (!entry.is_regular_file(kind)) {
                continue;
            }
            if (!fs::copy_file(entry.path(), fs::path(path_) / entry.path().filename(), ec)) {
                problem = "cannot copy " + entry.path().string() + ": " + ec.message();
                return false;
            }
        }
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

// ---- Frames ----------------------------------------------------------------------------------

// An image shown: colour indices and their colours, at the view's own size.
struct Shown {
    std::vector<uint8_t> indices;
    picture::GifColours colours;
    bool operator==(const Shown&) const = default;
};

// Where the frames go: a changed image at a moment (counted in passes) becomes a frame once it
// has been shown long enough; with a budget, only the chosen ones of those.
class Film {
  public:
    Film(const Settings& settings, int width, int height, picture::GifWriter* writer,
         uint64_t known_frames)
        : speed_(settings.speed), scale_(settings.scale), width_(width), height_(height),
          writer_(writer), budget_(settings.max_frames), known_(known_frames) {}

    // The image shown from moment `at` on.
    bool show(const Shown& image, uint64_t at, std::string& error) {
        if (has_pending_ && image == pending_) {
            return true;
        }
        if (!has_pending_ || due(at)) {
            if (has_pending_ && !candidate(error)) {
                return false;
            }
            pending_at_ = at;
        }
        pending_ = image;
        has_pending_ = true;
        return true;
    }

    // The session is over: the last image, held.
    bool finish(std::string& error) {
        if (!has_pending_) {
            error = "the session showed nothing (the program never reached its screen)";
            return false;
        }
        last_ = true;
        return candidate(error) && flush_held(kHoldCs, error);
    }

    uint64_t candidates() const { return candidates_; }
    // Whether an image shown from `at` on would be a frame of its own.
    bool due(uint64_t at) const {
        return !has_pending_ || centiseconds(at) - centiseconds(pending_at_) >= kLeastDelayCs;
    }

  private:
    int centiseconds(uint64_t passes) const {
        const double cs =
            std::round(static_cast<double>(passes) * 100.0 / kPassesPerSecond / speed_);
        return static_cast<int>(std::min(cs, 2e9));
    }

    // The pending image was shown long enough: a candidate frame, kept or dropped.
    bool candidate(std::string& error) {
        const uint64_t index = candidates_++;
        if (!kept(index)) {
            return true; // its time goes to the frame kept before it
        }
        if (has_held_ && !flush_held(centiseconds(pending_at_) - centiseconds(held_at_), error)) {
            return false;
        }
        std::swap(held_, pending_); // pending_ is given the next image at once
        held_at_ = pending_at_;
        has_held_ = true;
        return true;
    }

    // With a budget of M frames out of the N the session gave, candidates evenly apart, the
    // first and the last among them.
    bool kept(uint64_t index) const {
        if (budget_ == 0 || known_ <= budget_ || known_ == 0) {
            return true;
        }
        if (last_) {
            return true;
        }
        const uint64_t n = known_ - 1, m = budget_ - 1;
        // index is kept when some k in 0..m gives round(k n / m) == index.
        const uint64_t k = (index * m + n / 2) / n;
        return (k * n + m / 2) / m == index;
    }

    bool flush_held(int delay, std::string& error) {
        if (writer_ == nullptr) {
            return true; // counting only
        }
        const Shown& image = has_held_ ? held_ : pending_;
        const std::vector<uint8_t>* indices = &image.indices;
        if (scale_ > 1) {
            scaled_.resize(image.indices.size() * static_cast<size_t>(scale_ * scale_));
            const int w = width_ * scale_;
            for (int y = 0; y < height_; ++y) {
                uint8_t* row = scaled_.data() + static_cast<size_t>(y) * scale_ * w;
                const uint8_t* from = image.indices.data() + static_cast<size_t>(y) * width_;
                for (int x = 0; x < width_; ++x) {
                    std::fill_n(row + x * scale_, scale_, from[x]);
                }
                for (int r = 1; r < scale_; ++r) {
                    std::memcpy(row + static_cast<size_t>(r) * w, row, static_cast<size_t>(w));
                }
            }
            indices = &scaled_;
        }
        return writer_->add_frame(indices->data(), image.colours, std::max(delay, 1), error);
    }

    double speed_;
    int scale_, width_, height_;
    picture::GifWriter* writer_;
    uint64_t budget_, known_;
    uint64_t candidates_ = 0;
    bool last_ = false;
    Shown pending_; // the image shown now, since pending_at_
    uint64_t pending_at_ = 0;
    bool has_pending_ = false;
    Shown held_; // the last kept frame, written when the next kept one says how long it lasts
    uint64_t held_at_ = 0;
    bool has_held_ = false;
    std::vector<uint8_t> scaled_;
};

// Watches the replay: at every idle point, the image the view shows, when it may have changed.
class Camera : public host::ScriptRunner::Watcher {
  public:
    Camera(bool picture_view, host::TextFont* font, Film& film)
        : picture_view_(picture_view), font_(font), film_(film) {}

    void at_idle(pc98::Machine& machine, pc98::IdleKind) override {
        ++moment_;
        // A frame shown too briefly would be merged anyway: what changes meanwhile is looked
        // at once the film can take a frame again.
        if (film_.due(moment_)) {
            look(machine);
        }
    }

    // After the run: the screen as it stands.
    void look(pc98::Machine& machine) {
        if (failed_) {
            return;
        }
        const bool changed = picture_view_ ? look_at_picture(machine) : look_at_screen(machine);
        if (failed_ || (changed && !film_.show(shown_, moment_, error_))) {
            failed_ = true;
            pc98::power_off();
        }
    }

    bool finish(std::string& error) {
        if (failed_) {
            error = error_;
            return false;
        }
        return film_.finish(error);
    }

  private:
    // The picture from the program's planes and resident palette block, where the program
    // placed them; false while they are not placed, or did not change.
    bool look_at_picture(pc98::Machine& machine) {
        const host::PicturePlace place =
            host::picture_place_at(editor::resident_palette_segment(), editor::plane_set());
        if (place.palette == 0) {
            return false;
        }
        // Row by row: a stroke changes a few rows of a few planes, and only those rows are
        // given their colours again (layer 0 where the mask bit is 1, layer 1 where it is 0,
        // as the composite view).
        constexpr int kRowBytes = picture::kWidth / 8;
        const uint8_t* ram = machine.ram();
        bool changed = !seen_;
        if (std::memcmp(document_.palette.data(), ram + place.palette, document_.palette.size()) !=
            0) {
            std::memcpy(document_.palette.data(), ram + place.palette, document_.palette.size());
            shown_.colours = picture::widened_palette(document_.palette);
            changed = true;
        }
        shown_.indices.resize(picture::kPixels);
        for (int y = 0; y < picture::kHeight; ++y) {
            const size_t at = static_cast<size_t>(y) * kRowBytes;
            bool row_changed = !seen_;
            for (int i = 0; i < picture::kPlanes; ++i) {
                uint8_t* mine = document_.planes[static_cast<size_t>(i)].data() + at;
                const uint8_t* theirs = ram + place.planes[static_cast<size_t>(i)] + at;
                if (std::memcmp(mine, theirs, kRowBytes) != 0) {
                    std::memcpy(mine, theirs, kRowBytes);
                    row_changed = true;
                }
            }
            if (!row_changed) {
                continue;
            }
            changed = true;
            uint8_t* out = shown_.indices.data() + static_cast<size_t>(y) * picture::kWidth;
            for (int x = 0; x < picture::kWidth; ++x) {
                out[x] = document_.colour(document_.mask(x, y) ? 0 : 1, x, y);
            }
        }
        seen_ = true;
        return changed;
    }

    // The screen as the runner's shot composes it: the pixel rows under graphics blocks and
    // text rows written since the last look composed again, and given colour numbers in the
    // order their colours first appeared, so the numbers of the rows not composed stay true.
    bool look_at_screen(pc98::Machine& machine) {
        constexpr int kRows = host::Frame::kHeight;
        std::fill(rows_.begin(), rows_.end(), uint8_t{0});
        auto mark = [&](int begin, int end) {
            std::fill(rows_.begin() + std::clamp(begin, 0, kRows),
                      rows_.begin() + std::clamp(end, 0, kRows), uint8_t{1});
        };
        const pc98::Graphics::Written& g = machine.gfx.written();
        if (!seen_ || g.all_written_since(graphics_seen_)) {
            mark(0, kRows);
        } else {
            constexpr int kRowBytes = pc98::Graphics::kRowBytes;
            constexpr int kBlockBytes = 1 << pc98::Graphics::kWriteBlockShift;
            for (size_t b = 0; b < g.kBlocks; ++b) {
                if (g.written_since(b, graphics_seen_)) {
                    const int first = static_cast<int>(b) * kBlockBytes;
                    mark(first / kRowBytes, (first + kBlockBytes - 1) / kRowBytes + 1);
                }
            }
        }
        const pc98::TextVram::Written& t = machine.text.written();
        for (int r = 0; r < pc98::TextVram::kRows; ++r) {
            if (t.written_since(static_cast<size_t>(r), text_seen_)) {
                mark(r * host::kCellHeight, (r + 1) * host::kCellHeight);
            }
        }
        if (std::find(rows_.begin(), rows_.end(), uint8_t{1}) == rows_.end()) {
            return false;
        }
        seen_ = true;
        graphics_seen_ = machine.gfx.next_write_generation();
        text_seen_ = machine.text.next_write_generation();
        constexpr int W = host::Frame::kWidth;
        shown_.indices.resize(frame_.pixels.size());
        for (int y = 0; y < kRows; ++y) {
            if (rows_[static_cast<size_t>(y)] == 0) {
                continue;
            }
            int end = y + 1;
            while (end < kRows && rows_[static_cast<size_t>(end)] != 0) {
                ++end;
            }
            host::compose_rows(machine, *font_, frame_.pixels.data(), W, y, end);
            for (size_t i = static_cast<size_t>(y) * W; i < static_cast<size_t>(end) * W; ++i) {
                shown_.indices[i] = colour_number(frame_.pixels[i]);
            }
            y = end - 1;
        }
        return !failed_;
    }

    uint8_t colour_number(uint32_t word) {
        if (word == last_word_ && has_last_) {
            return last_index_;
        }
        auto at = std::find(colour_words_.begin(), colour_words_.end(), word);
        if (at == colour_words_.end()) {
            if (colour_words_.size() == 256) {
                // Never on this screen (16 colours and the text's 8): said, not drawn wrong.
                error_ = "the screen shows more than 256 colours";
                failed_ = true;
                return 0;
            }
            colour_words_.push_back(word);
            shown_.colours.push_back({static_cast<uint8_t>(word >> 16),
                                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
            at = colour_words_.end() - 1;
        }
        last_word_ = word;
        has_last_ = true;
        last_index_ = static_cast<uint8_t>(at - colour_words_.begin());
        return last_index_;
    }

    bool picture_view_;
    host::TextFont* font_;
    Film& film_;
    uint64_t moment_ = 0;
    bool seen_ = false;
    uint32_t graphics_seen_ = 0, text_seen_ = 0;
    picture::Document document_;
    host::Frame frame_;
    std::vector<uint32_t> colour_words_;
    uint32_t last_word_ = 0;
    uint8_t last_index_ = 0;
    bool has_last_ = false;
    std::vector<uint8_t> rows_ = std::vector<uint8_t>(host::Frame::kHeight);
    Shown shown_;
    bool failed_ = false;
    std::string error_;
};

// One replay of the session into the film. false with a one-line reason in problem.
bool replay(const Settings& s, const std::string& dir, host::TextFont& font, Film& film,
            std::string& problem) {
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
    std::FILE* messages = ::open_memstream(&said, &said_size);
    std::FILE* console = std::fopen("/dev/null", "w");
    if (messages == nullptr || console == nullptr) {
        problem = "cannot open the replay's streams: " + host::errno_text();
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
        host::ScriptRunner runner(std::move(script), s.script == "-" ? "<stdin>" : s.script, &font,
                                  console, messages,
                                  host::ProgramRecords::of(editor::kRecordGroups));
        runner.attach(*machine);
        runner.pass_over_outputs();
        runner.watch(&camera);
        machine->hooks = &runner;
        const pc98::RunResult result = pc98::run_program(*machine, editor::program_entry);
        machine->hooks = nullptr;
        if (result.terminated) {
            runner.finish_after_exit(result.exit_code);
        }
        using Stop = host::ScriptRunner::Stop;
        if (runner.stop() != Stop::none && runner.stop() != Stop::script_ended) {
            ok = false;
        }
    }
    std::fclose(console);
    std::fclose(messages);
    std::string told(said != nullptr ? said : "", said_size);
    std::free(said);
    if (ok) {
        pc98::MachineScope scope(*machine);
        camera.look(*machine);
        ok = camera.finish(problem);
        return ok;
    }
    // The runner's first line of complaint, in vel's words.
    const std::string prefix = "maskpaint-headless: ";
    std::string line = told.substr(0, told.find('\n'));
    if (line.rfind(prefix, 0) == 0) {
        line = line.substr(prefix.size());
    }
    problem = line.empty() ? "the replay stopped" : line;
    std::string camera_problem;
    if (!camera.finish(camera_problem) && line.empty()) {
        problem = camera_problem;
    }
    return false;
}

} // namespace

int command_timelapse(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Settings s;
    int status = kExitOk;
    if (!parse_settings(argc, argv, s, err, status)) {
        return status;
    }
    if (s.help) {
        out << kHelp;
        return kExitOk;
    }
    struct stat info {};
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
    if (!s.picture_view && !font.load(problem)) {
        err << "vel: timelapse: " << problem << "\n";
        return kExitBadInput;
    }

    // Writes into a picture directory keep to its lock, as every vel writer does.
    const size_t slash = s.out.find_last_of('/');
    const std::string out_dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : s.out.substr(0, slash);
    host::DirectoryLock lock;
    if (!lock.acquire(out_dir, problem)) {
        err << "vel: " << problem << "\n";
        return host::kExitCannotStart;
    }

    const int width = s.picture_view ? picture::kWidth : host::Frame::kWidth;
    const int height = s.picture_view ? picture::kHeight : host::Frame::kHeight;
    const auto script_problem = [&](const std::string& why) {
        err << "vel: timelapse: " << why << "\n";
        return kExitBadInput;
    };

    // A budget needs the count of frames the session gives: the first replay writes them all
    // and counts; only when they are over the budget does a second replay choose among them.
    // A script read from standard input can be read once only: no budget there.
    if (s.max_frames != 0 && s.script == "-") {
        return usage(err, "--max-frames needs a RECORDING file, not standard input");
    }
    uint64_t known = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        PrivateDir copy;
        if (!copy.copy_of(s.dir, problem)) {
            return file_problem(err, s.dir, problem);
        }
        host::AtomicFile file;
        if (!file.open(s.out, host::new_file_mode(), problem)) {
            return file_problem(err, s.out, problem);
        }
        std::FILE* f = file.file();
        picture::GifWriter writer;
        const auto sink = [f](const uint8_t* data, size_t size) {
            return std::fwrite(data, 1, size, f) == size;
        };
        if (!writer.open(width * s.scale, height * s.scale, true, sink, problem)) {
            return file_problem(err, s.out, problem);
        }
        Film film(s, width, height, &writer, known);
        if (!replay(s, copy.path(), font, film, problem)) {
            return script_problem(problem);
        }
        if (s.max_frames != 0 && known == 0 && film.candidates() > s.max_frames) {
            known = film.candidates();
            continue; // over the budget: again, choosing
        }
        if (!writer.close(problem) || !file.commit(problem)) {
            return file_problem(err, s.out, problem);
        }
        return kExitOk;
    }
    return kExitOk;
}

} // namespace vel
