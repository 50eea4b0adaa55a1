#pragma once

#include <filesystem>

#include "platform/error.hpp"
#include "platform/process.hpp"

namespace zolvantia::platform::detail {

// The one way a child of ours starts (see spawn_process): standard output and
// error are the descriptors `output` and `error`, each the null device when -1.
Result<Process> spawn(const std::filesystem::path& executable, const SpawnOptions& options,
                      int output, int error);

}  // namespace zolvantia::platform::detail
