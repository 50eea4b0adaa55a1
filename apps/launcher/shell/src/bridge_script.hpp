#pragma once

#include <string_view>

namespace zolvantia::shell {

// The name of the script message channel the page posts to.
inline constexpr std::string_view message_channel = "zolvantia";

// The script injected into the page before any of its own: the bridge object
// window.__ZOLVANTIA_BRIDGE__, the receiver of replies and events, and the
// hand-off of outside link clicks to the user's programs.
extern const std::string_view bridge_script;

}  // namespace zolvantia::shell
