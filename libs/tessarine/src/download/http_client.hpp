#pragma once

// The shared client's inside, for the entry download: settings and a share of DNS
// answers and TLS sessions (thread-safe under its locks). Private to the library.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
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
    // Indexes the trusted authorities now, on the calling thread, unless that is done:
    // a thread with nothing else to do spares the first connections of every loop the
    // wait for it.
    void prepare_trust() const { cert_store(); }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);
    static CURLcode use_cert_store(CURL*, void* ssl_ctx, void* self);

    // The trusted authorities, indexed once for every connection of every loop; null
    // when the bundle cannot be read.
    X509_STORE* cert_store() const;
    mutable std::mutex store_mutex_;
    // The test build's bundle the store was made from; null for the system's.
    mutable std::shared_ptr<const std::string> store_extra_;
    mutable X509_STORE* store_ = nullptr;

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace tessarine
