#pragma once

// The shared client's inside, for the entry download: settings and a share of DNS
// answers and TLS sessions (thread-safe under its locks). Private to the library.

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>

#include "tessarine/download_client.hpp"

namespace tessarine {

class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    CURLSH* share() const { return share_; }
    // Applies the client's settings to a fresh easy handle.
    void configure(CURL* easy) const;

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace tessarine
