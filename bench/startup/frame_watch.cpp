// Watches the X display while a program starts, as a player sees it: takes the
// whole screen in a tight loop from the moment the program is started, keeps
// every picture that differs from the one before, and tells from those when the
// window first showed, what it first showed and when it first showed what it
// shows once it has come to rest.
//
//   startup_frame_watch [--settle-ms N] [--limit-ms N] [--mask-right N]
//                       [--tolerance N] [--shots DIR] -- PROGRAM ARGS...
//
// The rest picture is the screen once it has not changed for --settle-ms. The
// window's area is where it differs from the screen before the start. A picture
// counts as the finished one ("home") when it equals the rest picture in the
// window's area, leaving out the strip of --mask-right pixels at the window's
// right edge: the page's overlay scrollbar shows there when the page is first
// drawn and fades out a second or two later, which is no part of the page's
// content. A colour channel may be off by up to --tolerance levels: a colour
// still easing into place is the finished content, while a missing text, card
// or picture, or a fallback font, is off by far more where it differs. So a
// picture is judged by what it shows, not by whether something still moved
// after it. Each kept picture of the window's area is one of:
//   empty    the screen before the start: no window yet
//   plain    one colour only (the window before anything is drawn in it)
//   home     the finished picture (the first one gives home_ms)
//   partial  anything else: a page drawn before its data, its fonts or its pictures
//   later    a picture after the first "home" one that differs from it (content
//            that changed once the finished picture was on the screen)
// A start is clean when every picture before the first "home" one is empty or
// plain in the page's colour (#20271f); black, GTK's grey or a page drawn
// without its data, fonts or pictures are not. Prints one line of key=value
// pairs; the times are milliseconds from the start of the program. With --shots
// each kept picture is saved as a PNG there. The program is ended (SIGTERM) once
// the screen has come to rest or the limit is reached.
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

// Where `a` and `b` differ inside `bound`, as the smallest rectangle around it.
Rect difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width,
                const Rect& bound) {
    Rect r{bound.x1, bound.y1, bound.x0, bound.y0};
    for (int y = bound.y0; y < bound.y1; ++y) {
        const std::uint32_t* pa = a.data() + static_cast<std::size_t>(y) * width;
        const std::uint32_t* pb = b.data() + static_cast<std::size_t>(y) * width;
        if (std::memcmp(pa + bound.x0, pb + bound.x0,
                        static_cast<std::size_t>(bound.x1 - bound.x0) * 4) == 0)
            continue;
        for (int x = bound.x0; x < bound.x1; ++x) {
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

// The largest difference of one colour channel between `a` and `b` inside `r`.
int largest_step(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                 int width, const Rect& r) {
    int largest = 0;
    for (int y = r.y0; y < r.y1; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width + r.x0;
        for (int x = 0; x < r.x1 - r.x0; ++x) {
            const std::uint32_t pa = a[at + x];
            const std::uint32_t pb = b[at + x];
            if (((pa ^ pb) & 0xffffff) == 0)
                continue;
            for (int shift = 0; shift < 24; shift += 8) {
                const int ca = static_cast<int>((pa >> shift) & 0xff);
                const int cb = static_cast<int>((pb >> shift) & 0xff);
                largest = std::max(largest, ca > cb ? ca - cb : cb - ca);
            }
        }
    }
    return largest;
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
                 "usage: startup_frame_watch [--settle-ms N] [--limit-ms N] [--mask-right N] "
                 "[--tolerance N] [--shots DIR] -- PROGRAM ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double settle_ms = 2000;
    double limit_ms = 15000;
    int mask_right = 0;
    int tolerance = 0;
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
        else if (arg == "--mask-right")
            mask_right = std::max(0, std::atoi(argv[++at]));
        else if (arg == "--tolerance")
            tolerance = std::clamp(std::atoi(argv[++at]), 0, 255);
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
            const Rect r = difference(frames.front().pixels, now, width, {0, 0, width, height});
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

    const Frame& rest = frames.back();
    const Rect screen_area{0, 0, width, height};
    const Rect window = difference(frames.front().pixels, rest.pixels, width, screen_area);
    // The window's content: the window without the strip where the overlay
    // scrollbar comes and goes.
    Rect content = window;
    content.x1 = std::max(content.x0, content.x1 - mask_right);
    std::string verdict = "clean";
    double shown_ms = -1;
    double home_ms = -1;
    std::string first;
    std::string sequence;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        std::string kind;
        if (content.empty() || same_in(frame.pixels, frames.front().pixels, width, window)) {
            kind = "empty";
        } else if (const long colour = plain_colour(frame.pixels, width, content); colour >= 0) {
            kind = "plain" + hex_colour(colour);
            if (colour != kPageColour && verdict == "clean" && home_ms < 0)
                verdict = "plain" + hex_colour(colour);
        } else if (const int step = largest_step(frame.pixels, rest.pixels, width, content);
                   step <= tolerance) {
            kind = "home";
        } else {
            // Where it differs from the finished picture and by how much, to tell
            // what was missing (or, after it, what changed).
            const Rect off = difference(frame.pixels, rest.pixels, width, content);
            char where[96];
            std::snprintf(where, sizeof where, "%s[%dx%d+%d+%d,step%d]",
                          home_ms < 0 ? "partial" : "later", off.x1 - off.x0, off.y1 - off.y0,
                          off.x0 - window.x0, off.y0 - window.y0, step);
            kind = where;
            if (verdict == "clean" && home_ms < 0)
                verdict = "partial";
        }
        if (kind != "empty" && shown_ms < 0) {
            shown_ms = frame.ms;
            first = kind;
        }
        if (kind == "home" && home_ms < 0)
            home_ms = frame.ms;
        if (!sequence.empty())
            sequence += ',';
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s@%.0f", kind.c_str(), frame.ms);
        sequence += entry;
        if (!shots.empty()) {
            char name[128];
            std::snprintf(name, sizeof name, "/%02zu-%05.0fms-%s.png", i, frame.ms,
                          kind.substr(0, kind.find('[')).c_str());
            save_png(frame, width, height, shots + name);
        }
    }
    if (content.empty() || home_ms < 0 || !drawn)
        verdict = "unsettled";
    if (ended)
        verdict = "ended";
    std::printf(
        "window_ms=%.0f home_ms=%.0f first=%s verdict=%s window=%dx%d+%d+%d grab_ms=%.1f "
        "frames=%s\n",
        shown_ms, home_ms, first.empty() ? "none" : first.c_str(), verdict.c_str(),
        window.x1 - window.x0, window.y1 - window.y0, window.x0, window.y0,
        grabs > 0 ? watched / grabs : 0.0, sequence.c_str());
    XShmDetach(display, &segment);
    shmdt(segment.shmaddr);
    XCloseDisplay(display);
    return 0;
}
