/*
 * Tests the text forms of the update records: the update job, the receipt with its status, and the
 * release payload. Reading is strict JSON with exact key sets, no duplicate keys and typed values,
 * and every refusal shown is a Json-kind error. Writing produces compact JSON in the declared
 * field order, and the written text reads back to an equal record.
 */
#include "launcher-core/updater/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "updater_fixtures.hpp"

namespace zolvantia::core {
namespace {

// The exact compact text write_job must produce, with fields in declared order and no spaces. Its
// oldSha256 value is the same digest as test::kDigest in expected_job.
constexpr std::string_view kJob =
    R"({"id":"3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b","target":"zolvantia-launcher",)"
    R"("parentPid":4242,"oldVersion":"0.4.0","oldSha256":")"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    R"(","newVersion":"0.4.1"})";

Job expected_job() {
    return Job{.id = "3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b",
               .target = "zolvantia-launcher",
               .parent_pid = 4242,
               .old_version = "0.4.0",
               .old_sha256 = std::string(test::kDigest),
               .new_version = "0.4.1"};
}

// Surrounding whitespace, including a trailing \r\n\t, and any key order are accepted when
// reading. The written form is fixed whatever the input order.
TEST(UpdateRecords, JobReadsInAnyKeyOrderAndWritesDeclaredOrder) {
    const std::string shuffled = R"( {"newVersion":"0.4.1","parentPid":4242,"oldSha256":")" +
                                 std::string(test::kDigest) +
                                 R"(","target":"zolvantia-launcher","oldVersion":"0.4.0",)"
                                 R"("id":"3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b"} )"
                                 "\r\n\t";
    auto job = read_job(shuffled);
    ASSERT_TRUE(job) << job.error().debug();
    EXPECT_EQ(*job, expected_job());
    auto written = write_job(*job);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, kJob);
    EXPECT_EQ(read_job(*written), expected_job());
}

// The array form is positional in the declared field order; five or seven elements are refused.
TEST(UpdateRecords, JobArrayFormTakesExactlySixValues) {
    const std::string six = R"(["3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b","zolvantia-launcher",4242,)"
                            R"("0.4.0",")" +
                            std::string(test::kDigest) + R"(","0.4.1")";
    auto job = read_job(six + "]");
    ASSERT_TRUE(job) << job.error().debug();
    EXPECT_EQ(*job, expected_job());
    EXPECT_FALSE(read_job(R"(["3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b","zolvantia-launcher",4242,)"
                          R"("0.4.0",")" +
                          std::string(test::kDigest) + R"("])"));
    EXPECT_FALSE(read_job(six + R"(,"extra"])"));
}

TEST(UpdateRecords, RefusedInputsAreJsonErrors) {
    const std::string digest(test::kDigest);
    struct Case {
        const char* what;
        std::string text;
        int record;  // 0 job, 1 receipt, 2 release payload
    };
    const std::string release_prefix =
        R"({"schema":1,"product":"zolvantia-launcher","platform":"linux-x86_64",)"
        R"("channel":"stable","version":"0.4.1",)";
    const std::string release_url =
        R"("url":"https://u.example/launcher/releases/0.4.1-)" + digest + R"(.exe",)";
    // Receipts take exactly the keys id, version and status, as strings, with case-sensitive keys.
    // A duplicate key, a null, a second top-level value, a UTF-8 byte-order mark, a bare string
    // and a two-element array are all refused. parentPid must be 0 to 2^32-1: 4294967296 is 2^32.
    // Release size and sequence must be non-negative integers written without a decimal point or
    // exponent, the url must be absolute and schema must be a number.
    const Case cases[] = {
        {"receipt with a fourth key", R"({"id":"a","version":"0.4.1","status":"ready","x":1})", 1},
        {"status twice", R"({"id":"a","version":"0.4.1","status":"ready","status":"ready"})", 1},
        {"version missing", R"({"id":"a","status":"ready"})", 1},
        {"key case differs", R"({"id":"a","Version":"0.4.1","status":"ready"})", 1},
        {"null text", R"({"id":null,"version":"0.4.1","status":"ready"})", 1},
        {"second value", R"({"id":"a","version":"0.4.1","status":"ready"} {})", 1},
        {"byte-order mark",
         "\xef\xbb\xbf"
         R"({"id":"a","version":"0.4.1","status":"ready"})",
         1},
        {"a bare string", R"("ready")", 1},
        {"receipt array of two", R"(["a","0.4.1"])", 1},
        {"parentPid above 32 bits",
         R"({"id":"a","target":"t","parentPid":4294967296,"oldVersion":"0.4.0","oldSha256":"x",)"
         R"("newVersion":"0.4.1"})",
         0},
        {"parentPid negative",
         R"({"id":"a","target":"t","parentPid":-1,"oldVersion":"0.4.0","oldSha256":"x",)"
         R"("newVersion":"0.4.1"})",
         0},
        {"negative sequence",
         release_prefix + R"("sequence":-2,"expiresAt":1,)" + release_url +
             R"("size":4096,"sha256":")" + digest + R"(","notes":""})",
         2},
        {"size with a decimal point",
         release_prefix + R"("sequence":2,"expiresAt":1,)" + release_url +
             R"("size":4096.0,"sha256":")" + digest + R"(","notes":""})",
         2},
        {"size with an exponent",
         release_prefix + R"("sequence":2,"expiresAt":1,)" + release_url +
             R"("size":4e3,"sha256":")" + digest + R"(","notes":""})",
         2},
        {"relative url",
         release_prefix + R"("sequence":2,"expiresAt":1,"url":"/launcher/releases/0.4.1-)" +
             digest + R"(.exe","size":4096,"sha256":")" + digest + R"(","notes":""})",
         2},
        {"schema as text",
         R"({"schema":"1","product":"zolvantia-launcher","platform":"linux-x86_64",)"
         R"("channel":"stable","version":"0.4.1","sequence":2,"expiresAt":1,)" +
             release_url + R"("size":4096,"sha256":")" + digest + R"(","notes":""})",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // kind stays value-initialised when a parser accepts, and it is compared only after a
        // refusal.
        CoreError::Kind kind{};
        bool refused = false;
        if (c.record == 0) {
            auto r = read_job(c.text);
            refused = !r;
            kind = refused ? r.error().kind() : kind;
        } else if (c.record == 1) {
            auto r = read_receipt(c.text);
            refused = !r;
            kind = refused ? r.error().kind() : kind;
        } else {
            auto r = read_release(c.text);
            refused = !r;
            kind = refused ? r.error().kind() : kind;
        }
        EXPECT_TRUE(refused);
        if (refused) {
            EXPECT_EQ(kind, CoreError::Kind::Json);
        }
    }
}

// status is not checked against a fixed set, so exploded is read back as is. The written receipt
// has no spaces and is exactly 45 bytes.
TEST(UpdateRecords, ReceiptStatusIsFreeTextAndWritesCompactly) {
    auto receipt = read_receipt(R"({"status":"exploded","version":"0.4.1","id":"a"})");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, "exploded");

    const std::string ready =
        write_receipt(Receipt{.id = "a", .version = "0.4.1", .status = "ready"});
    EXPECT_EQ(ready, R"({"id":"a","version":"0.4.1","status":"ready"})");
    EXPECT_EQ(ready.size(), 45u);
}

TEST(UpdateRecords, WritersEscapeOnlyWhatJsonNeeds) {
    Job job = expected_job();
    job.target = "a\"b\\c\x01\n/ж.exe";
    auto written = write_job(job);
    ASSERT_TRUE(written);
    EXPECT_NE(written->find(R"("target":"a\"b\\c\u0001\n/ж.exe")"), std::string::npos) << *written;
    EXPECT_EQ(read_job(*written), job);
}

// The url is kept as a parsed address: the host is lowercased and the explicit default port 443 is
// dropped, so port() is empty. The remaining values are the fixture's defaults.
TEST(UpdateRecords, ReleaseKeepsItsParsedAddress) {
    const std::string payload =
        test::release_json(test::ReleaseFields{}, "https://Updates.Example:443");
    auto release = read_release(payload);
    ASSERT_TRUE(release) << release.error().debug();
    EXPECT_EQ(release->schema, 1u);
    EXPECT_EQ(release->platform, "linux-x86_64");
    EXPECT_EQ(release->sequence, 2u);
    EXPECT_EQ(release->expires_at, test::kNow + 3600);
    EXPECT_EQ(release->url.scheme(), "https");
    EXPECT_EQ(release->url.hostname(), "updates.example");
    EXPECT_FALSE(release->url.port().has_value());
    EXPECT_EQ(release->url.pathname(),
              "/launcher/releases/0.4.1-" + std::string(test::kDigest) + ".exe");
    EXPECT_EQ(release->notes, "Исправления");
}

}  // namespace
}  // namespace zolvantia::core
