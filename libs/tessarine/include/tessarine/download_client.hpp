#pragma once

// The install library's one HTTP client: its settings and a libcurl share of DNS answers
// and TLS sessions that every download in flight holds a share of. Connections are kept
// in a pool of their own, each set used by one thread at a time.

#include <expected>
#include <memory>
#include <string>

#include "tessarine/download.hpp"

namespace tessarine {

class HttpClient;
using HttpClientPtr = std::shared_ptr<HttpClient>;

inline constexpr const char* kUserAgent = "tessarine/5.0.5";

// The shared client, built on first use. A failed build leaves the cell empty and the
// next call builds again; concurrent first calls build it once.
std::expected<HttpClientPtr, ClientBuildError> shared_http_client();

// Fills the shared cell when it is empty.
std::expected<void, ClientBuildError> init_shared_http_client();

#ifdef ZV_TEST_HOOKS
namespace testing {
// Trusts one more certificate authority (PEM) beside the system's store, for loopback
// test servers. Applies to transfers started afterwards.
void trust_extra_ca(std::string pem);
// Makes the next `count` builds of the shared client fail.
void fail_next_client_builds(int count);
// Empties the shared cell, so that the next call builds again.
void reset_shared_http_client();
// The largest number of connection sets in use at one moment so far.
int peak_connection_caches_in_use();
// How many times the shared client has been built successfully.
int shared_http_client_builds();
}  // namespace testing
#endif

}  // namespace tessarine
