#pragma once

#include "json/sha1.hpp"

namespace tessarine {

// The digest text lives with the JSON layer so that the documents, the cache
// sidecars and the launcher's records share one implementation.

// A SHA-1 digest as the documents carry it: 20 bytes.
using zolvantia::json::Sha1;
// Exactly 40 hexadecimal digits of either case, nothing trimmed; none otherwise.
using zolvantia::json::parse_sha1_hex;
// The digest as 40 lower-case hexadecimal digits.
using zolvantia::json::sha1_hex;
// The digest as one JSON string of 40 lower-case hexadecimal digits.
using zolvantia::json::write_sha1_hex;

}  // namespace tessarine
