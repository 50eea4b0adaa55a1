#pragma once

#include <expected>

#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/records.hpp"
#include "tessarine/install/handler.hpp"

namespace tessarine {

// Reads the requested version and every version it inherits from, leaf first. A
// missing document is offered to the handler once (VersionMissing); an id that comes
// back is a HierarchyLoop; an id that is not a plain folder name is refused.
std::expected<Hierarchy, BaseError> load_hierarchy(const BaseInstaller& installer,
                                                   BaseHandler& handler);

}  // namespace tessarine
