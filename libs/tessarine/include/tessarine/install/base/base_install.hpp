#pragma once

// The base installer: one game version with its hierarchy, client jar, libraries,
// logging configuration, assets and Java runtime, ready as a Game.

#include <expected>

#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/handler.hpp"

namespace tessarine {

// Installs `installer.version` and answers the ready game. Blocking: runs to completion
// on the calling thread, every event on it. When ZOLVANTIA_VERIFY_HTTP is exactly "1",
// writes "ZOLVANTIA_VERIFY_RUNTIME phase=... elapsed_ms=..." lines to standard error.
std::expected<Game, BaseError> base_install(const BaseInstaller& installer, BaseHandler& handler);

}  // namespace tessarine
