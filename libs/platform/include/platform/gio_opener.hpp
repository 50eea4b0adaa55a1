#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/opener.hpp"

namespace zolvantia::platform {

// Opens folders and addresses in the user's programs through GIO.
// Addresses are limited to http, https, mailto and tel: an address may come
// from outside (a service's reply), and other schemes (file, smb, a custom
// handler) could start arbitrary programs. Folders must be absolute paths of
// existing folders: a file is never handed to its default program.
// Variables named in `withheld` are the launcher's own: the programs it opens do
// not get them.
class GioOpener final : public platform::Opener {
  public:
    GioOpener() = default;
    explicit GioOpener(std::vector<std::string> withheld) : withheld_(std::move(withheld)) {}

    Result<void> open_folder(const std::filesystem::path& folder) override;
    Result<void> open_address(std::string_view address) override;

  private:
    std::vector<std::string> withheld_;
};

// Whether `address` is an absolute http, https, mailto or tel address.
bool is_external_address(std::string_view address);

}  // namespace zolvantia::platform
