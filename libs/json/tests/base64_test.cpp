#include "json/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolvantia::json {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, RoundTripsTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        const auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(as_text(*decoded), plain);
    }
}

TEST(Base64, RefusesEverythingButTheCanonicalStandardForm) {
    const char* refused[] = {
        "Zg",        // missing padding
        "Zg=",       // short padding
        "Zh==",      // non-zero unused bits
        "Zm9=",      // non-zero unused bits with one pad
        "-_-_",      // URL-safe alphabet
        "Zm9v\n",    // white space
        " Zm9v",     // white space
        "Zm 9v",     // white space
        "Z===",      // too much padding
        "Zg==Zg==",  // padding in the middle
        "=Zm9",      // padding first
        "Zm9v====",  // a block of padding
    };
    for (const char* text : refused) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

}  // namespace
}  // namespace zolvantia::json
