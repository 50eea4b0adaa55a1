#pragma once

// The SHA-256 implementation, fetched once: an implicit fetch on every digest start
// takes the provider's locks, which the Play's check threads would all contend for.
// Private to the library.

#include <openssl/evp.h>

namespace zolvantia::core {

inline const EVP_MD* sha256_md() {
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return md;
}

}  // namespace zolvantia::core
