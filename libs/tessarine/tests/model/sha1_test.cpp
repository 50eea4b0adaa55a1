#include <gtest/gtest.h>

#include <string>

#include "tessarine/sha1.hpp"

namespace tessarine {
namespace {

TEST(Sha1Hex, ReadsEitherCaseAndWritesLowerCase) {
    const std::string lower = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const std::string upper = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
    auto a = parse_sha1_hex(lower);
    auto b = parse_sha1_hex(upper);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->bytes[0], 0xda);
    EXPECT_EQ(a->bytes[19], 0x09);
    EXPECT_EQ(sha1_hex(*b), lower);
}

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
