/*
 * Tests the Sha1 digest type: its std::hash, which must depend on every byte and spread digests
 * that differ only in their last bytes, and hex parsing and printing, which take exactly 40 hex
 * digits of either case and print lower case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "tessarine/sha1.hpp"

namespace tessarine {
namespace {

// Digests that share a long prefix, as a hostile index can list them, still spread over
// a hash set's buckets: the key is the whole digest.
TEST(Sha1Key, EveryByteCounts) {
    // Flipping the low bit of each byte in turn must change the hash, and a copy must hash the
    // same as the original.
    const Sha1 base = *parse_sha1_hex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const std::size_t base_hash = std::hash<Sha1>{}(base);
    for (std::size_t k = 0; k < Sha1::size(); ++k) {
        Sha1 other = base;
        other[k] ^= 0x01;
        EXPECT_NE(std::hash<Sha1>{}(other), base_hash) << "byte " << k;
    }
    EXPECT_EQ(std::hash<Sha1>{}(Sha1(base)), base_hash);

    std::unordered_set<Sha1> digests;
    // 20000 digests share their first 16 bytes and carry i little-endian in bytes 16 to 19; the
    // set must keep all of them distinct.
    for (std::uint32_t i = 0; i < 20000; ++i) {
        Sha1 digest = base;
        for (int b = 0; b < 4; ++b) {
            digest[16 + b] = static_cast<std::uint8_t>(i >> (8 * b));
        }
        digests.insert(digest);
    }
    ASSERT_EQ(digests.size(), 20000u);
    std::size_t fullest = 0;
    for (std::size_t bucket = 0; bucket < digests.bucket_count(); ++bucket) {
        fullest = std::max(fullest, digests.bucket_size(bucket));
    }
    // No bucket may hold more than 16 digests, which a hash of only the shared prefix would break.
    EXPECT_LE(fullest, 16u);
}

TEST(Sha1Hex, ReadsEitherCaseAndWritesLowerCase) {
    const std::string lower = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const std::string upper = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
    auto a = parse_sha1_hex(lower);
    auto b = parse_sha1_hex(upper);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Byte 0 comes from the first two hex digits and byte 19 from the last two.
    EXPECT_EQ(a->bytes[0], 0xda);
    EXPECT_EQ(a->bytes[19], 0x09);
    EXPECT_EQ(sha1_hex(*b), lower);
}

// Refused: one digit short or long, a non-hex letter at either end, spaces, and a two-byte UTF-8
// character that brings the byte count to 40. Also refused are a 0x prefix and an embedded NUL at
// full length.
TEST(Sha1Hex, RefusesEveryOtherForm) {
    const std::string good = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const std::string refused[] = {
        "",
        good.substr(1),
        good + "0",
        "ga39a3ee5e6b4b0d3255bfef95601890afd80709",
        "da39a3ee5e6b4b0d3255bfef95601890afd8070G",
        " a39a3ee5e6b4b0d3255bfef95601890afd80709",
        good.substr(0, 39) + " ",
        "da39a3ee5e6b4b0d3255bfef95601890afd807\xc3\xa9",
        "0xda39a3ee5e6b4b0d3255bfef95601890afd807",
        std::string("da39a3ee5e6b4b0d3255bfef95601890afd8070\0", 40),
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_sha1_hex(text).has_value());
    }
}

}  // namespace
}  // namespace tessarine
