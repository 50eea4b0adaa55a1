#pragma once

// Where this build's installs fetch the game's files from.

#include <string>

#include "tessarine/install/vendor_hosts.hpp"

namespace zolvantia::core {

// The vendor hosts of one loopback origin ("https://127.0.0.1:PORT", no trailing "/"),
// laid out as the demo network serves them.
tessarine::VendorHosts demo_vendor_hosts(const std::string& origin);

// The vendor hosts of this build: the public addresses in a release build, the demo
// network's in every other build.
tessarine::VendorHosts build_vendor_hosts();

// The host the client mappings of the loader's install come from: the game vendor's
// data host in a release build, the demo network's in every other build.
std::string build_mappings_host();

}  // namespace zolvantia::core
