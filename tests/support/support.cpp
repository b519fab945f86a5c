#include "tests/support/support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path p = base / ("maskpaint-" + tag + "-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    const char* keep = std::getenv("MASKPAINT_KEEP_TEMP");
    if (keep != nullptr && keep[0] == '1') {
        return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

Palette grey_palette() {
    Palette p{};
    for (uint8_t i = 0; i < 16; ++i) {
        p[i] = {i, i, i};
    }
    return p;
}

Picture::Picture() {
    for (auto& plane : planes) {
        plane.assign(kImagePlaneBytes, 0);
    }
}

void Picture::set_pixel(int layer, int x, int y, uint8_t colour) {
    const size_t byte = static_cast<size_t>(y) * 80 + static_cast<size_t>(x) / 8;
    const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
    for (int k = 0; k < 4; ++k) {
        auto& b = planes[static_cast<size_t>(4 * layer + k)][byte];
        b = static_cast<uint8_t>((colour >> k) & 1 ? b | bit : b & ~bit);
    }
}

uint8_t Picture::pixel(int layer, int x, int y) const {
    const size_t byte = static_cast<size_t>(y) * 80 + static_cast<size_t>(x) / 8;
    const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
    uint8_t c = 0;
    for (int k = 0; k < 4; ++k) {
        if (planes[static_cast<size_t>(4 * layer + k)][byte] & bit) {
            c = static_cast<uint8_t>(c | 1 << k);
        }
    }
    return c;
}

void Picture::set_mask(int x, int y, bool on) {
    const size_t byte = static_cast<size_t>(y) * 80 + static_cast<size_t>(x) / 8;
    const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
    auto& b = planes[8][byte];
    b = static_cast<uint8_t>(on ? b | bit : b & ~bit);
}

bool Picture::mask(int x, int y) const {
    const size_t byte = static_cast<size_t>(y) * 80 + static_cast<size_t>(x) / 8;
    return (planes[8][byte] & (0x80 >> (x % 8))) != 0;
}

Picture striped_picture() {
    Picture p;
    const uint16_t colours[16] = {0x000, 0x007, 0x070, 0x077, 0x700, 0x707, 0x770, 0x777,
                                  0x444, 0x00F, 0x0F0, 0x0FF, 0xF00, 0xF0F, 0xFF0, 0xFFF};
    for (size_t i = 0; i < 16; ++i) {
        p.palette[i] = {static_cast<uint8_t>(colours[i] >> 8),
                        static_cast<uint8_t>(colours[i] >> 4 & 15),
                        static_cast<uint8_t>(colours[i] & 15)};
    }
    for (size_t at = 0; at < kImagePlaneBytes; ++at) {
        const size_t column = at % 80;
        const size_t colour = column / 5;
        for (size_t k = 0; k < 4; ++k) {
            p.planes[k][at] = (colour >> k & 1) != 0 ? 0xFF : 0x00;
            p.planes[4 + k][at] = (5 >> k & 1) != 0 ? 0xFF : 0x00;
        }
        p.planes[8][at] = column < 40 ? 0xFF : 0x00;
    }
    return p;
}

Picture patterned_picture() {
    Picture p;
    for (uint8_t i = 0; i < 16; ++i) {
        p.palette[i] = {i, static_cast<uint8_t>(15 - i), static_cast<uint8_t>(i / 2)};
    }
    for (size_t b = 0; b < 9 * kImagePlaneBytes; ++b) {
        p.planes[b / kImagePlaneBytes][b % kImagePlaneBytes] =
            static_cast<uint8_t>(b * 7 + b / kImagePlaneBytes * 13 + 1);
    }
    return p;
}

std::vector<uint8_t> image_file_bytes(const Picture& picture) {
    std::vector<uint8_t> out = {'Q', 'U', 'I', 'L', '0', '0', '0', '0'};
    for (const auto& entry : picture.palette) {
        out.insert(out.end(), entry.begin(), entry.end());
    }
    for (const auto& plane : picture.planes) {
        out.insert(out.end(), plane.begin(), plane.end());
    }
    return out;
}

void write_image_file(const fs::path& dir, const Picture& picture) {
    write_bytes(dir / "IMAGE.VEL", image_file_bytes(picture));
}

bool read_image_file(const fs::path& file, Picture& picture) {
    const std::vector<uint8_t> bytes = read_bytes(file);
    if (bytes.size() != kImageFileBytes || std::memcmp(bytes.data(), "QUIL0000", 8) != 0) {
        return false;
    }
    for (size_t i = 0; i < 16; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            picture.palette[i][c] = bytes[8 + 3 * i + c];
        }
    }
    for (size_t k = 0; k < 9; ++k) {
        const auto* start = bytes.data() + 56 + k * kImagePlaneBytes;
        picture.planes[k].assign(start, start + kImagePlaneBytes);
    }
    return true;
}

std::vector<uint8_t> read_bytes(const fs::path& file) {
    // In blocks, not a character at a time: the fault tests read every file of a picture
    // directory after each of hundreds of runs, and a byte-wise read of a 288 KB picture was
    // most of their time in the unoptimised sanitizer build.
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes;
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        bytes.insert(bytes.end(), block.data(), block.data() + in.gcount());
    }
    return bytes;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string markdown_section(const std::string& markdown, const std::string& heading) {
    const size_t level = heading.find_first_not_of('#');
    std::istringstream in(markdown);
    std::string line, section;
    bool inside = false;
    bool in_code = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            in_code = !in_code;
        }
        if (!inside) {
            inside = line == heading;
        } else if (!in_code && line.rfind("#", 0) == 0 && line.find_first_not_of('#') <= level) {
            break;
        }
        if (inside) {
            section += line + "\n";
        }
    }
    return section;
}

std::vector<std::string> markdown_table_first_cells(const std::string& markdown) {
    std::istringstream in(markdown);
    std::string line;
    std::vector<std::string> cells;
    int row = 0; // 0: before the table, 1: its head, 2: the line under it, 3: the body
    while (std::getline(in, line)) {
        if (line.rfind("|", 0) != 0) {
            if (row > 0) {
                break;
            }
            continue;
        }
        if (++row < 3) {
            continue;
        }
        row = 3;
        std::string cell;
        for (size_t i = 1; i < line.size() && line[i] != '|'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += '|';
                ++i;
            } else if (line[i] != '`') {
                cell += line[i];
            }
        }
        const size_t first = cell.find_first_not_of(' ');
        const size_t last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void write_text(const fs::path& file, const std::string& text) {
    write_bytes(file, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<std::string> text_lines(const fs::path& dump) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(dump));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

ProcessResult run_process(const std::string& binary, const std::vector<std::string>& args,
                          const fs::path& cwd, const std::string& input, int timeout_s) {
    ProcessResult run;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<std::string> argv_s = {binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string dir = cwd.string();
    // posix_spawn, not fork: it starts the child without copying the parent's page tables,
    // which under AddressSanitizer (its shadow memory mapped in) made each of the fault tests'
    // hundreds of runs cost more in the fork than in the run.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            ::close(fd);
        }
        return run;
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Feed standard input and drain both outputs together, so neither side blocks.
    size_t fed = 0;
    int in_fd = in_pipe[1];
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool out_open = true, err_open = true, killed = false;
    std::signal(SIGPIPE, SIG_IGN);
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) {
            fds[n] = {out_pipe[0], POLLIN, 0};
            out_i = n++;
        }
        if (err_open) {
            fds[n] = {err_pipe[0], POLLIN, 0};
            err_i = n++;
        }
        if (in_fd >= 0) {
            fds[n] = {in_fd, POLLOUT, 0};
            in_i = n++;
        }
        if (std::chrono::steady_clock::now() > deadline && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        ::poll(fds, static_cast<nfds_t>(n), 200);
        char buf[65536];
        auto drain = [&](int i, int fd, std::string& into, bool& open) {
            if (i >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t r = ::read(fd, buf, sizeof buf);
                if (r > 0) {
                    into.append(buf, static_cast<size_t>(r));
                } else if (r == 0 || errno != EINTR) {
                    open = false;
                }
            }
        };
        drain(out_i, out_pipe[0], run.out, out_open);
        drain(err_i, err_pipe[0], run.err, err_open);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(in_fd, input.data() + fed, input.size() - fed);
            if (w > 0) {
                fed += static_cast<size_t>(w);
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) {
                fed = input.size();
            }
            if (fed >= input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) {
        ::close(in_fd);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.exit_code = 128 + WTERMSIG(status);
    }
    return run;
}

ProcessResult run_headless_binary(const std::string& binary, const fs::path& cwd,
                                  const std::string& script, const std::vector<std::string>& args) {
    // The script goes in on standard input, so the DOS directory holds only what the test and
    // the program put there.
    std::vector<std::string> all = {"--script", "-"};
    bool has_dir = false;
    for (const auto& a : args) {
        has_dir = has_dir || a == "--dir" || a.rfind("--dir=", 0) == 0;
    }
    if (!has_dir) {
        all.push_back("--dir");
        all.push_back(cwd.string());
    }
    all.insert(all.end(), args.begin(), args.end());
    return run_process(binary, all, cwd, script);
}

} // namespace testsupport
