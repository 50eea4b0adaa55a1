#pragma once

#include <filesystem>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/updater/release.hpp"
#include "platform/error.hpp"

namespace zolvantia::core {

// The --update-launcher-cli mode: under the installation lock, fetches the
// newest release, and when it is newer than this build downloads, stages it
// and starts its helper. The newest release being this build is success with
// nothing done.
Result<void> run_update_cli(const UpdaterTrust& trust,
                            const platform::Result<std::filesystem::path>& executable,
                            std::string_view running_version = kLauncherVersion);

}  // namespace zolvantia::core
