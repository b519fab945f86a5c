// The window under a virtual X server, driven with real X events: a stroke painted with the
// pointer, f·10 to save, the window manager's close (which types Q, so the editor asks) and y.
// Skips when Xvfb or xdotool is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/core/screen/compose.h"
#include "host/core/screen/scale.h"
#include "host/core/storage/picture_files.h"
#include "tests/support/bytes.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The directory of the programs under test: this build's, or an installed tree's when
// MASKPAINT_INSTALLED_BIN names its bin directory (scripts/check-package.sh drops a picture on
// the package's window so, which must find its module of picture formats where it installed it).
std::string bin_dir() {
    const char* installed = std::getenv("MASKPAINT_INSTALLED_BIN");
    return installed != nullptr && installed[0] != '\0' ? installed : MASKPAINT_BIN_DIR;
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) {
            end = p.size();
        }
        const std::string candidate = p.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// A child process with its output in files.
struct Child {
    pid_t pid = -1;
    int status = -1;

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const fs::path& out, const fs::path& err, int keep_fd = -1) {
        pid = ::fork();
        if (pid < 0) {
            return false;
        }
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            for (const auto& kv : env) {
                ::putenv(const_cast<char*>(kv.c_str()));
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            (void)keep_fd;
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return true;
    }
    // Waits up to `limit`; true when the child has ended.
    bool wait_for(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            if (!wait_for(3000ms)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            pid = -1;
        }
    }
    ~Child() { stop(); }
};

// Starts Xvfb on a display number it chooses itself (-displayfd).
class VirtualDisplay {
  public:
    // screen: Xvfb's WIDTHxHEIGHTxDEPTH.
    bool start(const std::string& xvfb, const std::string& screen = "1280x1024x24") {
        int fds[2];
        if (::pipe(fds) != 0) {
            return false;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            // A key held 200 ms starts repeating (a tenth of a second apart), so that a test
            // of a held key need not hold it for the usual 660 ms.
            ::execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                    screen.c_str(), "-nolisten", "tcp", "-noreset", "-ardelay", "200",
                    "-arinterval", "100", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end) {
            if (::poll(&p, 1, 200) > 0) {
                char c;
                const ssize_t n = ::read(fds[0], &c, 1);
                if (n <= 0 || c == '\n') {
                    break;
                }
                number += c;
            }
        }
        ::close(fds[0]);
        if (number.empty()) {
            return false;
        }
        display_ = ":" + number;
        return true;
    }
    const std::string& name() const { return display_; }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The Xlib calls the tests make as X clients of their own. libX11 is loaded at run time, so
// the test links nothing of X.
struct XCalls {
    using OpenFn = void* (*)(const char*);
    using AtomFn = unsigned long (*)(void*, const char*, int);
    using SendFn = int (*)(void*, unsigned long, int, long, void*);
    using DpyFn = int (*)(void*);
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW);
    OpenFn open = reinterpret_cast<OpenFn>(sym("XOpenDisplay"));
    AtomFn atom = reinterpret_cast<AtomFn>(sym("XInternAtom"));
    SendFn send = reinterpret_cast<SendFn>(sym("XSendEvent"));
    DpyFn flush = reinterpret_cast<DpyFn>(sym("XFlush"));
    DpyFn close = reinterpret_cast<DpyFn>(sym("XCloseDisplay"));

    void* sym(const char* name) const { return x11 != nullptr ? ::dlsym(x11, name) : nullptr; }
    bool ok() const { return open && atom && send && flush && close; }
};

// XClientMessageEvent as Xlib lays it out; XEvent is 24 longs.
struct ClientMessage {
    int type;
    unsigned long serial;
    int send_event;
    void* display;
    unsigned long window;
    unsigned long message_type;
    int format;
    long l[5];
};

// What a window manager's close button does: WM_PROTOCOLS / WM_DELETE_WINDOW to the window.
bool send_wm_delete(const std::string& display, unsigned long window) {
    const XCalls x;
    if (!x.ok()) {
        return false;
    }
    auto x_atom = x.atom;
    auto x_send = x.send;
    auto x_flush = x.flush;
    auto x_close = x.close;
    void* dpy = x.open(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    union {
        ClientMessage c;
        long pad[24];
    } ev{};
    ev.c.type = 33; // ClientMessage
    ev.c.window = window;
    ev.c.message_type = x_atom(dpy, "WM_PROTOCOLS", 0);
    ev.c.format = 32;
    ev.c.l[0] = static_cast<long>(x_atom(dpy, "WM_DELETE_WINDOW", 0));
    ev.c.l[1] = 0; // CurrentTime
    const bool ok = x_send(dpy, window, 0, 0, &ev) != 0;
    x_flush(dpy);
    x_close(dpy);
    return ok;
}

// What a file manager does when a file is dropped on a window: the XDND protocol, as a source
// window of the test's own. Enter (offering text/uri-list), a position over the window, the
// drop; then the window asks for the selection and gets the file's URI. True once the URI has
// been handed over. libX11 is loaded at run time, as above.
bool drop_file(const std::string& display, unsigned long window, const std::string& path) {
    using RootFn = unsigned long (*)(void*);
    using CreateFn = unsigned long (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned,
                                       unsigned long, unsigned long);
    using OwnerFn = int (*)(void*, unsigned long, unsigned long, unsigned long);
    using NextFn = int (*)(void*, void*);
    using ChangeFn = int (*)(void*, unsigned long, unsigned long, unsigned long, int, int,
                             const unsigned char*, int);
    const XCalls x;
    auto x_atom = x.atom;
    auto x_send = x.send;
    auto x_flush = x.flush;
    auto x_root = reinterpret_cast<RootFn>(x.sym("XDefaultRootWindow"));
    auto x_create = reinterpret_cast<CreateFn>(x.sym("XCreateSimpleWindow"));
    auto x_owner = reinterpret_cast<OwnerFn>(x.sym("XSetSelectionOwner"));
    auto x_pending = reinterpret_cast<XCalls::DpyFn>(x.sym("XPending"));
    auto x_next = reinterpret_cast<NextFn>(x.sym("XNextEvent"));
    auto x_change = reinterpret_cast<ChangeFn>(x.sym("XChangeProperty"));
    if (!x.ok() || !x_root || !x_create || !x_owner || !x_pending || !x_next || !x_change) {
        return false;
    }
    void* dpy = x.open(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    // Xlib's selection events as it lays them out.
    struct Selection { // SelectionRequest (owner first) and SelectionNotify (no owner)
        int type;
        unsigned long serial;
        int send_event;
        void* display;
        unsigned long owner_or_requestor;
        unsigned long requestor_or_selection;
        unsigned long selection_or_target;
        unsigned long target_or_property;
        unsigned long property_or_time;
        unsigned long time;
    };
    union Event {
        int type;
        ClientMessage c;
        Selection s;
        long pad[24];
    };
    constexpr int kSelectionRequest = 30, kSelectionNotify = 31, kClientMessage = 33;
    const unsigned long source = x_create(dpy, x_root(dpy), 0, 0, 1, 1, 0, 0, 0);
    const unsigned long selection = x_atom(dpy, "XdndSelection", 0);
    const unsigned long uri_list = x_atom(dpy, "text/uri-list", 0);
    const unsigned long copy = x_atom(dpy, "XdndActionCopy", 0);
    x_owner(dpy, selection, source, 0);
    const auto message = [&](const char* type, long l1, long l2, long l3, long l4) {
        Event ev{};
        ev.c.type = kClientMessage;
        ev.c.window = window;
        ev.c.message_type = x_atom(dpy, type, 0);
        ev.c.format = 32;
        ev.c.l[0] = static_cast<long>(source);
        ev.c.l[1] = l1;
        ev.c.l[2] = l2;
        ev.c.l[3] = l3;
        ev.c.l[4] = l4;
        x_send(dpy, window, 0, 0, &ev);
        x_flush(dpy);
    };
    message("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0); // version 5, one type
    message("XdndPosition", 0, 100L << 16 | 100, 0, static_cast<long>(copy));
    message("XdndDrop", 0, 0, 0, 0);
    const std::string uri = "file://" + path + "\r\n";
    const unsigned long finished = x_atom(dpy, "XdndFinished", 0);
    bool handed = false;
    // Until the window says it has finished, so that the source window is still there for it.
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        if (std::chrono::steady_clock::now() >= end) {
            handed = false;
            break;
        }
        if (x_pending(dpy) == 0) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        Event ev{};
        x_next(dpy, &ev);
        if (ev.type == kClientMessage && ev.c.message_type == finished) {
            break;
        }
        if (ev.type != kSelectionRequest) {
            continue; // the window's XdndStatus
        }
        const Selection& r = ev.s;
        x_change(dpy, r.requestor_or_selection, r.property_or_time, r.target_or_property, 8, 0,
                 reinterpret_cast<const unsigned char*>(uri.data()), static_cast<int>(uri.size()));
        Event notify{};
        notify.s.type = kSelectionNotify;
        notify.s.owner_or_requestor = r.requestor_or_selection;
        notify.s.requestor_or_selection = r.selection_or_target;
        notify.s.selection_or_target = r.target_or_property;
        notify.s.target_or_property = r.property_or_time;
        notify.s.property_or_time = r.time;
        x_send(dpy, r.requestor_or_selection, 0, 0, &notify);
        x_flush(dpy);
        handed = true;
    }
    x.close(dpy);
    return handed;
}

// The X server's view of a window: where it is and what it shows, read as a screen grab
// would (libX11 loaded at run time, as above).
class XWindowReader {
  public:
    explicit XWindowReader(const std::string& display) {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
        if (x11_ == nullptr) {
            return;
        }
        open_ = reinterpret_cast<OpenFn>(::dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<CloseFn>(::dlsym(x11_, "XCloseDisplay"));
        root_ = reinterpret_cast<RootFn>(::dlsym(x11_, "XDefaultRootWindow"));
        geometry_ = reinterpret_cast<GeometryFn>(::dlsym(x11_, "XGetGeometry"));
        translate_ = reinterpret_cast<TranslateFn>(::dlsym(x11_, "XTranslateCoordinates"));
        image_ = reinterpret_cast<ImageFn>(::dlsym(x11_, "XGetImage"));
        destroy_ = reinterpret_cast<DestroyFn>(::dlsym(x11_, "XDestroyImage"));
        pointer_ = reinterpret_cast<PointerFn>(::dlsym(x11_, "XQueryPointer"));
        atom_ = reinterpret_cast<AtomFn>(::dlsym(x11_, "XInternAtom"));
        property_ = reinterpret_cast<PropertyFn>(::dlsym(x11_, "XGetWindowProperty"));
        free_ = reinterpret_cast<FreeFn>(::dlsym(x11_, "XFree"));
        if (open_ && close_ && root_ && geometry_ && translate_ && image_ && destroy_ && pointer_ &&
            atom_ && property_ && free_) {
            dpy_ = open_(display.c_str());
        }
    }
    ~XWindowReader() {
        if (dpy_ != nullptr) {
            close_(dpy_);
        }
    }
    XWindowReader(const XWindowReader&) = delete;
    XWindowReader& operator=(const XWindowReader&) = delete;

    bool ok() const { return dpy_ != nullptr; }

    struct Place {
        int x = 0, y = 0, w = 0, h = 0; // the top left corner on the screen, the size
        bool operator==(const Place&) const = default;
    };
    // False when there is no such window.
    bool place(unsigned long window, Place& p) {
        unsigned long root = 0, child = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (geometry_(dpy_, window, &root, &x, &y, &w, &h, &border, &depth) == 0) {
            return false;
        }
        if (translate_(dpy_, window, root_(dpy_), 0, 0, &p.x, &p.y, &child) == 0) {
            return false;
        }
        p.w = static_cast<int>(w);
        p.h = static_cast<int>(h);
        return true;
    }

    // The pointer's place on the screen.
    bool pointer(int& x, int& y) {
        unsigned long root = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        return pointer_(dpy_, root_(dpy_), &root, &child, &x, &y, &wx, &wy, &mask) != 0;
    }

    // The windows a property of the root window names (a WINDOW list).
    std::vector<unsigned long> root_windows(const char* property) {
        const unsigned long name = atom_(dpy_, property, 0);
        unsigned long type = 0, count = 0, after = 0;
        int format = 0;
        unsigned char* data = nullptr;
        constexpr unsigned long kWindowType = 33; // XA_WINDOW
        const int status = property_(dpy_, root_(dpy_), name, 0, 1024, 0, kWindowType, &type,
                                     &format, &count, &after, &data);
        std::vector<unsigned long> out;
        if (status == 0 && type == kWindowType && format == 32 && data != nullptr) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            out.assign(ids, ids + count);
        }
        if (data != nullptr) {
            free_(data);
        }
        return out;
    }
    // Whether a window manager has announced itself on the root window, as every EWMH manager
    // does once it runs.
    bool has_window_manager() { return !root_windows("_NET_SUPPORTING_WM_CHECK").empty(); }
    // Whether a manager has taken the window in hand.
    bool managed(unsigned long window) {
        const std::vector<unsigned long> clients = root_windows("_NET_CLIENT_LIST");
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    }

    // The window's w x h pixels as 0xRRGGBB, row by row; empty when they cannot be read.
    std::vector<uint32_t> pixels(unsigned long window, int w, int h) {
        // The first fields of Xlib's XImage, which are all a reader needs.
        struct Image {
            int width, height, xoffset, format;
            char* data;
            int byte_order, bitmap_unit, bitmap_bit_order, bitmap_pad, depth, bytes_per_line,
                bits_per_pixel;
            unsigned long red_mask, green_mask, blue_mask;
        };
        constexpr int kZPixmap = 2;
        auto* image = static_cast<Image*>(image_(dpy_, window, 0, 0, static_cast<unsigned>(w),
                                                 static_cast<unsigned>(h), ~0UL, kZPixmap));
        std::vector<uint32_t> out;
        if (image == nullptr) {
            return out;
        }
        // A 24-bit screen keeps a pixel in 32 bits, red in the high byte, in the client's order.
        if (image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
            image->blue_mask == 0xFF && image->byte_order == 0 /* LSBFirst */) {
            out.resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y) {
                const char* row = image->data + static_cast<size_t>(y) * image->bytes_per_line;
                for (int x = 0; x < w; ++x) {
                    uint32_t v = 0;
                    std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
                    out[static_cast<size_t>(y) * w + x] = v & 0xFFFFFF;
                }
            }
        }
        destroy_(image);
        return out;
    }

  private:
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    using RootFn = unsigned long (*)(void*);
    using GeometryFn = int (*)(void*, unsigned long, unsigned long*, int*, int*, unsigned*,
                               unsigned*, unsigned*, unsigned*);
    using TranslateFn = int (*)(void*, unsigned long, unsigned long, int, int, int*, int*,
                                unsigned long*);
    using ImageFn = void* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long,
                              int);
    using DestroyFn = int (*)(void*);
    using PointerFn = int (*)(void*, unsigned long, unsigned long*, unsigned long*, int*, int*,
                              int*, int*, unsigned*);
    using AtomFn = unsigned long (*)(void*, const char*, int);
    using PropertyFn = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long,
                               unsigned long*, int*, unsigned long*, unsigned long*,
                               unsigned char**);
    using FreeFn = int (*)(void*);
    void* x11_ = nullptr;
    void* dpy_ = nullptr;
    OpenFn open_ = nullptr;
    CloseFn close_ = nullptr;
    RootFn root_ = nullptr;
    GeometryFn geometry_ = nullptr;
    TranslateFn translate_ = nullptr;
    ImageFn image_ = nullptr;
    DestroyFn destroy_ = nullptr;
    PointerFn pointer_ = nullptr;
    AtomFn atom_ = nullptr;
    PropertyFn property_ = nullptr;
    FreeFn free_ = nullptr;
};

// Waits until `file` holds `text` (half a minute by default: a window starting under the
// sanitizers on a loaded machine can take ten seconds to reach its main loop).
bool wait_for_text(const fs::path& file, const std::string& text,
                   std::chrono::milliseconds limit = 30000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (testsupport::read_text(file).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class Window : public ::testing::Test {
  protected:
    // The virtual screen, as Xvfb's WIDTHxHEIGHTxDEPTH.
    virtual std::string screen() const { return "1280x1024x24"; }

    void SetUp() override {
        xvfb_ = find_program("Xvfb");
        xdotool_ = find_program("xdotool");
        if (xvfb_.empty() || xdotool_.empty()) {
            GTEST_SKIP() << "Xvfb or xdotool is not installed";
        }
        binary_ = bin_dir() + "/maskpaint";
        if (::access(binary_.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the window host was not built";
        }
        ASSERT_TRUE(display_.start(xvfb_, screen())) << "Xvfb did not start";
        fs::create_directory(tmp_.path() / "dos");
    }

    // The window's environment. Under the sanitizers its leak check is off: the system's
    // graphics and D-Bus libraries leak at exit, beyond our reach; the code the window shares
    // with the runner is leak-checked through the runner.
    std::vector<std::string> app_env() const {
        std::vector<std::string> env = {"DISPLAY=" + display_.name(),
                                        "MASKPAINT_REPORT_FIRST_FRAME=1",
                                        "MASKPAINT_RAW_CONSOLE=1"};
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      (asan != nullptr && asan[0] != '\0' ? ":" : "") + "detect_leaks=0");
        return env;
    }

    // The window's environment as a person's terminal gives it: the console as the terminal
    // gets it.
    std::vector<std::string> terminal_env() const {
        std::vector<std::string> env = app_env();
        env.erase(std::find(env.begin(), env.end(), "MASKPAINT_RAW_CONSOLE=1"));
        return env;
    }

    // Runs xdotool with the display set; its standard output.
    std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"env", "DISPLAY=" + display_.name(), xdotool_};
        all.insert(all.end(), args.begin(), args.end());
        const testsupport::ProcessResult r = testsupport::run_process(
            "/usr/bin/env", {all.begin() + 1, all.end()}, tmp_.path(), {}, 30);
        return r.out;
    }

    // A stroke along screen row y (300: picture row 92) from x 400 to 460 (picture x 80..140).
    void paint_stroke(const std::string& id, int y = 300) {
        const std::string row = std::to_string(y);
        xdotool({"mousemove", "--window", id, "400", row, "mousedown", "1"});
        for (int x = 405; x <= 460; x += 5) {
            xdotool({"mousemove", "--window", id, std::to_string(x), row});
        }
        xdotool({"mouseup", "1"});
    }

    // Waits until the window's title (its name as the window manager reads it) is `title`; the
    // title last read.
    std::string wait_for_title(const std::string& id, const std::string& title) {
        std::string name;
        const auto end = std::chrono::steady_clock::now() + 15000ms;
        while (std::chrono::steady_clock::now() < end) {
            name = xdotool({"getwindowname", id});
            name = name.substr(0, name.find('\n'));
            if (name == title) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return name;
    }

    // A window on the patterned picture in "dos", with the same picture in "shot" for the
    // runner's reference shot; ID the window's, once the picture is loaded.
    void start_on_patterned_picture(Child& app, std::string& id) {
        const fs::path dos = tmp_.path() / "dos";
        testsupport::write_image_file(dos, testsupport::patterned_picture());
        fs::create_directory(tmp_.path() / "shot");
        testsupport::write_image_file(tmp_.path() / "shot", testsupport::patterned_picture());
        ASSERT_TRUE(start_without_state(app, dos));
        id = window_id();
        ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
        ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Loaded.", 60s))
            << testsupport::read_text(tmp_.path() / "err.txt");
    }

    // A window recording a session: the picture's directory, the recording, the process and
    // the window's id.
    struct Recording {
        fs::path dos, record;
        Child app;
        std::string id;
    };

    // A window on the patterned picture in "dos", recording to "session.txt", with a copy of the
    // picture in "replay" for the runner to replay the recording on.
    void start_recording(Recording& r) {
        r.dos = tmp_.path() / "dos";
        r.record = tmp_.path() / "session.txt";
        testsupport::write_image_file(r.dos, testsupport::patterned_picture());
        fs::copy(r.dos, tmp_.path() / "replay");
        ASSERT_TRUE(start_without_state(r.app, r.dos, {"--record", r.record.string()}));
        r.id = window_id();
        ASSERT_FALSE(r.id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    }

    // f·1 (pen colour 1) and a stroke, in the window focused first: real input (XTEST) goes to
    // the focused window, as a person's typing does.
    void stroke_in_colour_1(const std::string& id) {
        const fs::path out_file = tmp_.path() / "out.txt";
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", "F1"});
        ASSERT_TRUE(wait_for_text(out_file, "Loaded.62")) << testsupport::read_text(out_file);
        paint_stroke(id);
    }

    // start_recording, then f·1 and a stroke, once the editor runs.
    void record_a_stroke(Recording& r) {
        start_recording(r);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Loaded."))
            << "the editor reached its main loop";
        stroke_in_colour_1(r.id);
    }

    // The id of the n-th window of the class maskpaint (counted from 0), waiting up to 15 s for
    // it. By class, not name: the name is the title, which names the picture and is UTF-8,
    // which xdotool's name search does not read.
    std::string window_id(size_t n = 0) {
        for (int i = 0; i < 150; ++i) {
            const std::string ids = xdotool({"search", "--class", "^maskpaint$"});
            size_t start = 0;
            for (size_t k = 0; k < n && start != std::string::npos; ++k) {
                start = ids.find('\n', start);
                start = start == std::string::npos ? start : start + 1;
            }
            if (start != std::string::npos && start < ids.size()) {
                return ids.substr(start, ids.find('\n', start) - start);
            }
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    // Starts the window on dosTAG/ with the state directory `state`; outTAG.txt and errTAG.txt
    // get its output.
    // The window on dos without a state file, more words after, its console in out.txt and
    // err.txt (outTAG.txt and errTAG.txt with a tag).
    bool start_without_state(Child& app, const fs::path& dos,
                             const std::vector<std::string>& more = {},
                             const std::string& tag = "") {
        std::vector<std::string> argv = {binary_, "--dir", dos.string(), "--no-state"};
        argv.insert(argv.end(), more.begin(), more.end());
        return app.start(argv, app_env(), tmp_.path() / ("out" + tag + ".txt"),
                         tmp_.path() / ("err" + tag + ".txt"));
    }

    bool start_app(Child& app, const fs::path& state, const std::string& tag = "") {
        return app.start(
            {binary_, "--dir", (tmp_.path() / ("dos" + tag)).string(), "--state", state.string()},
            app_env(), tmp_.path() / ("out" + tag + ".txt"), tmp_.path() / ("err" + tag + ".txt"));
    }

    // Which window manager F11 meets: none, one running, one killed (its announcement left).
    enum class Manager { none, running, killed };
    void fullscreen_and_back(Manager manager);

    std::string xvfb_;
    std::string xdotool_;
    std::string binary_;
    VirtualDisplay display_;
    testsupport::TempDir tmp_{"window"};
};

TEST_F(Window, a_stroke_painted_with_the_pointer_is_saved_and_the_close_button_asks_first) {
    // The session: f·1, a stroke, f·10, f·9 into restore mode, the close button, y.
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::Picture{});
    Child app;
    ASSERT_TRUE(
        app.start({binary_, "--dir", dos.string(), "--state", (tmp_.path() / "state").string()},
                  app_env(), tmp_.path() / "out.txt", tmp_.path() / "err.txt"));
    // The window appears and shows its first frame.
    std::string id;
    for (int i = 0; i < 150 && id.empty(); ++i) {
        id = xdotool({"search", "--class", "^maskpaint$"});
        if (id.empty()) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    id = id.substr(0, id.find('\n'));
    const fs::path out_file = tmp_.path() / "out.txt";
    ASSERT_TRUE(wait_for_text(tmp_.path() / "err.txt", "first frame"));
    ASSERT_TRUE(wait_for_text(out_file, "Loaded.")) << "the editor reached its main loop";
    // At 1:1 in a 1280 x 1024 screen: window pixels are screen pixels of the machine.
    ASSERT_NO_FATAL_FAILURE(stroke_in_colour_1(id));
    xdotool({"key", "F10"}); // save
    ASSERT_TRUE(wait_for_text(out_file, "Saved.6b")) << testsupport::read_text(out_file);
    // Restore mode has no quit key of its own: the close button still reaches "Quit?".
    xdotool({"key", "F9"});
    ASSERT_TRUE(wait_for_text(out_file, "Saved.6b6a")) << testsupport::read_text(out_file);
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)")) << testsupport::read_text(out_file);
    EXPECT_FALSE(app.wait_for(300ms)) << "closing asks before it quits";
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms)) << testsupport::read_text(tmp_.path() / "err.txt");
    ASSERT_TRUE(WIFEXITED(app.status));
    EXPECT_EQ(WEXITSTATUS(app.status), 0) << testsupport::read_text(tmp_.path() / "err.txt");

    const std::string out = testsupport::read_text(tmp_.path() / "out.txt");
    EXPECT_NE(out.find("Mouse driver found\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Saved."), std::string::npos) << out;
    testsupport::Picture saved;
    ASSERT_TRUE(testsupport::read_image_file(dos / "IMAGE.VEL", saved));
    // Screen (320 + x, 208 + y) shows picture pixel (x, y) in the whole-picture view.
    for (int x = 80; x <= 140; ++x) {
        EXPECT_EQ(saved.pixel(0, x, 92), 1) << "x " << x;
    }
    EXPECT_EQ(saved.pixel(0, 300, 300), 0);
    EXPECT_TRUE(fs::exists(tmp_.path() / "state" / "state.bin")) << "state kept at the end";
}

TEST_F(Window, a_refusal_stays_on_the_screen_until_a_key_and_gives_its_exit_code) {
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::patterned_picture());
    Child app;
    ASSERT_TRUE(start_without_state(app, dos, {"--no-mouse"}));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Mouse driver not found\r\n"));
    EXPECT_FALSE(app.wait_for(1000ms)) << "the window waits for the user";
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "space"});
    ASSERT_TRUE(app.wait_for(10000ms));
    ASSERT_TRUE(WIFEXITED(app.status));
    EXPECT_EQ(WEXITSTATUS(app.status), 12);
}

// A directory without a picture, or a picture named that does not exist: the window asks
// before the program starts, N makes a fresh picture and S the sample where it was missing,
// and the program starts on it; any other key closes the window with nothing written. A copy
// that a save cut short left is no missing picture: the program recovers it, unasked.
TEST_F(Window, without_a_picture_the_window_offers_a_new_one_or_the_sample) {
    std::vector<uint8_t> sample;
    {
        const testsupport::ProcessResult made =
            testsupport::run_process(std::string(MASKPAINT_BIN_DIR) + "/make-sample",
                                     {(tmp_.path() / "S.VEL").string()}, tmp_.path());
        ASSERT_EQ(made.exit_code, 0) << made.err;
        sample = testsupport::read_bytes(tmp_.path() / "S.VEL");
    }
    struct Case {
        const char* name;
        const char* key;
        bool by_name; // maskpaint FILE rather than --dir
        int status;   // the exit status after the answer (and a quit)
        bool sample;
    };
    const Case cases[] = {
        {.name = "N", .key = "n", .by_name = false, .status = 0, .sample = false},
        {.name = "S, a picture named", .key = "s", .by_name = true, .status = 0, .sample = true},
        {.name = "another key", .key = "space", .by_name = false, .status = 15, .sample = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dos = tmp_.path() / (std::string("dos-") + c.key);
        fs::create_directories(dos);
        const fs::path file = c.by_name ? dos / "dusk.vel" : dos / "IMAGE.VEL";
        std::vector<std::string> argv = {binary_, "--no-state"};
        if (c.by_name) {
            argv.push_back(file.string());
        } else {
            argv.insert(argv.end(), {"--dir", dos.string()});
        }
        const fs::path out_file = tmp_.path() / (std::string("out-") + c.key + ".txt");
        const fs::path err_file = tmp_.path() / (std::string("err-") + c.key + ".txt");
        Child app;
        ASSERT_TRUE(app.start(argv, app_env(), out_file, err_file));
        const std::string id = window_id();
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(
            wait_for_text(err_file, "N: a new picture, S: the sample, any other key: close"))
            << testsupport::read_text(err_file);
        EXPECT_NE(testsupport::read_text(err_file).find(
                      "there is no " + (c.by_name ? file.string() : (dos / "IMAGE.VEL").string())),
                  std::string::npos)
            << testsupport::read_text(err_file);
        EXPECT_FALSE(fs::exists(file)) << "nothing written before the answer";
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", c.key});
        if (c.status == 0) {
            ASSERT_TRUE(wait_for_text(out_file, "Loaded.")) << testsupport::read_text(err_file);
            ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
            ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)"));
            xdotool({"key", "y"});
        }
        ASSERT_TRUE(app.wait_for(20000ms));
        ASSERT_TRUE(WIFEXITED(app.status));
        EXPECT_EQ(WEXITSTATUS(app.status), c.status);
        if (c.status != 0) {
            EXPECT_TRUE(fs::is_empty(dos));
            continue;
        }
        const std::vector<uint8_t> made = testsupport::read_bytes(file);
        EXPECT_EQ(made.size(), testsupport::kImageFileBytes);
        EXPECT_EQ(made == sample, c.sample);
    }

    // A whole copy left by a save cut short: no question, the program recovers it.
    const fs::path dos = tmp_.path() / "dos-copy";
    fs::create_directories(dos);
    testsupport::write_image_file(dos, testsupport::patterned_picture());
    fs::rename(dos / "IMAGE.VEL", dos / "IMAGE.VE$");
    Child app;
    ASSERT_TRUE(start_without_state(app, dos, {}, "-copy"));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out-copy.txt", "Loaded."));
    EXPECT_NE(testsupport::read_text(tmp_.path() / "out-copy.txt")
                  .find("Image recovered from interrupted save"),
              std::string::npos);
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out-copy.txt", "Quit? (y/n)"));
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms));
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Waits until `file` holds `text` at least `times` times.
bool wait_for_count(const fs::path& file, const std::string& text, size_t times) {
    const auto end = std::chrono::steady_clock::now() + 30000ms;
    while (std::chrono::steady_clock::now() < end) {
        if (count_of(testsupport::read_text(file), text) >= times) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(Window, alt_z_rewinds_a_stroke_and_alt_y_brings_it_back_without_a_key_reaching_the_program) {
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::Picture{});
    const std::vector<uint8_t> original = testsupport::read_bytes(dos / "IMAGE.VEL");
    Child app;
    ASSERT_TRUE(start_app(app, tmp_.path() / "state"));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    const fs::path out_file = tmp_.path() / "out.txt";
    ASSERT_TRUE(wait_for_text(out_file, "Loaded.")) << "the editor reached its main loop";
    ASSERT_NO_FATAL_FAILURE(stroke_in_colour_1(id));
    // Back over the stroke (one step: its press): the save writes the picture as it was. A
    // screenshot first keeps the window busy while Alt+Z comes, so that Alt is up again before
    // the window reads the Z.
    xdotool({"key", "F12", "alt+z"});
    xdotool({"key", "F10"});
    ASSERT_TRUE(wait_for_text(out_file, "Saved.")) << testsupport::read_text(out_file);
    EXPECT_EQ(testsupport::read_bytes(dos / "IMAGE.VEL"), original);
    // The stroke again, back and forward: the save has it.
    paint_stroke(id);
    xdotool({"key", "alt+z"});
    xdotool({"key", "alt+y"});
    xdotool({"key", "F10"});
    ASSERT_TRUE(wait_for_count(out_file, "Saved.", 2)) << testsupport::read_text(out_file);
    testsupport::Picture saved;
    ASSERT_TRUE(testsupport::read_image_file(dos / "IMAGE.VEL", saved));
    for (int x = 80; x <= 140; ++x) {
        EXPECT_EQ(saved.pixel(0, x, 92), 1) << "x " << x;
    }
    // A stroke in colour 2 taken back with Alt+Z held, Alt let go first and Z held on past the
    // keyboard's repeat delay: the repeats stay the host's, so no z is typed, no step is
    // recorded over the forward history, and Alt+Y brings the stroke back.
    xdotool({"key", "F1"});
    paint_stroke(id);
    xdotool({"keydown", "alt", "keydown", "z", "keyup", "alt", "sleep", "0.45", "keyup", "z"});
    xdotool({"key", "alt+y"});
    xdotool({"key", "F10"});
    ASSERT_TRUE(wait_for_count(out_file, "Saved.", 3)) << testsupport::read_text(out_file);
    ASSERT_TRUE(testsupport::read_image_file(dos / "IMAGE.VEL", saved));
    for (int x = 80; x <= 140; ++x) {
        EXPECT_EQ(saved.pixel(0, x, 92), 2) << "x " << x;
    }
    // Neither Alt+Z nor Alt+Y typed a z or y: the scan-code echo shows only the keys typed.
    const std::string out = testsupport::read_text(out_file);
    EXPECT_EQ(out.find(".29"), std::string::npos) << out;
    EXPECT_EQ(out.find(".15"), std::string::npos) << out;
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)")) << testsupport::read_text(out_file);
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms));
}

TEST_F(Window, the_title_names_the_picture_and_is_marked_while_it_differs_from_the_file) {
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::Picture{});
    Child app;
    ASSERT_TRUE(start_app(app, tmp_.path() / "state"));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    const fs::path out_file = tmp_.path() / "out.txt";
    ASSERT_TRUE(wait_for_text(out_file, "Loaded.")) << "the editor reached its main loop";
    const std::string name = "maskpaint \xE2\x80\x94 " + dos.string() + "/IMAGE.VEL";
    const std::string marked = name + " *";
    EXPECT_EQ(wait_for_title(id, name), name);
    ASSERT_NO_FATAL_FAILURE(stroke_in_colour_1(id));
    EXPECT_EQ(wait_for_title(id, marked), marked) << "after a stroke";
    xdotool({"key", "F10"});
    EXPECT_EQ(wait_for_title(id, name), name) << "after the save";
    ASSERT_TRUE(wait_for_text(out_file, "Saved.")) << testsupport::read_text(out_file);
    paint_stroke(id, 340);
    EXPECT_EQ(wait_for_title(id, marked), marked) << "after a second stroke";
    // Back over the second stroke: the picture is the file's again, and the title says where
    // the history stands among its three steps (f-1, the first stroke, the second; the save
    // showed only on the status line, so it is no step of its own).
    xdotool({"key", "alt+z"});
    const std::string one_back = name + " (back 1 of 3)";
    EXPECT_EQ(wait_for_title(id, one_back), one_back) << "rewound to the save";
    // Back over the first stroke: the file keeps the stroke, the picture has not.
    xdotool({"key", "alt+z"});
    const std::string two_back = marked + " (back 2 of 3)";
    EXPECT_EQ(wait_for_title(id, two_back), two_back) << "rewound past the save";
    // Quitting is the program's own question, as ever.
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)")) << testsupport::read_text(out_file);
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms));
    testsupport::Picture saved;
    ASSERT_TRUE(testsupport::read_image_file(dos / "IMAGE.VEL", saved));
    EXPECT_EQ(saved.pixel(0, 100, 92), 1) << "files are not rewound";
    EXPECT_EQ(saved.pixel(0, 100, 132), 0);
}

// A file dropped on the window: a picture is asked about on the window's own line (and on
// standard error), saying when unsaved changes would go; N lets it go and the program keeps
// its picture; Y writes IMAGE.VEL as vel import makes it by default and starts the program
// again on it, so that the program's next save keeps the import. A file that is no picture
// gets vel's reason and changes nothing.
TEST_F(Window, a_dropped_picture_is_asked_about_and_imported_as_vel_import_makes_it) {
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::Picture{});
    const fs::path photo = tmp_.path() / "sunset.jpg";
    std::vector<uint8_t> rgb(size_t{320} * 200 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        const size_t p = i / 3, x = p % 320, y = p / 320;
        rgb[i] = static_cast<uint8_t>(i % 3 == 0   ? x * 255 / 319
                                      : i % 3 == 1 ? y * 255 / 199
                                                   : (x + y) & 0xFF);
    }
    testsupport::write_bytes(photo, testsupport::jpeg(320, 200, rgb));
    const fs::path notes = tmp_.path() / "notes.txt";
    testsupport::write_bytes(notes, {'a', ' ', 'l', 'i', 's', 't', '\n'});
    const fs::path expected = tmp_.path() / "expected.vel";
    const testsupport::ProcessResult vel = testsupport::run_process(
        bin_dir() + "/vel", {"import", photo.string(), expected.string()}, tmp_.path());
    ASSERT_EQ(vel.exit_code, 0) << vel.err;

    Child app;
    ASSERT_TRUE(start_app(app, tmp_.path() / "state"));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    const fs::path out_file = tmp_.path() / "out.txt", err_file = tmp_.path() / "err.txt";
    ASSERT_TRUE(wait_for_text(out_file, "Loaded.")) << "the editor reached its main loop";
    const std::string name = "maskpaint \xE2\x80\x94 " + dos.string() + "/IMAGE.VEL";
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "F1"}); // pen colour 1
    ASSERT_TRUE(wait_for_text(out_file, "Loaded.62")) << testsupport::read_text(out_file);
    paint_stroke(id);
    ASSERT_EQ(wait_for_title(id, name + " *"), name + " *");
    const std::vector<uint8_t> first = testsupport::read_bytes(dos / "IMAGE.VEL");

    ASSERT_TRUE(drop_file(display_.name(), std::stoul(id), notes.string()));
    EXPECT_TRUE(wait_for_text(err_file, "notes.txt: not a PNG, BMP, JPEG, GIF or WebP picture"))
        << testsupport::read_text(err_file);

    // Asked with the stroke not saved; N, then f·10 reaches the program, which saves its own.
    ASSERT_TRUE(drop_file(display_.name(), std::stoul(id), photo.string()));
    const std::string asked =
        "Import sunset.jpg into layer 0 in place of " + dos.string() + "/IMAGE.VEL";
    ASSERT_TRUE(wait_for_text(err_file, asked + ", losing the changes not saved? Y/N"))
        << testsupport::read_text(err_file);
    xdotool({"key", "n"});
    xdotool({"key", "F10"});
    ASSERT_TRUE(wait_for_count(out_file, "Saved.", 1)) << testsupport::read_text(out_file);
    EXPECT_EQ(wait_for_title(id, name), name);
    const std::vector<uint8_t> saved = testsupport::read_bytes(dos / "IMAGE.VEL");
    EXPECT_NE(saved, first) << "the stroke was saved";
    EXPECT_NE(saved, testsupport::read_bytes(expected));

    // Asked with nothing to lose; Y: vel's picture, loaded by a new run, kept by its save.
    ASSERT_TRUE(drop_file(display_.name(), std::stoul(id), photo.string()));
    ASSERT_TRUE(wait_for_text(err_file, asked + "? Y/N")) << testsupport::read_text(err_file);
    xdotool({"key", "y"});
    ASSERT_TRUE(wait_for_count(out_file, "Loaded.", 2)) << testsupport::read_text(out_file);
    EXPECT_EQ(testsupport::read_bytes(dos / "IMAGE.VEL"), testsupport::read_bytes(expected));
    EXPECT_EQ(wait_for_title(id, name), name);
    xdotool({"key", "F10"});
    ASSERT_TRUE(wait_for_count(out_file, "Saved.", 2)) << testsupport::read_text(out_file);
    EXPECT_EQ(testsupport::read_bytes(dos / "IMAGE.VEL"), testsupport::read_bytes(expected));

    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)")) << testsupport::read_text(out_file);
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms));
    EXPECT_TRUE(WIFEXITED(app.status) && WEXITSTATUS(app.status) == 0)
        << testsupport::read_text(err_file);
}

// A recording's replay could not take a dropped picture: while recording, none is taken.
TEST_F(Window, a_picture_dropped_while_the_session_is_recorded_is_refused) {
    Recording r;
    start_recording(r);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path out_file = tmp_.path() / "out.txt", err_file = tmp_.path() / "err.txt";
    ASSERT_TRUE(wait_for_text(out_file, "Loaded.")) << "the editor reached its main loop";
    const std::vector<uint8_t> before = testsupport::read_bytes(r.dos / "IMAGE.VEL");
    const fs::path photo = tmp_.path() / "small.bmp";
    testsupport::write_bytes(photo, testsupport::bmp24(4, 2, std::vector<uint8_t>(24, 200)));
    ASSERT_TRUE(drop_file(display_.name(), std::stoul(r.id), photo.string()));
    EXPECT_TRUE(wait_for_text(err_file, "small.bmp not imported: the session is being recorded"))
        << testsupport::read_text(err_file);
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(r.id)));
    ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)")) << testsupport::read_text(out_file);
    xdotool({"key", "y"});
    ASSERT_TRUE(r.app.wait_for(20000ms));
    EXPECT_EQ(testsupport::read_bytes(r.dos / "IMAGE.VEL"), before);
    EXPECT_EQ(testsupport::read_text(err_file).find("Import small.bmp"), std::string::npos);
}

// The window opens its module of picture formats with the first picture that needs one. A
// window whose module is missing refuses a PNG with the reason and keeps its picture; a BMP,
// which the window reads itself, is still asked about.
TEST_F(Window, without_its_module_of_picture_formats_a_png_is_refused_with_the_reason) {
    const fs::path bin = tmp_.path() / "bin";
    fs::create_directory(bin);
    fs::copy_file(binary_, bin / "maskpaint");
    binary_ = (bin / "maskpaint").string();
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::Picture{});
    const std::vector<uint8_t> before = testsupport::read_bytes(dos / "IMAGE.VEL");
    Child app;
    ASSERT_TRUE(start_without_state(app, dos));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    const fs::path out_file = tmp_.path() / "out.txt", err_file = tmp_.path() / "err.txt";
    ASSERT_TRUE(wait_for_text(out_file, "Loaded.")) << "the editor reached its main loop";
    const fs::path png = tmp_.path() / "photo.png";
    testsupport::write_bytes(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
    ASSERT_TRUE(drop_file(display_.name(), std::stoul(id), png.string()));
    EXPECT_TRUE(wait_for_text(err_file, "photo.png: the picture formats could not be loaded: "))
        << testsupport::read_text(err_file);
    const fs::path bmp = tmp_.path() / "small.bmp";
    testsupport::write_bytes(bmp, testsupport::bmp24(4, 2, std::vector<uint8_t>(24, 200)));
    ASSERT_TRUE(drop_file(display_.name(), std::stoul(id), bmp.string()));
    EXPECT_TRUE(wait_for_text(err_file, "Import small.bmp into layer 0 in place of"))
        << testsupport::read_text(err_file);
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "n"});
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)")) << testsupport::read_text(out_file);
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms));
    EXPECT_EQ(testsupport::read_bytes(dos / "IMAGE.VEL"), before);
}

TEST_F(Window, the_close_button_reaches_quit_from_every_prompt_and_mode) {
    testsupport::write_image_file(tmp_.path() / "dos", testsupport::Picture{});
    struct Case {
        const char* state;
        std::vector<std::string> keys; // xdotool key names, one key each
        const char* shows;             // what the console shows once there
        size_t quit_prompts;           // "Quit?" prompts there have been once there
    } cases[] = {
        {"edit mode", {}, "Loaded.", 0},
        {"the Quit? prompt", {"q"}, "Quit? (y/n)", 1},
        {"restore mode", {"F9"}, "Loaded.6a", 0},
        {"the Restore? prompt", {"ctrl+F9", "F9", "F9"}, "Restore? (y/n)", 0},
        {"the zoom view", {"F3", "Right"}, "Loaded.643c", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const fs::path out = tmp_.path() / "out.txt";
        Child app;
        ASSERT_TRUE(start_app(app, tmp_.path() / "state"));
        const std::string id = window_id();
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(wait_for_text(out, "Loaded.")) << testsupport::read_text(out);
        xdotool({"windowfocus", "--sync", id});
        for (const std::string& key : c.keys) {
            const std::string before = testsupport::read_text(out);
            xdotool({"key", key});
            // One key at a time, each taken before the next (a prompt drops what it does not
            // ask for).
            for (int i = 0; i < 100 && testsupport::read_text(out) == before; ++i) {
                std::this_thread::sleep_for(20ms);
            }
        }
        ASSERT_TRUE(wait_for_text(out, c.shows)) << testsupport::read_text(out);
        ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
        ASSERT_TRUE(wait_for_count(out, "Quit? (y/n)", c.quit_prompts + 1))
            << testsupport::read_text(out);
        EXPECT_FALSE(app.wait_for(300ms)) << "closing asks before it quits";
        xdotool({"key", "y"});
        ASSERT_TRUE(app.wait_for(20000ms)) << testsupport::read_text(tmp_.path() / "err.txt");
        ASSERT_TRUE(WIFEXITED(app.status));
        EXPECT_EQ(WEXITSTATUS(app.status), 0) << testsupport::read_text(tmp_.path() / "err.txt");
    }
}

TEST_F(Window, losing_the_display_writes_the_state_and_ends_as_a_hangup) {
    struct Case {
        const char* command; // xdotool's
        const char* said;    // on standard error
    };
    // The server drops the window's connection; another client destroys the window itself
    // (the input extension's next request on it fails with BadWindow).
    const Case cases[] = {{.command = "windowkill", .said = "connection to the display"},
                          {.command = "windowclose", .said = "destroyed by another client"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string tag = c.command;
        fs::create_directory(tmp_.path() / ("dos" + tag));
        testsupport::write_image_file(tmp_.path() / ("dos" + tag), testsupport::Picture{});
        const fs::path state = tmp_.path() / ("state" + tag);
        Child app;
        ASSERT_TRUE(start_app(app, state, tag));
        const std::string id = window_id();
        ASSERT_FALSE(id.empty());
        const fs::path out = tmp_.path() / ("out" + tag + ".txt");
        ASSERT_TRUE(wait_for_text(out, "Loaded."));
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", "ctrl+F9"}); // a snapshot, kept only if the state is written
        ASSERT_TRUE(wait_for_text(out, "Loaded.9a")) << testsupport::read_text(out);
        xdotool({c.command, id});
        ASSERT_TRUE(app.wait_for(20000ms));
        ASSERT_TRUE(WIFEXITED(app.status)) << "not killed by the loss";
        const std::string err = testsupport::read_text(tmp_.path() / ("err" + tag + ".txt"));
        EXPECT_EQ(WEXITSTATUS(app.status), 128 + SIGHUP) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        // The next run finds the snapshot: the restore list shows it.
        const testsupport::ProcessResult next = testsupport::run_headless(
            tmp_.path(), "run\ntext t.txt\n", {"--dir", "dos" + tag, "--state", state.string()});
        EXPECT_EQ(next.exit_code, 64) << next.err;
        EXPECT_EQ(next.err.find("damaged"), std::string::npos) << next.err;
        EXPECT_NE(testsupport::text_lines(tmp_.path() / "t.txt")[4].find("HAS_DATA"),
                  std::string::npos);
    }
}

TEST_F(Window, a_second_window_on_the_same_state_appears_says_so_and_waits_for_a_key) {
    testsupport::write_image_file(tmp_.path() / "dos", testsupport::Picture{});
    const fs::path state = tmp_.path() / "state";
    Child first, second;
    ASSERT_TRUE(start_app(first, state));
    const std::string first_id = window_id();
    ASSERT_FALSE(first_id.empty());
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Loaded."));
    // Another picture, the same state directory.
    fs::create_directory(tmp_.path() / "dos2");
    testsupport::write_image_file(tmp_.path() / "dos2", testsupport::Picture{});
    ASSERT_TRUE(start_app(second, state, "2"));
    const std::string second_id = window_id(1);
    ASSERT_FALSE(second_id.empty()) << "the second window appears";
    ASSERT_TRUE(wait_for_text(tmp_.path() / "err2.txt", "in use by another maskpaint"));
    EXPECT_FALSE(second.wait_for(1000ms)) << "it waits for the user";
    EXPECT_EQ(testsupport::read_text(tmp_.path() / "out2.txt"), "") << "the program never ran";
    xdotool({"windowfocus", "--sync", second_id});
    xdotool({"key", "space"});
    ASSERT_TRUE(second.wait_for(10000ms));
    ASSERT_TRUE(WIFEXITED(second.status));
    EXPECT_EQ(WEXITSTATUS(second.status), 69);
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(first_id)));
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Quit? (y/n)"));
    xdotool({"windowfocus", "--sync", first_id});
    xdotool({"key", "y"});
    ASSERT_TRUE(first.wait_for(20000ms));
    EXPECT_EQ(WEXITSTATUS(first.status), 0);
}

TEST_F(Window, a_damaged_state_is_told_in_the_window_before_the_program_starts) {
    testsupport::write_image_file(tmp_.path() / "dos", testsupport::Picture{});
    const fs::path state = tmp_.path() / "state";
    fs::create_directory(state);
    testsupport::write_text(state / "state.bin", "not a state");
    Child app;
    ASSERT_TRUE(start_app(app, state));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_for_text(tmp_.path() / "err.txt", "kept as"));
    EXPECT_FALSE(app.wait_for(1000ms));
    EXPECT_EQ(testsupport::read_text(tmp_.path() / "out.txt"), "")
        << "the program waits behind the notice";
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "space"});
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Loaded.")) << "then it starts";
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Quit? (y/n)"));
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms));
    EXPECT_EQ(WEXITSTATUS(app.status), 0);
}

// Two spellings of the picture's name: the window names them before the program starts, and
// again under the program's refusal, since the program can only say that it failed.
TEST_F(Window, two_spellings_of_the_picture_are_named_before_the_program_starts) {
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::Picture{});
    fs::copy_file(dos / "IMAGE.VEL", dos / "image.vel");
    Child app;
    ASSERT_TRUE(start_without_state(app, dos));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    const std::string said =
        dos.string() + " holds both IMAGE.VEL and image.vel; DOS sees one name: rename one";
    ASSERT_TRUE(
        wait_for_text(tmp_.path() / "err.txt", said + " (press any key in the window to go on)"))
        << testsupport::read_text(tmp_.path() / "err.txt");
    EXPECT_FALSE(app.wait_for(1000ms));
    EXPECT_EQ(testsupport::read_text(tmp_.path() / "out.txt"), "")
        << "the program waits behind the notice";
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "space"});
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Failed to load image\r\n"));
    ASSERT_TRUE(
        wait_for_text(tmp_.path() / "err.txt", said + " (press any key in the window to close"))
        << testsupport::read_text(tmp_.path() / "err.txt");
    xdotool({"key", "space"});
    ASSERT_TRUE(app.wait_for(10000ms));
    ASSERT_TRUE(WIFEXITED(app.status));
    EXPECT_EQ(WEXITSTATUS(app.status), 15);
    EXPECT_EQ(testsupport::read_bytes(dos / "IMAGE.VEL"),
              testsupport::read_bytes(dos / "image.vel"));
}

TEST_F(Window, a_stop_signal_switches_off_and_writes_the_state) {
    testsupport::write_image_file(tmp_.path() / "dos", testsupport::Picture{});
    const fs::path state = tmp_.path() / "state";
    Child app;
    ASSERT_TRUE(start_app(app, state));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    const fs::path out = tmp_.path() / "out.txt";
    ASSERT_TRUE(wait_for_text(out, "Loaded."));
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "ctrl+F9"});
    ASSERT_TRUE(wait_for_text(out, "Loaded.9a")) << testsupport::read_text(out);
    ::kill(app.pid, SIGTERM);
    ASSERT_TRUE(app.wait_for(20000ms));
    ASSERT_TRUE(WIFEXITED(app.status));
    EXPECT_EQ(WEXITSTATUS(app.status), 128 + SIGTERM);
    const testsupport::ProcessResult next = testsupport::run_headless(
        tmp_.path(), "run\ntext t.txt\n", {"--dir", "dos", "--state", state.string()});
    EXPECT_EQ(next.exit_code, 64) << next.err;
    EXPECT_NE(testsupport::text_lines(tmp_.path() / "t.txt")[4].find("HAS_DATA"), std::string::npos)
        << "the snapshot was kept";
}

TEST_F(Window, a_terminal_gets_the_start_up_as_plain_lines_and_nothing_after) {
    // A whole session: a stroke, f·10, the close button and y, as a terminal sees it.
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::Picture{});
    const std::vector<uint8_t> original = testsupport::read_bytes(dos / "IMAGE.VEL");
    Child app;
    ASSERT_TRUE(app.start({binary_, "--dir", dos.string(), "--no-state"}, terminal_env(),
                          tmp_.path() / "out.txt", tmp_.path() / "err.txt"));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Mouse driver found\n"));
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "F1"});
    paint_stroke(id);
    xdotool({"key", "F10"});
    for (int i = 0; i < 200 && testsupport::read_bytes(dos / "IMAGE.VEL") == original; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(testsupport::read_bytes(dos / "IMAGE.VEL"), original) << "the save landed";
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    // Nothing on the terminal tells when "Quit?" is up: y until the window is gone.
    bool ended = false;
    for (int i = 0; i < 40 && !ended; ++i) {
        xdotool({"key", "y"});
        ended = app.wait_for(500ms);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(WEXITSTATUS(app.status), 0);
    const std::string out = testsupport::read_text(tmp_.path() / "out.txt");
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_NE(out.find("Mouse driver found\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Saved"), std::string::npos) << "the main loop writes nothing: " << out;
    EXPECT_EQ(out.find("Quit?"), std::string::npos) << out;
    for (const char c : out) {
        EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) << int(c) << " in " << out;
    }
}

// The window started with a display number no server listens on and a picture directory of its
// own, for what it must say or refuse before any window shows.
class WithoutDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(binary_.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the window host was not built";
        }
        fs::create_directory(tmp_.path() / "dos");
        testsupport::write_image_file(tmp_.path() / "dos", testsupport::Picture{});
    }

    // env's words before the display's (such as "-u NAME"), args after the picture directory's.
    testsupport::ProcessResult run_window(const std::vector<std::string>& env,
                                          const std::vector<std::string>& args,
                                          int timeout_s) const {
        std::vector<std::string> words = env;
        for (const std::string& w : {std::string("DISPLAY=:5917"), binary_, std::string("--dir"),
                                     (tmp_.path() / "dos").string(), std::string("--no-state")}) {
            words.push_back(w);
        }
        words.insert(words.end(), args.begin(), args.end());
        return testsupport::run_process("/usr/bin/env", words, tmp_.path(), {}, timeout_s);
    }

    const std::string binary_ = std::string(MASKPAINT_BIN_DIR) + "/maskpaint";
    testsupport::TempDir tmp_{"window-no-display"};
};

class WindowDisplay : public WithoutDisplay {};
class WindowRecord : public WithoutDisplay {};

TEST_F(WindowDisplay, an_unreachable_display_is_named_and_no_runtime_directory_line_leaks) {
    // No runtime directory either.
    const testsupport::ProcessResult r =
        run_window({"-u", "XDG_RUNTIME_DIR", "-u", "WAYLAND_DISPLAY"}, {}, 60);
    EXPECT_EQ(r.exit_code, 69) << r.err;
    EXPECT_NE(r.err.find("cannot open the display \":5917\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("are not set"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("XDG_RUNTIME_DIR"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The screen shot's pixels with the box the mouse arrow may cover at (x, y) blanked, so that a
// frame with the arrow compares with one without.
std::vector<uint8_t> without_arrow(picture::RgbImage image, int x, int y) {
    for (int row = std::max(0, y - 2); row < std::min(image.height, y + host::kArrowHeight + 2);
         ++row) {
        for (int col = std::max(0, x - 2); col < std::min(image.width, x + 24); ++col) {
            std::fill_n(image.rgb.begin() + (row * image.width + col) * 3, 3, uint8_t{0});
        }
    }
    return image.rgb;
}

TEST_F(Window, the_wheel_types_arrow_keys_and_scrolls_the_zoom_view) {
    Recording recording;
    start_recording(recording);
    ASSERT_FALSE(HasFatalFailure());
    auto& [dos, record, app, id] = recording;
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Loaded."));
    xdotool({"windowfocus", "--sync", id});
    xdotool({"mousemove", "--window", id, "300", "300"});
    xdotool({"key", "F3"}); // the zoom view
    // While the window runs the recording grows beside its file, line by line.
    const fs::path partial = record.string() + ".partial";
    ASSERT_TRUE(wait_for_text(partial, "key 64 00\n"));
    // Down twice, then SHIFT down (right) and up: each notch one arrow key, in order.
    xdotool({"click", "5"});
    xdotool({"click", "5"});
    xdotool({"keydown", "shift", "click", "5", "keyup", "shift"});
    xdotool({"click", "4"});
    ASSERT_TRUE(wait_for_text(partial, "key 3a 00\n")) << testsupport::read_text(partial);
    std::string keys;
    const std::string typed = testsupport::read_text(partial);
    for (size_t at = typed.find("key "); at != std::string::npos; at = typed.find("key ", at + 1)) {
        keys += typed.substr(at + 4, 2) + " ";
    }
    EXPECT_EQ(keys, "64 3d 3d 3c 3a ");
    ::kill(app.pid, SIGTERM);
    ASSERT_TRUE(app.wait_for(20000ms));

    // The program scrolled: the canvas after the wheel is not the one F3 showed, and the
    // arrow keys in its place (one down, one right) show the same canvas.
    const std::string script = testsupport::read_text(record);
    const std::string zoomed = script.substr(0, script.find("key 64 00\n") + 10);
    const auto canvas = [&](const std::string& s, const char* name) {
        const testsupport::ProcessResult r = testsupport::run_headless(
            tmp_.path(), s + "run 2\nshot " + name + "\n", {"--dir", "replay"});
        EXPECT_EQ(r.exit_code, 64) << r.err;
        picture::RgbImage image;
        bool alpha = false;
        std::string error;
        EXPECT_TRUE(host::read_png_rgb((tmp_.path() / name).string(), image, alpha, error))
            << error;
        // The zoom view's canvas: 960 x 608 screen pixels at the top left.
        std::vector<uint8_t> pixels;
        for (int y = 0; y < 608 && image.width == 1120; ++y) {
            const auto row = image.rgb.begin() + y * 1120 * 3;
            pixels.insert(pixels.end(), row, row + 960 * 3);
        }
        return pixels;
    };
    const auto after_wheel = canvas(script, "wheel.png");
    ASSERT_FALSE(after_wheel.empty());
    EXPECT_NE(after_wheel, canvas(zoomed, "zoom.png"));
    EXPECT_TRUE(after_wheel ==
                canvas(zoomed + "run 1\nkey 3d 00\nrun 1\nkey 3c 00\nrun 1\n", "arrows.png"));
}

TEST_F(Window, a_recorded_session_replays_headless_to_the_same_picture_and_screen) {
    Recording recording;
    record_a_stroke(recording);
    ASSERT_FALSE(HasFatalFailure());
    auto& [dos, record, app, id] = recording;
    const fs::path out_file = tmp_.path() / "out.txt";
    xdotool({"key", "alt+z"}); // the stroke taken back and brought again
    xdotool({"key", "alt+y"});
    xdotool({"key", "F3"}); // pen colour 3, a stroke with the right button too
    xdotool({"mousemove", "--window", id, "420", "340", "mousedown", "3"});
    for (int y = 345; y <= 380; y += 5) {
        xdotool({"mousemove", "--window", id, "430", std::to_string(y)});
    }
    xdotool({"mouseup", "3"});
    xdotool({"mousemove", "--window", id, "600", "500"});
    xdotool({"key", "F10"}); // save
    ASSERT_TRUE(wait_for_text(out_file, "Saved.")) << testsupport::read_text(out_file);
    xdotool({"key", "F12"});
    // Standard error names the file by its whole path.
    ASSERT_TRUE(wait_for_text(tmp_.path() / "err.txt",
                              "screenshot " + fs::absolute(dos / "SHOT0001.PNG").string()))
        << testsupport::read_text(tmp_.path() / "err.txt");
    ::kill(app.pid, SIGTERM);
    ASSERT_TRUE(app.wait_for(20000ms));
    EXPECT_EQ(WEXITSTATUS(app.status), 128 + SIGTERM);

    // The recording as it stands (written line by line), then a shot once the program is idle.
    const std::string script = testsupport::read_text(record);
    EXPECT_NE(script.find("rewind\n"), std::string::npos) << script;
    EXPECT_NE(script.find("redo\n"), std::string::npos) << script;
    EXPECT_NE(script.find("down right\n"), std::string::npos) << script;
    const testsupport::ProcessResult replay = testsupport::run_headless(
        tmp_.path(), script + "run 2\nshot replay.png\n", {"--dir", "replay"});
    EXPECT_EQ(replay.exit_code, 64) << replay.err;
    EXPECT_SAME_BYTES(testsupport::read_bytes(tmp_.path() / "replay" / "IMAGE.VEL"),
                      testsupport::read_bytes(dos / "IMAGE.VEL"));
    EXPECT_NE(testsupport::read_bytes(dos / "IMAGE.VEL"),
              testsupport::image_file_bytes(testsupport::patterned_picture()))
        << "the session painted";

    picture::RgbImage window_shot, replay_shot;
    bool alpha = false;
    std::string error;
    ASSERT_TRUE(host::read_png_rgb((dos / "SHOT0001.PNG").string(), window_shot, alpha, error))
        << error;
    ASSERT_TRUE(
        host::read_png_rgb((tmp_.path() / "replay.png").string(), replay_shot, alpha, error))
        << error;
    ASSERT_EQ(window_shot.width, 1120);
    ASSERT_EQ(window_shot.height, 750);
    // The last position the recording moved the mouse to is where the window drew the arrow.
    const size_t last_move = script.rfind("move ");
    ASSERT_NE(last_move, std::string::npos);
    int mx = 0, my = 0;
    ASSERT_EQ(std::sscanf(script.c_str() + last_move, "move %d %d", &mx, &my), 2);
    EXPECT_NE(window_shot.rgb, replay_shot.rgb) << "the window's shot shows the arrow";
    EXPECT_SAME_BYTES(without_arrow(replay_shot, mx, my), without_arrow(window_shot, mx, my));

    // A second window does not overwrite the recording, and leaves the first screenshot alone.
    const testsupport::ProcessResult again = testsupport::run_process(
        binary_, {"--dir", dos.string(), "--no-state", "--record", record.string()}, tmp_.path());
    EXPECT_EQ(again.exit_code, 69);
    EXPECT_NE(again.err.find("exists (--force replaces it)"), std::string::npos) << again.err;
    EXPECT_EQ(testsupport::read_text(record), script);
}

TEST_F(Window, a_recorded_session_that_quit_replays_to_the_same_end) {
    Recording recording;
    record_a_stroke(recording);
    ASSERT_FALSE(HasFatalFailure());
    auto& [dos, record, app, id] = recording;
    const fs::path out_file = tmp_.path() / "out.txt";
    xdotool({"key", "F10"});
    ASSERT_TRUE(wait_for_text(out_file, "Saved.")) << testsupport::read_text(out_file);
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)")) << testsupport::read_text(out_file);
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms)) << testsupport::read_text(tmp_.path() / "err.txt");
    ASSERT_TRUE(WIFEXITED(app.status));
    EXPECT_EQ(WEXITSTATUS(app.status), 0) << testsupport::read_text(tmp_.path() / "err.txt");
    EXPECT_FALSE(fs::exists(record.string() + ".partial")) << "put in place at the end";
    EXPECT_NE(testsupport::read_text(tmp_.path() / "err.txt")
                  .find("session recorded in " + fs::absolute(record).lexically_normal().string()),
              std::string::npos)
        << testsupport::read_text(tmp_.path() / "err.txt");

    // The replay quits where the window did: exit 0, the same file, the same console bytes.
    const testsupport::ProcessResult replay =
        testsupport::run_headless(tmp_.path(), testsupport::read_text(record), {"--dir", "replay"});
    EXPECT_EQ(replay.exit_code, 0) << replay.err;
    EXPECT_EQ(replay.err, "");
    EXPECT_SAME_BYTES(testsupport::read_bytes(tmp_.path() / "replay" / "IMAGE.VEL"),
                      testsupport::read_bytes(dos / "IMAGE.VEL"));
    EXPECT_EQ(replay.out, testsupport::read_text(out_file));
}

// F12 says on the screen which file it wrote, and Alt+H shows the help card over the screen
// and takes it away again; neither reaches the program nor touches its text screen.
TEST_F(Window, f12_names_its_file_on_the_screen_and_alt_h_shows_the_help_card) {
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::patterned_picture());
    Child app;
    ASSERT_TRUE(start_app(app, tmp_.path() / "state"));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    const fs::path out_file = tmp_.path() / "out.txt";
    ASSERT_TRUE(wait_for_text(out_file, "Loaded."));
    xdotool({"windowfocus", "--sync", id});
    XWindowReader reader(display_.name());
    ASSERT_TRUE(reader.ok());
    // Pixels of one colour in a pixel row of the window, once it shows them (half a minute).
    auto count_in_row = [&](int y, uint32_t colour, int at_least) {
        int n = 0;
        for (int tries = 0; tries < 300; ++tries) {
            const std::vector<uint32_t> pixels = reader.pixels(std::stoul(id), 1120, 750);
            if (pixels.size() == 1120u * 750u) {
                const auto row = pixels.begin() + static_cast<ptrdiff_t>(y) * 1120;
                n = static_cast<int>(std::count(row, row + 1120, colour));
                if ((at_least > 0 && n >= at_least) || (at_least == 0 && n == 0)) {
                    break;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return n;
    };

    xdotool({"key", "F12"});
    ASSERT_TRUE(wait_for_text(tmp_.path() / "err.txt", "SHOT0001.PNG"));
    EXPECT_GT(count_in_row(23 * 30 + 2, 0xAA0000u, 500), 500) << "the window's line";

    constexpr uint32_t kCardPaper = 0x000088u;
    const int card_top = 1 * 30 + 2; // the card's first text row
    xdotool({"key", "alt+h"});
    EXPECT_GT(count_in_row(card_top, kCardPaper, 900), 900) << "the card over the screen";
    xdotool({"key", "alt+h"});
    EXPECT_EQ(count_in_row(card_top, kCardPaper, 0), 0) << "the card gone again";
    // H never reached the program: its scan code (22h) is not in the status line's echo.
    xdotool({"key", "F1"});
    ASSERT_TRUE(wait_for_text(out_file, "Loaded.62"));
    EXPECT_EQ(testsupport::read_text(out_file).find(".22"), std::string::npos);

    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(out_file, "Quit? (y/n)"));
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms));
}

TEST_F(Window, a_recording_that_cannot_be_written_is_told_at_once_and_fails_the_quit) {
    // A file size limit of 2 KiB: the recording of a few hundred host keys goes past it.
    const std::string prlimit = find_program("prlimit");
    if (prlimit.empty()) {
        GTEST_SKIP() << "prlimit is not installed";
    }
    const fs::path dos = tmp_.path() / "dos";
    const fs::path record = tmp_.path() / "session.txt";
    testsupport::write_image_file(dos, testsupport::patterned_picture());
    Child app;
    ASSERT_TRUE(app.start({prlimit, "--fsize=2048", binary_, "--dir", dos.string(), "--no-state",
                           "--record", record.string()},
                          app_env(), tmp_.path() / "out.txt", tmp_.path() / "err.txt"));
    const std::string id = window_id();
    ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Loaded."));
    // Alt+Z and Alt+Y, each a line of the recording (with its run) and nothing on the
    // console, none merged with the next as moves are: 300 of them pass the limit.
    std::vector<std::string> keys = {"key", "--delay", "1"};
    for (int i = 0; i < 150; ++i) {
        keys.push_back("alt+z");
        keys.push_back("alt+y");
    }
    xdotool({"windowfocus", "--sync", id});
    xdotool(keys);
    const fs::path err_file = tmp_.path() / "err.txt";
    ASSERT_TRUE(wait_for_text(err_file, "the session record could not be written"))
        << testsupport::read_text(err_file);
    EXPECT_NE(testsupport::read_text(err_file).find("session.txt.partial keeps what was"),
              std::string::npos)
        << testsupport::read_text(err_file);
    // Said over the text screen too: the window's line over the row above the status line.
    std::this_thread::sleep_for(200ms);
    XWindowReader reader(display_.name());
    ASSERT_TRUE(reader.ok());
    const std::vector<uint32_t> pixels = reader.pixels(std::stoul(id), 1120, 750);
    ASSERT_EQ(pixels.size(), 1120u * 750u);
    const auto row23 = pixels.begin() + static_cast<ptrdiff_t>(23 * 30 + 2) * 1120;
    EXPECT_GT(std::count(row23, row23 + 1120, 0xAA0000u), 500) << "the line's red paper";

    // The session goes on; after a quit its exit says an output failed, and the recording up to
    // the failure stays where it was written.
    ASSERT_TRUE(send_wm_delete(display_.name(), std::stoul(id)));
    ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Quit? (y/n)"));
    xdotool({"windowfocus", "--sync", id});
    xdotool({"key", "y"});
    ASSERT_TRUE(app.wait_for(20000ms));
    ASSERT_TRUE(WIFEXITED(app.status));
    EXPECT_EQ(WEXITSTATUS(app.status), 66) << testsupport::read_text(err_file);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(fs::exists(record.string() + ".partial"));
}

TEST_F(WindowRecord, a_fifo_device_or_directory_as_the_recording_is_refused_at_once) {
    fs::create_directory(tmp_.path() / "dir");
    ASSERT_EQ(::mkfifo((tmp_.path() / "fifo").c_str(), 0600), 0);
    for (const std::string& target : {(tmp_.path() / "fifo").string(), std::string("/dev/null"),
                                      (tmp_.path() / "dir").string()}) {
        SCOPED_TRACE(target);
        // No display is needed to be refused: the recording is opened first.
        const testsupport::ProcessResult r = run_window({}, {"--record", target, "--force"}, 20);
        EXPECT_EQ(r.exit_code, 69) << r.err;
        EXPECT_NE(r.err.find("not a file a recording can replace"), std::string::npos) << r.err;
    }
}

// What the window must show in a w x h drawable with the mouse at picture (mx, my): the runner's
// shot of the same screen (dir's picture, the same mouse position) scaled by the window's rule,
// bars black. A whole factor is worked out here as plain blocks, not by the scaler; what needs
// the linear step is the scaler's, which tests/host checks against the rule pixel by pixel.
std::vector<uint32_t> expected_window(const fs::path& cwd, const fs::path& dir, int mx, int my,
                                      const host::ScaleLayout& l, int w, int h,
                                      std::string& error) {
    const testsupport::ProcessResult r = testsupport::run_headless(
        cwd, "move " + std::to_string(mx) + " " + std::to_string(my) + "\nrun\nshot expected.png\n",
        {"--dir", dir.string()});
    picture::RgbImage shot;
    bool alpha = false;
    if (!host::read_png_rgb((cwd / "expected.png").string(), shot, alpha, error)) {
        error += " (" + r.err + ")";
        return {};
    }
    std::vector<uint32_t> source(static_cast<size_t>(shot.width) * shot.height);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = 0xFF000000u | uint32_t{shot.rgb[i * 3]} << 16 |
                    uint32_t{shot.rgb[i * 3 + 1]} << 8 | shot.rgb[i * 3 + 2];
    }
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0xFF000000u);
    if (l.filtered()) {
        host::sharp_scale(source.data(), shot.width, l, out.data(), w);
    } else {
        for (int y = 0; y < l.h; ++y) {
            for (int x = 0; x < l.w; ++x) {
                out[static_cast<size_t>(l.y + y) * w + l.x + x] =
                    source[static_cast<size_t>(y / l.factor) * shot.width + x / l.factor];
            }
        }
    }
    for (uint32_t& p : out) {
        p &= 0xFFFFFF;
    }
    return out;
}

// "" when the window's pixels are the expected ones everywhere but under the mouse arrow at
// picture (mx, my) (which the runner's shot does not draw), and the arrow is there; else what
// differs.
std::string window_difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                              const host::ScaleLayout& l, int w, int h, int mx, int my) {
    if (got.size() != want.size()) {
        return "the window's pixels could not be read";
    }
    size_t differ = 0, under_arrow = 0;
    std::string first;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            int sx = 0, sy = 0;
            host::window_to_source(l, x, y, sx, sy);
            const bool inside = x >= l.x && x < l.x + l.w && y >= l.y && y < l.y + l.h;
            const bool arrow = inside && sx >= mx - 2 && sx < mx + 24 && sy >= my - 2 &&
                               sy < my + host::kArrowHeight + 2;
            if (got[i] == want[i]) {
                continue;
            }
            if (arrow) {
                ++under_arrow;
                continue;
            }
            if (differ++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "first at (%d, %d): %06x, expected %06x", x, y,
                              got[i], want[i]);
                first = text;
            }
        }
    }
    if (differ > 0) {
        return std::to_string(differ) + " pixels differ, " + first;
    }
    return under_arrow == 0 ? "no arrow at the mouse's place" : "";
}

// A virtual screen large enough for the window at twice the machine's screen.
class WindowScaling : public Window {
  protected:
    std::string screen() const override { return "2560x1600x24"; }
};

class WindowShows {
  public:
    WindowShows(const fs::path& tmp, const std::string& display, unsigned long id)
        : tmp_(tmp), x_(display), id_(id) {}
    bool ok() const { return x_.ok(); }

    // Polls until the window is where and as large as `want`, for up to a minute; false if it
    // never is.
    bool wait_for_place(const XWindowReader::Place& want, XWindowReader::Place& got) {
        return wait_for([&](const XWindowReader::Place& p) { return p == want; }, got);
    }
    template <class Good> bool wait_for(Good good, XWindowReader::Place& got) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            if (x_.place(id_, got) && good(got)) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    XWindowReader& x() { return x_; }

    // Polls, for up to a minute, until the window at `place` with the given scaling shows the
    // picture with the mouse under the pointer; "" then, else the last difference. The pointer
    // is read at each look, and the expected picture made again when it has moved.
    std::string check(const XWindowReader::Place& place, bool integer_only) {
        const host::ScaleLayout l = host::scale_layout(1120, 750, place.w, place.h, integer_only);
        fs::create_directory(tmp_ / "runner");
        int px = -1, py = -1, mx = 0, my = 0;
        std::vector<uint32_t> want;
        std::string difference;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            int x = 0, y = 0;
            if (!x_.pointer(x, y)) {
                return "the pointer cannot be read";
            }
            if (want.empty() || x != px || y != py) {
                px = x;
                py = y;
                host::window_to_source(l, px - place.x, py - place.y, mx, my);
                std::string error;
                want = expected_window(tmp_ / "runner", tmp_ / "shot", mx, my, l, place.w, place.h,
                                       error);
                if (want.empty()) {
                    return "no shot from the runner: " + error;
                }
            }
            difference = window_difference(x_.pixels(id_, place.w, place.h), want, l, place.w,
                                           place.h, mx, my);
            if (difference.empty()) {
                return {};
            }
            std::this_thread::sleep_for(100ms);
        }
        return difference + " (mouse at " + std::to_string(mx) + ", " + std::to_string(my) + ")";
    }

  private:
    fs::path tmp_;
    XWindowReader x_;
    unsigned long id_;
};

TEST_F(WindowScaling, at_three_sizes_the_window_shows_the_runners_shot_scaled_by_the_rule) {
    const fs::path dos = tmp_.path() / "dos";
    testsupport::write_image_file(dos, testsupport::patterned_picture());
    fs::create_directory(tmp_.path() / "shot"); // the same picture for the runner
    testsupport::write_image_file(tmp_.path() / "shot", testsupport::patterned_picture());
    struct Size {
        int w, h;
    };
    struct Case {
        bool integer_only;
        std::vector<Size> sizes; // the first is the size the window opens at on this screen
    } cases[] = {
        // Twice the screen (exact blocks), 1.25 times (blocks of 1, then linear), once.
        {.integer_only = false, .sizes = {{2240, 1500}, {1400, 938}, {1120, 750}}},
        // The whole factor and bars only.
        {.integer_only = true, .sizes = {{2240, 1500}, {1400, 938}}},
    };
    for (const Case& c : cases) {
        Child app;
        const std::vector<std::string> more = c.integer_only
                                                  ? std::vector<std::string>{"--integer-scale"}
                                                  : std::vector<std::string>{};
        ASSERT_TRUE(start_without_state(app, dos, more));
        const std::string id = window_id();
        ASSERT_FALSE(id.empty()) << testsupport::read_text(tmp_.path() / "err.txt");
        ASSERT_TRUE(wait_for_text(tmp_.path() / "out.txt", "Loaded.", 60s))
            << testsupport::read_text(tmp_.path() / "err.txt");
        WindowShows shows(tmp_.path(), display_.name(), std::stoul(id));
        ASSERT_TRUE(shows.ok()) << "libX11 cannot read the display";
        XWindowReader::Place place;
        ASSERT_TRUE(shows.wait_for_place({160, 50, 2240, 1500}, place))
            << "the window opens at twice the screen: " << place.x << ", " << place.y << " "
            << place.w << " x " << place.h;
        int n = 0;
        for (const Size& s : c.sizes) {
            SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) +
                         (c.integer_only ? " --integer-scale" : ""));
            xdotool({"windowsize", id, std::to_string(s.w), std::to_string(s.h)});
            ASSERT_TRUE(shows.wait_for_place({160, 50, s.w, s.h}, place))
                << place.w << " x " << place.h;
            // A pointer somewhere else each time, so that the window gets a motion.
            const int px = s.w / 2 + 37 * n, py = s.h / 3 + 11 * n;
            ++n;
            xdotool({"mousemove", "--window", id, std::to_string(px), std::to_string(py)});
            EXPECT_EQ(shows.check(place, c.integer_only), "")
                << testsupport::read_text(tmp_.path() / "err.txt");
        }
        ::kill(app.pid, SIGTERM);
        ASSERT_TRUE(app.wait_for(20000ms));
    }
}

// F11 into fullscreen and F11 back, checked by what the window shows: the picture scaled to the
// whole screen with the arrow where the pointer is, then the window as it was.
void Window::fullscreen_and_back(Manager manager) {
    XWindowReader x(display_.name());
    ASSERT_TRUE(x.ok()) << "libX11 cannot read the display";
    const std::string openbox = find_program("openbox");
    Child wm;
    auto start_manager = [&] {
        ASSERT_TRUE(wm.start({openbox}, {"DISPLAY=" + display_.name()}, tmp_.path() / "wm-out.txt",
                             tmp_.path() / "wm-err.txt"));
        for (int i = 0; i < 1200 && !x.has_window_manager(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(x.has_window_manager()) << testsupport::read_text(tmp_.path() / "wm-err.txt");
    };
    if (manager == Manager::killed) {
        // Killed, it leaves its announcement on the root window, naming a window that is gone:
        // nobody answers a fullscreen request there any more.
        start_manager();
        ASSERT_FALSE(HasFatalFailure());
        ::kill(wm.pid, SIGKILL);
        ASSERT_TRUE(wm.wait_for(10000ms));
        ASSERT_TRUE(x.has_window_manager()) << "the announcement stays behind";
    }
    Child app;
    std::string id;
    start_on_patterned_picture(app, id);
    ASSERT_FALSE(HasFatalFailure());
    if (manager == Manager::running) {
        // Started once the window is up: a map request that reaches a manager still starting
        // may never be answered (the window, and SDL waiting for it, would wait for ever).
        start_manager();
        ASSERT_FALSE(HasFatalFailure());
        for (int i = 0; i < 1200 && !x.managed(std::stoul(id)); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(x.managed(std::stoul(id))) << "the manager takes the window";
    }
    WindowShows shows(tmp_.path(), display_.name(), std::stoul(id));
    ASSERT_TRUE(shows.ok()) << "libX11 cannot read the display";
    // 1:1 on the 1280 x 1024 screen, wherever a manager puts it.
    XWindowReader::Place windowed;
    ASSERT_TRUE(shows.wait_for(
        [](const XWindowReader::Place& p) { return p.w == 1120 && p.h == 750; }, windowed));
    xdotool({"windowfocus", "--sync", id});
    xdotool({"mousemove", "--window", id, "700", "300"});
    EXPECT_EQ(shows.check(windowed, false), "");
    int px = 0, py = 0;
    ASSERT_TRUE(shows.x().pointer(px, py));

    xdotool({"key", "F11"});
    XWindowReader::Place place;
    ASSERT_TRUE(shows.wait_for_place({0, 0, 1280, 1024}, place))
        << place.x << ", " << place.y << " " << place.w << " x " << place.h;
    if (manager != Manager::running) {
        // Nothing moves the pointer (a manager's fullscreen has SDL put it back at the same
        // place in the window instead): it is over another pixel of the picture now.
        int fx = 0, fy = 0;
        ASSERT_TRUE(shows.x().pointer(fx, fy));
        EXPECT_EQ(fx, px);
        EXPECT_EQ(fy, py);
    }
    EXPECT_EQ(shows.check(place, false), "");

    xdotool({"key", "F11"});
    ASSERT_TRUE(shows.wait_for_place(windowed, place))
        << place.x << ", " << place.y << " " << place.w << " x " << place.h;
    EXPECT_EQ(shows.check(windowed, false), "");
    ::kill(app.pid, SIGTERM);
    ASSERT_TRUE(app.wait_for(20000ms));
}

TEST_F(Window, f11_on_a_bare_x_server_fills_the_screen_and_a_second_f11_gives_the_window_back) {
    // No window manager runs on this server: the window does it itself.
    fullscreen_and_back(Manager::none);
}

TEST_F(Window, f11_under_a_window_manager_fills_the_screen_and_a_second_f11_gives_it_back) {
    if (find_program("openbox").empty()) {
        GTEST_SKIP() << "openbox is not installed";
    }
    fullscreen_and_back(Manager::running);
}

TEST_F(Window, f11_after_a_window_manager_was_killed_is_done_by_the_window_itself) {
    if (find_program("openbox").empty()) {
        GTEST_SKIP() << "openbox is not installed";
    }
    fullscreen_and_back(Manager::killed);
}

TEST_F(Window, mapped_again_while_the_arrow_moves_the_window_shows_the_whole_screen) {
    // A window manager that takes a running window into its frame unmaps it and maps it again,
    // and the server keeps none of its pixels; the pointer entering it moves the arrow in the
    // same frame. Here the pointer sweeps over the window while it is unmapped and mapped again.
    Child app;
    std::string id;
    start_on_patterned_picture(app, id);
    ASSERT_FALSE(HasFatalFailure());
    WindowShows shows(tmp_.path(), display_.name(), std::stoul(id));
    ASSERT_TRUE(shows.ok()) << "libX11 cannot read the display";
    XWindowReader::Place place;
    ASSERT_TRUE(shows.wait_for(
        [](const XWindowReader::Place& p) { return p.w == 1120 && p.h == 750; }, place));
    std::vector<std::string> sweep = {xdotool_};
    for (int i = 0; i < 2000; ++i) {
        const int x = place.x + 200 + (i % 100) * 6, y = place.y + 200 + (i % 37) * 5;
        sweep.insert(sweep.end(),
                     {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.005"});
    }
    Child mover;
    ASSERT_TRUE(mover.start(sweep, {"DISPLAY=" + display_.name()}, tmp_.path() / "sweep-out.txt",
                            tmp_.path() / "sweep-err.txt"));
    for (int i = 0; i < 3; ++i) {
        xdotool({"windowunmap", "--sync", id});
        xdotool({"windowmap", "--sync", id});
    }
    mover.stop();
    EXPECT_EQ(shows.check(place, false), "");
    ::kill(app.pid, SIGTERM);
    ASSERT_TRUE(app.wait_for(20000ms));
}

} // namespace
