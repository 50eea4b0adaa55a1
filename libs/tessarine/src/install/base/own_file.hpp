#pragma once

// The install's own files opened through the platform's one way to open a plain file,
// with an entry of the wrong kind in a file's place set aside by its installer.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_io.hpp"
#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"

namespace tessarine::base_detail {

// The file opened for reading; none when it is missing, or when an entry of the wrong
// kind stood there or on the way to it and `installer` set it aside. Without an
// installer a wrong kind is an error, like every other failure (with `origin`).
std::expected<std::optional<zolvantia::platform::RegularFile>, BaseError> open_own_file(
    const BaseInstaller* installer, const std::filesystem::path& file, const std::string& origin);

// Clears the way for a file about to be written at `file`: an entry of the wrong kind
// there or on the way is set aside. A missing file or a regular one is left as it is.
std::expected<void, BaseError> make_room_for_file(const BaseInstaller& installer,
                                                  const std::filesystem::path& file,
                                                  const std::string& origin);

// The same for a folder about to be made at `dir`: anything there that is no folder,
// or on the way to it, is set aside. A missing folder or a folder is left as it is.
std::expected<void, BaseError> make_room_for_folder(const BaseInstaller& installer,
                                                    const std::filesystem::path& dir,
                                                    const std::string& origin);

}  // namespace tessarine::base_detail
