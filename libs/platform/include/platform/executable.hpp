#pragma once

#include <filesystem>

#include "platform/error.hpp"

namespace zolvantia::platform {

// The absolute path of the running executable (/proc/self/exe).
Result<std::filesystem::path> executable_path();

}  // namespace zolvantia::platform
