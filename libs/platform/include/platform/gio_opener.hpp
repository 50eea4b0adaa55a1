#pragma once

#include <filesystem>
#include <string_view>

#include "platform/opener.hpp"

namespace zolvantia::platform {

// Opens folders and addresses in the user's programs through GIO.
// Addresses are limited to http, https, mailto and tel: an address may come
// from outside (a service's reply), and other schemes (file, smb, a custom
// handler) could start arbitrary programs. Folders must be absolute paths of
// existing folders: a file is never handed to its default program.
class GioOpener final : public platform::Opener {
  public:
    Result<void> open_folder(const std::filesystem::path& folder) override;
    Result<void> open_address(std::string_view address) override;
};

// Whether `address` is an absolute http, https, mailto or tel address.
bool is_external_address(std::string_view address);

}  // namespace zolvantia::platform
