/*
 * Sizes the window to the work area less 40 by 70 pixels, kept within 900 to 1240 wide and 640 to
 * 900 high.
 */
#include "shell/window_size.hpp"

#include <algorithm>
#include <cmath>

namespace zolvantia::shell {

WindowSize fit_window_to_work_area(double width, double height) {
    const double w = std::max(std::min(width - 40.0, 1240.0), 900.0);
    const double h = std::max(std::min(height - 70.0, 900.0), 640.0);
    return {static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))};
}

}  // namespace zolvantia::shell
