#pragma once

#include <expected>
#include <filesystem>

#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/records.hpp"

namespace tessarine {

// Lays the objects of an old asset index out under their names: hard links in the
// virtual folder, and copies in <game folder>/resources for a `map_to_resources` index
// (a copy of the right size is kept). Nothing without a virtual folder. An asset name
// that would leave its folder is refused.
std::expected<void, BaseError> fill_legacy_resources(const std::filesystem::path& mc_dir,
                                                     const Assets& assets);

}  // namespace tessarine
