#pragma once

// Trusted roots for TLS connections, read from a PEM bundle without parsing it whole.
//
// A bundle holds some 150 certificates, and decoding them costs tens of milliseconds
// (each public key goes through OpenSSL's decoders), paid before the first connection
// of every process can be verified. The store made here indexes the bundle by subject
// name only; a certificate is decoded the first time a verification asks for its
// subject, and then stays in the store. It trusts exactly the certificates of the
// bundle, and an authority of the bundle may be an intermediate one (partial chains),
// as libcurl's own store would.

#include <openssl/x509_vfy.h>

#include <cstddef>
#include <string_view>

namespace tessarine {

// A new store over `pem`, which it does not refer to afterwards; the caller owns one
// reference. Blocks
// "CERTIFICATE" and "X509 CERTIFICATE" are indexed; "TRUSTED CERTIFICATE" and
// "X509 CRL" blocks are decoded at once; other blocks (keys) are skipped. Null when a
// block cannot be decoded or memory runs out. `certificates`, when given, receives the
// number of certificates the store trusts.
X509_STORE* new_root_store(std::string_view pem, std::size_t* certificates = nullptr);

}  // namespace tessarine
