#pragma once

#include <string>
#include <string_view>

#include "launcher-core/error.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::core {

// SHA-256 as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Whether `text` has that form: exactly 64 lowercase hexadecimal digits.
bool valid_sha256_hex(std::string_view text);

// SHA-256 of an open file from its current position to the end, read through a
// 128 KiB buffer; the file is closed afterwards. A read failure is Io.
Result<std::string> sha256_hex(platform::UniqueFd file);

}  // namespace zolvantia::core
