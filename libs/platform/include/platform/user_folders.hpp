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

// A folder of the effective user's own in the temporary folder ($TMPDIR, else /tmp),
// for what lies below the home folder when there is none: `name` is made there with
// mode 0700 when it is missing, and answered only while it is a real folder (not a
// link) that the effective user owns and that neither its group nor others may write.
// One that another user made first, or that was opened to others, is refused as it
// is, never repaired: what it holds may be anyone's.
Result<std::filesystem::path> private_temp_dir(std::string_view name);

// The rule behind both: an absolute `xdg_value` wins; an unset, empty or
// relative one (which the XDG rules say to ignore) gives `home` joined with
// `below_home`. Without an absolute home there is no answer.
Result<std::filesystem::path> resolve_xdg_dir(std::optional<std::string_view> xdg_value,
                                              std::optional<std::string_view> home,
                                              std::string_view below_home);

}  // namespace zolvantia::platform
