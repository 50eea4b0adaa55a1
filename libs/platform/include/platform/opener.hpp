#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace zolvantia::platform {

// Opens a folder in the user's file manager or an address in the user's
// browser. The desktop implementation lives with the window; tests put a
// recording one in its place.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
    virtual Result<void> open_address(std::string_view address) = 0;
};

}  // namespace zolvantia::platform
