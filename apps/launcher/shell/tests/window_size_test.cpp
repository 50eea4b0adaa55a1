/*
 * Checks that fit_window_to_work_area turns a work area's width and height into the expected
 * window size, including areas smaller than the lowest window size the function returns.
 */
#include <gtest/gtest.h>

#include "shell/window_size.hpp"

namespace zolvantia::shell {
namespace {

TEST(WindowSize, FitsTheWorkAreaWithinItsBounds) {
    struct Case {
        double width;
        double height;
        WindowSize expected;
    };
    // Each row pairs a work area with the exact size expected; several different areas yield 1240
    // by 900, and the 800 by 600 row shows a result wider and taller than the area itself.
    const Case cases[] = {
        {1920, 1040, {1240, 900}},
        // 1920 by 1040 at scale 1.5
        {1280, 1040 / 1.5, {1240, 640}},
        {1366, 728, {1240, 658}},
        // The lower bound wins: larger than the work area.
        {800, 600, {900, 640}},
        {1600, 1000, {1240, 900}},
        {1279.6, 969.6, {1240, 900}},
        {1100, 800, {1060, 730}},
        {940, 710, {900, 640}},
    };
    for (const auto& c : cases) {
        // The streamed width and height name the failing row, since one loop checks every case.
        EXPECT_EQ(fit_window_to_work_area(c.width, c.height), c.expected)
            << c.width << " by " << c.height;
    }
}

}  // namespace
}  // namespace zolvantia::shell
