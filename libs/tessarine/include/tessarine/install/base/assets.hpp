#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessarine/download.hpp"
#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/records.hpp"
#include "tessarine/install/handler.hpp"

namespace tessarine {

// The path of the object with the lowercase hex SHA-1 `hex` below the objects folder
// (its first two digits, then the whole), as text: thousands are made at once, and a
// path object keeps a list of its components besides.
std::string asset_object_text(const std::filesystem::path& objects, std::string_view hex);

// Makes sure the asset index is present and intact (fetching it at once when not),
// queues every missing or damaged object into `batch` and answers what was found;
// none when the hierarchy names no index.
std::expected<std::optional<Assets>, BaseError> install_assets(const BaseInstaller& installer,
                                                               BaseHandler& handler,
                                                               const Hierarchy& hierarchy,
                                                               Batch& batch);

}  // namespace tessarine
