#pragma once

#include <string_view>

namespace zolvantia::shell {

// What the launcher asks of the module in the page's process when the window
// has come to rest: give back what the work before left resident.
inline constexpr std::string_view page_release_message = "zolvantia.release";

// What that module tells the page's view once its process gave memory back.
inline constexpr std::string_view page_released_message = "zolvantia.page-released";

}  // namespace zolvantia::shell
