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
    // Sends what a window manager sends when the player closes the top-level window
    // named `title`; false when there is no such window.
    bool ask_to_close(std::string_view title);
    // Whether a top-level window named `title` is there.
    bool has_window(std::string_view title);
    // Saves what the window named `title` shows as PNG; false when there is no such
    // window or the picture cannot be written.
    bool snapshot(std::string_view title, const std::string& png_path);

  private:
    void* display_ = nullptr;
};

}  // namespace zolvantia::demo
