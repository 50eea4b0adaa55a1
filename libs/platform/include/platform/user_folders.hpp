#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace zolvantia::platform {

// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> user_data_dir();
// The per-user cache folder: $XDG_CACHE_HOME, else ~/.cache.
Result<std::filesystem::path> user_cache_dir();

// The rule behind both: an absolute `xdg_value` wins; an unset, empty or
// relative one (which the XDG rules say to ignore) gives `home` joined with
// `below_home`. Without an absolute home there is no answer.
Result<std::filesystem::path> resolve_xdg_dir(std::optional<std::string_view> xdg_value,
                                              std::optional<std::string_view> home,
                                              std::string_view below_home);

}  // namespace zolvantia::platform
