#pragma once

// The few X11 calls the game test needs, kept apart: Xlib's macros (None, Status,
// Bool) break GoogleTest's headers.

#include <string>
#include <string_view>

namespace zolvantia::demo {

class X11Session {
  public:
    X11Session() = default;
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // Connects to $DISPLAY.
    bool open();
    // The calls below look at the top-level window named `title`; with an `owner`,
    // only at one whose process (its _NET_WM_PID) is that one, so that a test beside
    // another one on the same display finds its own window.

    // Sends what a window manager sends when the player closes the window; false
    // when there is no such window.
    bool ask_to_close(std::string_view title, long owner = 0);
    // Whether the window is there.
    bool has_window(std::string_view title, long owner = 0);
    // Saves what the window shows as PNG; false when there is no such window or the
    // picture cannot be written.
    bool snapshot(std::string_view title, const std::string& png_path, long owner = 0);

  private:
    void* display_ = nullptr;
};

}  // namespace zolvantia::demo
