/*
 * Tests memory_advice, which turns a requested heap size, the automatic flag and the machine's
 * memory figures in bytes into a MemoryAdvice in MiB. It also tests write_memory_status, which
 * serialises that advice as JSON with a fixed key order. The same file checks the UUID text
 * helpers: which text forms parse_uuid_text accepts, and the lower-case output of the hyphenated
 * and simple writers.
 */
#include "launcher-core/game/memory_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher-core/game/uuid_text.hpp"

namespace zolvantia::core {
namespace {

constexpr std::uint64_t kGiB = 1'073'741'824;
constexpr std::uint64_t kMiB = 1'048'576;

// Arguments are total, free physical memory and free page file, in bytes, in that order.
platform::MemoryFigures figures(std::uint64_t total, std::uint64_t phys, std::uint64_t page) {
    return {.total = total, .available = phys, .page_file = page};
}

// Expected fields follow the JSON key order: total, available, recommended, selected, automatic,
// canLaunch, canAutoLaunch, warning.
TEST(MemoryAdvice, PolicyTable) {
    struct Case {
        const char* name;
        std::uint32_t ram_mb;
        bool automatic;
        platform::MemoryFigures figures;
        MemoryAdvice expected;
    };
    // The recommended figures fit half the total rounded down to a multiple of 512 and held
    // between 6144 and 10240. For example, 14012 MiB gives 7006, which rounds down to 6656. When
    // automatic is set, the recommendation replaces the requested size.
    const Case cases[] = {
        {"16 GiB machine, automatic",
         8192,
         true,
         figures(16 * kGiB, 10 * kGiB, 12 * kGiB),
         {16384, 10240, 8192, 8192, true, true, true, std::nullopt}},
        {"16 GiB machine, fixed 4096 is low",
         4096,
         false,
         figures(16 * kGiB, 10 * kGiB, 12 * kGiB),
         {16384, 10240, 8192, 4096, false, true, true, "low"}},
        {"16 GiB machine, fixed 12288 is high",
         12288,
         false,
         figures(16 * kGiB, 10 * kGiB, 12 * kGiB),
         {16384, 10240, 8192, 12288, false, true, true, "high"}},
        {"8 GiB with 5 free: the floor, and no launch",
         10240,
         true,
         figures(8 * kGiB, 5 * kGiB, 5 * kGiB),
         {8192, 5120, 6144, 6144, true, false, false, std::nullopt}},
        {"fixed 6144 under cap 8192: no warning",
         6144,
         false,
         figures(16 * kGiB, 10 * kGiB, 10 * kGiB),
         {16384, 10240, 8192, 6144, false, true, true, std::nullopt}},
        {"fixed 6144 over cap 4096: high",
         6144,
         false,
         figures(8 * kGiB, 7 * kGiB, 7 * kGiB),
         {8192, 7168, 6144, 6144, false, true, false, "high"}},
        {"fixed 16384 with 3 GiB free: no launch, high",
         16384,
         false,
         figures(64 * kGiB, 3 * kGiB, 20 * kGiB),
         {65536, 3072, 6144, 16384, false, false, false, "high"}},
        {"fixed 16384 with exactly 4 GiB of each free",
         16384,
         false,
         figures(64 * kGiB, 4 * kGiB, 4 * kGiB),
         {65536, 4096, 6144, 16384, false, true, false, "high"}},
        {"one byte under 4 GiB of page file",
         16384,
         false,
         figures(64 * kGiB, 40 * kGiB, 4 * kGiB - 1),
         {65536, 4095, 6144, 16384, false, false, false, "high"}},
        {"fixed 2048 needs 4 GiB as well",
         2048,
         false,
         figures(64 * kGiB, 4 * kGiB, 4 * kGiB),
         {65536, 4096, 6144, 2048, false, true, false, "low"}},
        {"big machine: the ceiling 10240",
         10240,
         true,
         figures(64 * kGiB, 60 * kGiB, 60 * kGiB),
         {65536, 61440, 10240, 10240, true, true, true, std::nullopt}},
        {"odd sizes round down to 512",
         10240,
         true,
         figures(13 * kGiB + 700 * kMiB, 9 * kGiB + 300 * kMiB, 20 * kGiB),
         {14012, 9516, 6656, 6656, true, true, true, std::nullopt}},
        {"nothing free",
         10240,
         true,
         figures(16 * kGiB, 0, 0),
         {16384, 0, 6144, 6144, true, false, false, std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(memory_advice(c.ram_mb, c.automatic, c.figures), c.expected) << c.name;
    }
}

// No warning is written as null rather than left out. The automatic case shows 6144 selected in
// place of the 4096 requested.
TEST(MemoryAdvice, StatusJsonKeepsItsKeyOrder) {
    auto advice = memory_advice(4096, false, figures(16 * kGiB, 10 * kGiB, 12 * kGiB));
    EXPECT_EQ(write_memory_status(advice),
              R"({"totalMb":16384,"availableMb":10240,"recommendedMb":8192,"selectedMb":4096,)"
              R"("automatic":false,"canLaunch":true,"canAutoLaunch":true,"warning":"low"})");
    advice = memory_advice(4096, true, figures(8 * kGiB, 5 * kGiB, 5 * kGiB));
    EXPECT_EQ(write_memory_status(advice),
              R"({"totalMb":8192,"availableMb":5120,"recommendedMb":6144,"selectedMb":6144,)"
              R"("automatic":true,"canLaunch":false,"canAutoLaunch":false,"warning":null})");
}

// Five texts are accepted: 32 hex digits, the hyphenated form in either case, the braced form, and
// the urn:uuid prefix in either case. All of them must parse to the same byte table.
TEST(UuidText, FourFormsAndNothingElse) {
    const UuidBytes expected = {0xa0, 0x1e, 0x38, 0x43, 0xe5, 0x21, 0x39, 0x98,
                                0x95, 0x8a, 0xf4, 0x59, 0x80, 0x0e, 0x4d, 0x11};
    for (const char* text :
         {"a01e3843e5213998958af459800e4d11", "A01E3843-E521-3998-958A-F459800E4D11",
          "{a01e3843-e521-3998-958a-f459800e4d11}", "urn:uuid:a01e3843-e521-3998-958a-f459800e4d11",
          "URN:UUID:a01e3843-e521-3998-958a-f459800e4d11"}) {
        auto parsed = parse_uuid_text(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
    // A wrong length, a non-hex digit, missing or misplaced hyphens, parentheses, the urn prefix
    // with the unhyphenated form, a wrong prefix separator and a leading space are all refused.
    for (const char* text :
         {"", "a01e3843e5213998958af459800e4d1", "a01e3843e5213998958af459800e4d1g",
          "a01e3843-e521-3998-958af459800e4d11", "a01e3843e-521-3998-958a-f459800e4d11",
          "(a01e3843-e521-3998-958a-f459800e4d11)", "urn:uuid:a01e3843e5213998958af459800e4d11",
          "urn-uuid:a01e3843-e521-3998-958a-f459800e4d11", " a01e3843e5213998958af459800e4d11"}) {
        EXPECT_FALSE(parse_uuid_text(text)) << text;
    }
    // Both writers produce lower-case text whatever case was parsed.
    EXPECT_EQ(uuid_hyphenated(expected), "a01e3843-e521-3998-958a-f459800e4d11");
    EXPECT_EQ(uuid_simple(expected), "a01e3843e5213998958af459800e4d11");
    EXPECT_TRUE(is_nil_uuid(*parse_uuid_text("00000000-0000-0000-0000-000000000000")));
    EXPECT_FALSE(is_nil_uuid(expected));
}

}  // namespace
}  // namespace zolvantia::core
