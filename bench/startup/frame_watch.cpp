// Watches the X display while a program starts, as a player sees it: takes the
// whole screen in a tight loop from the moment the program is started, keeps
// every picture that differs from the one before, and tells from those when the
// window first showed, what it first showed and when it first showed what it
// shows once it has settled.
//
//   startup_frame_watch [--settle-ms N] [--limit-ms N] [--shots DIR] -- PROGRAM ARGS...
//
// The window's area is where the settled screen differs from the screen before
// the start. Each kept picture of that area is one of:
//   empty    the screen before the start: no window yet
//   plain    one colour only (the window before anything is drawn in it)
//   settled  the settled picture itself
//   partial  anything else: a page drawn before its data, its fonts or its pictures
// A start is clean when every picture before the settled one is empty or plain
// in the page's colour (#20271f). Prints one line of key=value pairs; the times
// are milliseconds from the start of the program. With --shots each kept picture
// is saved as a PNG there. The program is ended (SIGTERM) once the screen has
// settled or the limit is reached.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPageColour = 0x20271f;

struct Frame {
    double ms = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB in the low bytes
};

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) by [y0, y1)
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Where `a` and `b` differ, as the smallest rectangle around it.
Rect difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width,
                int height) {
    Rect r{width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* pa = a.data() + static_cast<std::size_t>(y) * width;
        const std::uint32_t* pb = b.data() + static_cast<std::size_t>(y) * width;
        if (std::memcmp(pa, pb, static_cast<std::size_t>(width) * 4) == 0)
            continue;
        for (int x = 0; x < width; ++x) {
            if (((pa[x] ^ pb[x]) & 0xffffff) != 0) {
                r.x0 = std::min(r.x0, x);
                r.x1 = std::max(r.x1, x + 1);
            }
        }
        r.y0 = std::min(r.y0, y);
        r.y1 = std::max(r.y1, y + 1);
    }
    return r;
}

bool same_in(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width,
             const Rect& r) {
    for (int y = r.y0; y < r.y1; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width + r.x0;
        for (int x = 0; x < r.x1 - r.x0; ++x) {
            if (((a[at + x] ^ b[at + x]) & 0xffffff) != 0)
                return false;
        }
    }
    return true;
}

// The one colour of `r` in `a`, or -1 when it holds more than one.
long plain_colour(const std::vector<std::uint32_t>& a, int width, const Rect& r) {
    const std::uint32_t first = a[static_cast<std::size_t>(r.y0) * width + r.x0] & 0xffffff;
    for (int y = r.y0; y < r.y1; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width + r.x0;
        for (int x = 0; x < r.x1 - r.x0; ++x) {
            if ((a[at + x] & 0xffffff) != first)
                return -1;
        }
    }
    return static_cast<long>(first);
}

void save_png(const Frame& frame, int width, int height, const std::string& path) {
    std::vector<std::uint32_t> opaque(frame.pixels.size());
    for (std::size_t i = 0; i < opaque.size(); ++i)
        opaque[i] = frame.pixels[i] | 0xff000000u;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(opaque.data()),
                                            CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

std::string hex_colour(long colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06lx", colour);
    return text;
}

// The processes below `pid`, from /proc.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> found;
    std::vector<pid_t> queue{pid};
    while (!queue.empty()) {
        const pid_t at = queue.back();
        queue.pop_back();
        const std::string tasks = "/proc/" + std::to_string(at) + "/task";
        std::error_code ignored;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child = 0; children >> child;) {
                found.push_back(child);
                queue.push_back(child);
            }
        }
    }
    return found;
}

int usage() {
    std::fprintf(stderr,
                 "usage: startup_frame_watch [--settle-ms N] [--limit-ms N] [--shots DIR] -- "
                 "PROGRAM ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double settle_ms = 2000;
    double limit_ms = 15000;
    std::string shots;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string_view arg = argv[at];
        if (arg == "--") {
            ++at;
            break;
        }
        if (at + 1 >= argc)
            return usage();
        if (arg == "--settle-ms")
            settle_ms = std::atof(argv[++at]);
        else if (arg == "--limit-ms")
            limit_ms = std::atof(argv[++at]);
        else if (arg == "--shots")
            shots = argv[++at];
        else
            return usage();
    }
    if (at >= argc)
        return usage();

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "frame_watch: no display\n");
        return 1;
    }
    if (!XShmQueryExtension(display)) {
        std::fprintf(stderr, "frame_watch: the display has no shared-memory images\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    XShmSegmentInfo segment{};
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen),
                        static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
                        &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image || image->bits_per_pixel != 32) {
        std::fprintf(stderr, "frame_watch: needs a 24-bit screen\n");
        return 1;
    }
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                           IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(display, &segment);
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);
    // The pointer out of the way: a hover that comes after the first picture is
    // not the start's doing.
    XWarpPointer(display, None, root, 0, 0, 0, 0, 0, 0);
    XSync(display, False);

    const std::size_t count = static_cast<std::size_t>(width) * height;
    auto grab = [&](std::vector<std::uint32_t>& into) {
        XShmGetImage(display, root, image, 0, 0, AllPlanes);
        into.resize(count);
        for (int y = 0; y < height; ++y) {
            std::memcpy(into.data() + static_cast<std::size_t>(y) * width,
                        image->data + static_cast<std::size_t>(y) * image->bytes_per_line,
                        static_cast<std::size_t>(width) * 4);
        }
    };

    std::vector<Frame> frames;
    frames.emplace_back();
    grab(frames.back().pixels);

    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[at], nullptr, nullptr, argv + at, environ) != 0) {
        std::fprintf(stderr, "frame_watch: cannot start %s\n", argv[at]);
        return 1;
    }
    const auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    std::vector<std::uint32_t> now;
    double last_change = 0;
    double grabs = 0;
    bool ended = false;
    // Whether the newest kept picture shows more than a plain window.
    bool drawn = false;
    while (elapsed() < limit_ms) {
        grab(now);
        const double t = elapsed();
        ++grabs;
        if (std::memcmp(now.data(), frames.back().pixels.data(), count * 4) != 0) {
            frames.push_back(Frame{t, now});
            last_change = t;
            const Rect r = difference(frames.front().pixels, now, width, height);
            drawn = !r.empty() && plain_colour(now, width, r) < 0;
        } else if (drawn && t - last_change >= settle_ms) {
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
    }
    const double watched = elapsed();
    if (!ended) {
        // The page's processes end with the launcher; the next start must not
        // meet them.
        const std::vector<pid_t> below = descendants(child);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        for (int i = 0; i < 200 && std::any_of(below.begin(), below.end(),
                                               [](pid_t pid) { return kill(pid, 0) == 0; });
             ++i)
            usleep(50000);
    }

    const Frame& settled = frames.back();
    const Rect window = difference(frames.front().pixels, settled.pixels, width, height);
    std::string verdict = "clean";
    double shown_ms = -1;
    double settled_ms = -1;
    std::string first;
    std::string sequence;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        std::string kind;
        if (window.empty() || same_in(frame.pixels, frames.front().pixels, width, window)) {
            kind = "empty";
        } else if (const long colour = plain_colour(frame.pixels, width, window); colour >= 0) {
            kind = "plain" + hex_colour(colour);
            if (colour != kPageColour && verdict == "clean")
                verdict = "plain" + hex_colour(colour);
        } else if (same_in(frame.pixels, settled.pixels, width, window)) {
            kind = "settled";
        } else {
            // Where it differs from the settled picture, to tell what was missing.
            const Rect off = difference(frame.pixels, settled.pixels, width, height);
            char where[64];
            std::snprintf(where, sizeof where, "partial[%dx%d+%d+%d]", off.x1 - off.x0,
                          off.y1 - off.y0, off.x0, off.y0);
            kind = where;
            if (verdict == "clean" && settled_ms < 0)
                verdict = "partial";
        }
        if (kind != "empty" && shown_ms < 0) {
            shown_ms = frame.ms;
            first = kind;
        }
        if (kind == "settled" && settled_ms < 0)
            settled_ms = frame.ms;
        if (!sequence.empty())
            sequence += ',';
        char entry[96];
        std::snprintf(entry, sizeof entry, "%s@%.0f", kind.c_str(), frame.ms);
        sequence += entry;
        if (!shots.empty()) {
            char name[128];
            std::snprintf(name, sizeof name, "/%02zu-%05.0fms-%s.png", i, frame.ms,
                          kind.substr(0, kind.find('[')).c_str());
            save_png(frame, width, height, shots + name);
        }
    }
    if (window.empty() || settled_ms < 0 || !drawn)
        verdict = "unsettled";
    if (ended)
        verdict = "ended";
    std::printf(
        "window_ms=%.0f settled_ms=%.0f first=%s verdict=%s window=%dx%d+%d+%d grab_ms=%.1f "
        "frames=%s\n",
        shown_ms, settled_ms, first.empty() ? "none" : first.c_str(), verdict.c_str(),
        window.x1 - window.x0, window.y1 - window.y0, window.x0, window.y0,
        grabs > 0 ? watched / grabs : 0.0, sequence.c_str());
    XShmDetach(display, &segment);
    shmdt(segment.shmaddr);
    XCloseDisplay(display);
    return 0;
}
