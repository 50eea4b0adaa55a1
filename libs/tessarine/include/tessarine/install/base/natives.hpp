#pragma once

// Native libraries: the per-set natives folder and what is unpacked into it.

#include <expected>
#include <filesystem>
#include <string>

#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/records.hpp"
#include "tessarine/install/handler.hpp"

namespace tessarine {

// The name-based (version 5) UUID of `name` in the namespace of the install library,
// in lower-case hyphenated form.
std::string name_uuid_v5(std::string_view name);

// Makes every path of `files` canonical in place, then fills the natives folder
// <bin>/<version>-<uuid> (the UUID named by the canonical paths, so that it changes with
// any library) with the native libraries: the .so/.dll/.dylib entries of "jar" and
// "zip" archives under their file names, and other files copied whole. Sends
// NativesExtracted and answers the folder.
std::expected<std::filesystem::path, BaseError> extract_natives(const BaseInstaller& installer,
                                                                BaseHandler& handler,
                                                                LibraryFiles& files);

}  // namespace tessarine
