#pragma once

#include <string>
#include <string_view>

#include "launcher-core/error.hpp"

namespace zolvantia::core {

// A build file's relative path as a manifest writes it: 1 to 240 ASCII bytes,
// components split at "/", each a plain portable name (letters, digits, ".",
// "_", "-"), not "." or "..", not ending in a space or ".", and not a reserved
// device name of the home platform (CON, PRN, AUX, NUL, COM1-9, LPT1-9 before
// the first "."). Answers the path unchanged.
Result<std::string> check_build_file_path(std::string_view path);

// A path read back from the launcher's own records (installed state, journal):
// a build file path below one of the folders a build may fill, with shader packs
// only as "shaderpacks/<name>.zip".
Result<std::string> check_service_data_path(std::string_view path);

}  // namespace zolvantia::core
