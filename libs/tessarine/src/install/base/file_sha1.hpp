#pragma once

// The SHA-1 of an open file, shared by the install's checks and its read-ahead.

#include <cstdint>

#include "tessarine/sha1.hpp"

namespace tessarine::base_detail {

// Reads `fd` from its position to its end into `digest`; `bytes` is how much was read.
// 0, or the errno of the failure (ENOMEM when no digest can be made).
int sha1_of(int fd, Sha1& digest, std::uint64_t& bytes);

}  // namespace tessarine::base_detail
