// The X client bench/window_compare.sh measures windows with (built by the script, not by the
// project's build). Commands:
//   colours PNG
//       the three commonest saturated colours of the picture, as RRGGBB words: what must be
//       on screen for the picture to count as shown.
//   wait PID START_NS TIMEOUT_MS RRGGBB...
//       ms from START_NS (CLOCK_REALTIME) until a viewable window of process PID shows at
//       least 200 pixels of every colour given; prints "<ms> <window id>". The window is
//       read whole at every look, through shared memory where the server offers it.
//   key WINDOW KEYSYM COUNT X Y
//       latency of COUNT presses of KEYSYM, watching a 32 x 32 square at window (X, Y).
//   motion WINDOW COUNT X Y
//       latency of COUNT pointer moves to (X, Y) and back by 24 pixels, watching the square at
//       the new position.
//   drag WINDOW PID COUNT X Y W
//       holds the left button at window (X, Y) and moves the pointer COUNT times, one move a
//       millisecond, back and forth across W pixels (one row lower at each end); prints the
//       CPU time of process PID over that time as a percentage of one core.
// Latencies are one ms figure a line; a latency of -1 means nothing changed within 3 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" int XTestFakeKeyEvent(Display*, unsigned int, int, unsigned long);
extern "C" int XTestFakeMotionEvent(Display*, int, int, int, unsigned long);
extern "C" int XTestFakeButtonEvent(Display*, unsigned int, int, unsigned long);

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Windows come and go while the probe looks (a toolkit maps and unmaps helpers): errors on
// windows that vanished are expected.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

unsigned long window_pid(Display* d, Window w) {
    static const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    if (pid_atom == None) {
        return 0;
    }
    Atom type;
    int format;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
        if (items == 1 && format == 32) {
            pid = *reinterpret_cast<unsigned long*>(data);
        }
        XFree(data);
    }
    return pid;
}

// Every viewable window of the process, largest first.
void windows_of(Display* d, Window w, unsigned long pid,
                std::vector<std::pair<long, Window>>& out) {
    XWindowAttributes a;
    if (window_pid(d, w) == pid && XGetWindowAttributes(d, w, &a) != 0 &&
        a.map_state == IsViewable) {
        out.emplace_back(static_cast<long>(a.width) * a.height, w);
    }
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &count) == 0) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        windows_of(d, kids[i], pid, out);
    }
    if (kids != nullptr) {
        XFree(kids);
    }
}

std::vector<char> grab(Display* d, Window w, int x, int y) {
    XImage* im = XGetImage(d, w, x, y, 32, 32, AllPlanes, ZPixmap);
    if (im == nullptr) {
        return {};
    }
    std::vector<char> v(im->data, im->data + im->bytes_per_line * im->height);
    XDestroyImage(im);
    return v;
}

// A whole window read through shared memory where the server offers MIT-SHM: the server then
// copies the pixels once instead of sending them over the socket (some 3 MB for a 1120 x 750
// window, more than 10 ms a look under Xvfb, time the probe would add to every start-up it
// measures and take from the server the program is waiting on). XGetImage otherwise.
class WindowReader {
  public:
    explicit WindowReader(Display* d) : d_(d), shm_(XShmQueryExtension(d) != 0) {}
    ~WindowReader() { release(); }
    WindowReader(const WindowReader&) = delete;
    WindowReader& operator=(const WindowReader&) = delete;

    // The window's pixels, or null; valid until the next read.
    XImage* read(Window w, const XWindowAttributes& a) {
        if (plain_ != nullptr) {
            XDestroyImage(plain_);
            plain_ = nullptr;
        }
        if (shm_ && prepare(a) && XShmGetImage(d_, w, image_, 0, 0, AllPlanes) != 0) {
            return image_;
        }
        plain_ = XGetImage(d_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        return plain_;
    }

  private:
    bool prepare(const XWindowAttributes& a) {
        if (image_ != nullptr && image_->width == a.width && image_->height == a.height &&
            depth_ == a.depth && visual_ == a.visual) {
            return true;
        }
        release();
        image_ =
            XShmCreateImage(d_, a.visual, a.depth, ZPixmap, nullptr, &info_, a.width, a.height);
        if (image_ == nullptr) {
            return false;
        }
        info_.shmid =
            shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
        if (info_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        shmctl(info_.shmid, IPC_RMID, nullptr); // gone once both sides detach
        if (info_.shmaddr == reinterpret_cast<char*>(-1) || XShmAttach(d_, &info_) == 0) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            shm_ = false;
            return false;
        }
        XSync(d_, False);
        depth_ = a.depth;
        visual_ = a.visual;
        return true;
    }
    void release() {
        if (image_ != nullptr) {
            XShmDetach(d_, &info_);
            XSync(d_, False);
            shmdt(info_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        if (plain_ != nullptr) {
            XDestroyImage(plain_);
            plain_ = nullptr;
        }
    }

    Display* d_;
    bool shm_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
    XImage* plain_ = nullptr;
    int depth_ = 0;
    Visual* visual_ = nullptr;
};

// Pixels of each colour wanted in the whole window.
std::vector<long> count_colours(Display* d, WindowReader& reader, Window w,
                                const std::vector<unsigned long>& wanted) {
    std::vector<long> counts(wanted.size(), 0);
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) == 0) {
        return counts;
    }
    XImage* im = reader.read(w, a);
    if (im == nullptr) {
        return counts;
    }
    // Read straight from the image where it is 32 bits a pixel (XGetPixel per pixel would make
    // each look take longer than the start-up it measures).
    const bool direct = im->bits_per_pixel == 32 && im->byte_order == LSBFirst;
    for (int y = 0; y < im->height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(im->data + y * im->bytes_per_line);
        for (int x = 0; x < im->width; ++x) {
            const unsigned long p = (direct ? row[x] : XGetPixel(im, x, y)) & 0xFFFFFF;
            for (size_t i = 0; i < wanted.size(); ++i) {
                counts[i] += p == wanted[i];
            }
        }
    }
    return counts;
}

// Sends the event, then reads the square back until it differs; -1 after 3 s.
template <typename Send> double measure(Display* d, Window w, int x, int y, Send send) {
    const std::vector<char> before = grab(d, w, x, y);
    const int64_t t0 = now_ns();
    send();
    XFlush(d);
    while (now_ns() - t0 < 3000000000LL) {
        if (grab(d, w, x, y) != before) {
            return static_cast<double>(now_ns() - t0) / 1e6;
        }
    }
    return -1;
}

// CPU time of every thread of the process, in ns (the scheduler's own account, finer than the
// clock ticks of /proc/PID/stat).
int64_t cpu_ns(long pid) {
    int64_t total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        int64_t ns = 0;
        if (f >> ns) {
            total += ns;
        }
    }
    closedir(tasks);
    return total;
}

int colours(const char* path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path) == 0) {
        return 1;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        return 1;
    }
    std::map<unsigned long, long> histogram;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        if (std::max({r, g, b}) - std::min({r, g, b}) >= 64) { // saturated: not the UI's greys
            ++histogram[static_cast<unsigned long>(r << 16 | g << 8 | b)];
        }
    }
    std::vector<std::pair<long, unsigned long>> by_count;
    for (const auto& [colour, n] : histogram) {
        by_count.emplace_back(n, colour);
    }
    std::sort(by_count.rbegin(), by_count.rend());
    for (size_t i = 0; i < by_count.size() && i < 3; ++i) {
        std::printf("%06lx ", by_count[i].second);
    }
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "colours" && argc == 3) {
        return colours(argv[2]);
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    if (cmd == "wait" && argc >= 5) {
        const unsigned long pid = std::strtoul(argv[2], nullptr, 10);
        const int64_t start = std::atoll(argv[3]);
        const int64_t limit = std::atoll(argv[4]) * 1000000LL;
        std::vector<unsigned long> wanted;
        for (int i = 5; i < argc; ++i) {
            wanted.push_back(std::strtoul(argv[i], nullptr, 16));
        }
        WindowReader reader(d);
        while (now_ns() - start < limit) {
            std::vector<std::pair<long, Window>> found;
            windows_of(d, DefaultRootWindow(d), pid, found);
            std::sort(found.rbegin(), found.rend());
            for (const auto& [area, w] : found) {
                const std::vector<long> counts = count_colours(d, reader, w, wanted);
                if (std::all_of(counts.begin(), counts.end(), [](long n) { return n >= 200; })) {
                    std::printf("%.1f %lu\n", static_cast<double>(now_ns() - start) / 1e6, w);
                    return 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 1;
    }
    if (argc < 3) {
        return 2;
    }
    const Window w = std::strtoul(argv[2], nullptr, 0);
    int wx = 0, wy = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    if (cmd == "key" && argc == 7) {
        const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(argv[3]));
        const int x = std::atoi(argv[5]), y = std::atoi(argv[6]);
        XTestFakeMotionEvent(d, -1, wx + 600, wy + 700, 0); // inside, away from the square
        XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            std::printf("%.2f\n", measure(d, w, x, y, [&] {
                            XTestFakeKeyEvent(d, code, True, 0);
                            XTestFakeKeyEvent(d, code, False, 0);
                        }));
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return 0;
    }
    if (cmd == "motion" && argc == 6) {
        const int x = std::atoi(argv[4]), y = std::atoi(argv[5]);
        for (int i = 0; i < std::atoi(argv[3]); ++i) {
            const int px = x + (i % 2) * 24;
            std::printf("%.2f\n", measure(d, w, px, y, [&] {
                            XTestFakeMotionEvent(d, -1, wx + px, wy + y, 0);
                        }));
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return 0;
    }
    if (cmd == "drag" && argc == 8) {
        const long pid = std::atol(argv[3]);
        const int count = std::atoi(argv[4]);
        const int x = std::atoi(argv[5]), y = std::atoi(argv[6]), width = std::atoi(argv[7]);
        XTestFakeMotionEvent(d, -1, wx + x, wy + y, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int64_t c0 = cpu_ns(pid), t0 = now_ns();
        XTestFakeButtonEvent(d, 1, True, 0);
        XFlush(d);
        int px = 0, row = 0, step = 1;
        for (int i = 0; i < count; ++i) {
            px += step;
            if (px == width || px == 0) {
                step = -step;
                ++row;
            }
            XTestFakeMotionEvent(d, -1, wx + x + px, wy + y + row % 64, 0);
            XFlush(d);
            std::this_thread::sleep_until(std::chrono::system_clock::time_point(
                std::chrono::nanoseconds(t0 + (i + 1) * 1000000LL)));
        }
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last moves worked off
        const int64_t c1 = cpu_ns(pid), t1 = now_ns();
        std::printf("%.1f\n", 100.0 * static_cast<double>(c1 - c0) / static_cast<double>(t1 - t0));
        return 0;
    }
    return 2;
}
