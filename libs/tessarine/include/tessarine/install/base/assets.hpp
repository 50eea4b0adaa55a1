#pragma once

#include <expected>
#include <optional>

#include "tessarine/download.hpp"
#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/records.hpp"
#include "tessarine/install/handler.hpp"

namespace tessarine {

// Makes sure the asset index is present and intact (fetching it at once when not),
// queues every missing or damaged object into `batch` and answers what was found;
// none when the hierarchy names no index.
std::expected<std::optional<Assets>, BaseError> install_assets(const BaseInstaller& installer,
                                                               BaseHandler& handler,
                                                               const Hierarchy& hierarchy,
                                                               Batch& batch);

}  // namespace tessarine
