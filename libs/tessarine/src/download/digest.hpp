#pragma once

// The SHA-1 implementation, fetched once: an implicit fetch on every digest start
// takes the provider's locks, which thousands of small files make felt. Private to
// the library.

#include <openssl/evp.h>

namespace tessarine {

inline const EVP_MD* sha1_md() {
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        return fetched != nullptr ? fetched : EVP_sha1();
    }();
    return md;
}

}  // namespace tessarine
