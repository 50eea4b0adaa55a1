#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessarine/sha1.hpp"

namespace tessarine {

// One file that can be fetched: where from, and what it must measure.
struct Download {
    // Kept as written; not checked as an address.
    std::string url;
    std::optional<std::uint32_t> size;
    std::optional<Sha1> sha1;

    friend bool operator==(const Download&, const Download&) = default;
};

}  // namespace tessarine
