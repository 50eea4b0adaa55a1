/*
 * Tests the reading of the launcher configuration and the updater trust text: strict JSON with
 * exact key spelling, addresses held parsed, and unsigned sequences that fit in 64 bits. Every
 * refusal of the launcher configuration comes back as a Json error with one display text. The
 * build's own embedded pair must also read cleanly.
 */
#include "launcher-core/config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolvantia::core {
namespace {

// The same public key text is placed in every document, and both readers accept it.
const std::string kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// `extra` is inserted just before the last key, and `local` replaces the localClient value
// verbatim, so "1" yields a number.
std::string launcher_config(const std::string& extra = "", const std::string& local = "true") {
    return "{\n\"catalogUrl\": \"https://cdn.example/catalog.json\",\n"
           "\"authBaseUrl\": \"https://ID.example\",\n"
           "\"publicKey\": \"" +
           kKey +
           "\",\n"
           "\"downloadOrigins\": [\"https://cdn.example/\", \"https://cdn.modrinth.com/\"],\n"
           "\"development\": false,\n\"portableData\": true,\n" +
           extra + "\"localClient\": " + local + "\n}\n";
}

TEST(LauncherConfig, ReadsTheEmbeddedForm) {
    const auto config = read_launcher_config(launcher_config());
    ASSERT_TRUE(config) << config.error().debug();
    EXPECT_EQ(config->catalog_url.href(), "https://cdn.example/catalog.json");
    // Addresses are held parsed: the serialization gains the root path and lower case.
    EXPECT_EQ(config->auth_base_url.href(), "https://id.example/");
    ASSERT_EQ(config->download_origins.size(), 2u);
    EXPECT_TRUE(config->installed());
    EXPECT_TRUE(config->local_client);
}

TEST(LauncherConfig, IsStrict) {
    // The refusals are a key of the wrong case, a repeated portableData, most keys missing, a
    // number for a boolean, trailing text, and a repeated catalogUrl with a relative address.
    const std::string refused[] = {
        launcher_config("\"portabledata\": true,\n"),
        launcher_config("\"portableData\": true,\n"),
        "{\"catalogUrl\": \"https://a/\"}",
        launcher_config("", "1"),
        launcher_config() + "x",
        launcher_config("\"catalogUrl\": \"/catalog.json\",\n"),
    };
    for (const auto& text : refused) {
        const auto config = read_launcher_config(text);
        ASSERT_FALSE(config) << text;
        EXPECT_EQ(config.error().kind(), CoreError::Kind::Json);
        EXPECT_EQ(config.error().display(), "Неверный формат данных сервера");
    }
    // Without localClient: the missing key is named.
    std::string missing = launcher_config();
    // Removing the leading comma with the key leaves the remaining text valid JSON, so only the
    // missing field is reported.
    const std::string local = ",\n\"localClient\": true";
    missing.replace(missing.find(local), local.size(), "");
    const auto config = read_launcher_config(missing);
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().detail().find("missing field `localClient`"), std::string::npos)
        << config.error().detail();
}

TEST(LauncherConfig, AnEmptyOriginListIsRead) {
    std::string text = launcher_config();
    const auto start = text.find('[');
    // Replaces everything from '[' to ']' inclusive, leaving an empty array.
    text.replace(start, text.find(']') - start + 1, "[]");
    const auto config = read_launcher_config(text);
    ASSERT_TRUE(config) << config.error().debug();
    EXPECT_TRUE(config->download_origins.empty());
}

TEST(UpdaterTrust, SequenceIsAnUnsignedInteger) {
    struct Case {
        std::string sequence;
        bool ok;
    };
    // 18446744073709551615 is 2^64 - 1 and is accepted; one more overflows and is refused, as are
    // fractions, strings, negatives and exponents.
    const Case cases[] = {{"2", true},   {"2.0", false}, {"\"2\"", false}, {"-1", false},
                          {"2e0", false}, {"18446744073709551615", true},
                          {"18446744073709551616", false}};
    for (const auto& c : cases) {
        const std::string text = "{\n\"metadataUrl\": \"https://cdn.example/launcher/latest.json\",\n"
                                 "\"publicKey\": \"" +
                                 kKey + "\",\n\"installedSequence\": " + c.sequence + "\n}";
        const auto trust = read_updater_trust(text);
        EXPECT_EQ(trust.has_value(), c.ok) << c.sequence;
    }
}

TEST(UpdaterTrust, ARelativeAddressIsUnreadable) {
    const auto trust = read_updater_trust(
        "{\"metadataUrl\": \"/launcher/latest.json\", \"publicKey\": \"" + kKey +
        "\", \"installedSequence\": 2}");
    ASSERT_FALSE(trust);
    EXPECT_NE(trust.error().detail().find("line 1"), std::string::npos) << trust.error().detail();
}

TEST(EmbeddedTexts, TheBuildsPairReads) {
    // Both texts come from the build itself, so a malformed pair fails this test.
    const auto config = read_launcher_config(embedded_launcher_config());
    ASSERT_TRUE(config) << config.error().debug();
    const auto trust = read_updater_trust(embedded_updater_trust());
    ASSERT_TRUE(trust) << trust.error().debug();
}

}  // namespace
}  // namespace zolvantia::core
