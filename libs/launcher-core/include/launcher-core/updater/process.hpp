#pragma once

#include "platform/process.hpp"

namespace zolvantia::core {

// A launcher or helper process the updater started.
using LauncherProcess = platform::Process;

}  // namespace zolvantia::core
