#pragma once

// Connections kept between downloads: each curl multi holds its own, and a multi is
// used by one loop at a time, so a connection is never touched by two threads at
// once. Private to the library.

#include <curl/curl.h>

namespace tessarine {

// An idle multi of the pool, or a new one; nullptr when none can be made.
CURLM* acquire_connections();
// Hands a multi with no transfer on it back to the pool.
void release_connections(CURLM* multi);

}  // namespace tessarine
