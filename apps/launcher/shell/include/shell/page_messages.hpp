#pragma once

#include <string_view>

namespace zolvantia::shell {

// What the module in the page's process tells the page's view once that process
// gave back its start-up memory.
inline constexpr std::string_view page_released_message = "zolvantia.page-released";

}  // namespace zolvantia::shell
