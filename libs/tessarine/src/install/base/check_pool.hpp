#pragma once

// File checks of an install run side by side: every verdict is the one check_file
// gives, in the order of the requests, so the install sees exactly what it would see
// checking one file after another.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessarine/install/base/error.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/sha1.hpp"

namespace tessarine {

struct CheckRequest {
    // The path's text: an asset install asks about thousands of files at once, and a
    // path object keeps a list of its components besides.
    std::string file;
    std::optional<std::uint32_t> size;
    std::optional<Sha1> sha1;
};

// The installer's check_file of each: missing files are not valid, files read ahead and
// unchanged are judged by that reading, and an entry of the wrong kind is set aside.
std::vector<std::expected<bool, BaseError>> check_files(const std::vector<CheckRequest>& requests,
                                                        const BaseInstaller& installer);

}  // namespace tessarine
