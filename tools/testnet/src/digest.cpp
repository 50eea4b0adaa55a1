/*
 * Computes SHA-256 and SHA-1 digests with OpenSSL's one-shot EVP_Digest and returns them as raw
 * bytes or as lowercase hex strings.
 */
#include "testnet/digest.hpp"

#include <openssl/evp.h>

namespace zolvantia::testnet {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte becomes two characters, high nibble first, so 0x3f becomes "3f".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    // The length written to size is not used, since SHA-256 always gives 32 bytes.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    const auto digest = sha256(bytes);
    return hex(digest.data(), digest.size());
}

std::string sha1_hex(std::string_view bytes) {
    unsigned char digest[20];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
    return hex(digest, sizeof digest);
}

}  // namespace zolvantia::testnet
