#pragma once

namespace zolvantia::shell {

struct WindowSize {
    int width;
    int height;
    bool operator==(const WindowSize&) const = default;
};

// The window's size before it is fitted, and on no monitor.
inline constexpr WindowSize default_window_size{1240, 900};
// The smallest size the user can shrink the window to.
inline constexpr WindowSize minimum_window_size{900, 640};

// The window's size for a work area of width by height logical pixels: 40 and
// 70 pixels less, at most 1240 by 900, at least 900 by 640. The lower bound
// wins on a small work area, so the window may then be larger than it.
WindowSize fit_window_to_work_area(double width, double height);

}  // namespace zolvantia::shell
