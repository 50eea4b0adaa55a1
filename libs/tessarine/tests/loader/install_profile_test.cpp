/*
 * Tests read_install_profile_text, which parses installer profile JSON into a variant holding
 * either a modern or a legacy profile, picked by its boolean argument. Accepted inputs are checked
 * field by field, covering absent, null, duplicate and ignored keys. Refused inputs run from one
 * table and are compared with the error's message and with the path of the element that failed.
 */
#include <gtest/gtest.h>

#include "tessarine/install/loader/install_profile.hpp"

namespace tessarine {
namespace {

// Holds the required modern fields without braces, so that other fields can be appended before the
// object is closed.
const char* kBase = R"("minecraft":"1.21.1","json":"/version.json")";

// extra must be empty or start with a comma; for example modern(R"(,"data":{})") yields an object
// with minecraft, json and data.
std::string modern(const std::string& extra) {
    return std::string("{") + kBase + extra + "}";
}

TEST(InstallProfile, ModernProfilesThatRead) {
    {
        // Text after the closing brace is accepted, and path, libraries and processors may all be
        // absent.
        auto profile = read_install_profile_text(modern(R"(,"data":{})") + " trailing text", false);
        ASSERT_TRUE(profile) << profile.error().text();
        const auto& p = std::get<ModernInstallProfile>(*profile);
        EXPECT_EQ(p.minecraft, "1.21.1");
        EXPECT_EQ(p.json, "/version.json");
        EXPECT_FALSE(p.path);
        EXPECT_TRUE(p.libraries.empty() && p.processors.empty() && p.data.empty());
    }
    {
        // Covers a null path read as absent, a comment of any shape being ignored, data given as
        // an empty array, a processor written as a one-element array, and sides that are missing,
        // null or empty.
        auto profile =
            read_install_profile_text(modern(R"(,"path":null,"comment":{"x":[1,2]},"data":[],
            "libraries":[{"name":"g:a:1","downloads":{"artifact":{"path":"g/a/1/a-1.jar","url":"","sha1":"0123456789abcdef0123456789abcdef01234567","size":3}}}],
            "processors":[["g:p:1"],{"jar":"g:p:2","sides":["client","server"],"classpath":["g:c:1"],
              "args":["--task","X"],"outputs":{"{A}":"'x'","{A}":"'y'"},"comment":1},
              {"jar":"g:p:3","sides":null},{"jar":"g:p:4","sides":[]}])"),
                                      false);
        ASSERT_TRUE(profile) << profile.error().text();
        const auto& p = std::get<ModernInstallProfile>(*profile);
        ASSERT_EQ(p.libraries.size(), 1u);
        EXPECT_EQ(p.libraries[0].name.text(), "g:a:1");
        EXPECT_EQ(p.libraries[0].artifact.path, "g/a/1/a-1.jar");
        ASSERT_EQ(p.processors.size(), 4u);
        EXPECT_EQ(p.processors[0].jar.text(), "g:p:1");
        // An absent sides stays unset, unlike the explicit empty list in processors[3].
        EXPECT_FALSE(p.processors[0].sides);
        EXPECT_TRUE(p.processors[0].classpath.empty() && p.processors[0].args.empty() &&
                    p.processors[0].outputs.empty());
        EXPECT_EQ(p.processors[1].sides,
                  (std::vector<InstallSide>{InstallSide::Client, InstallSide::Server}));
        // The duplicated "{A}" key keeps its last value, and values are stored verbatim with their
        // quotes.
        EXPECT_EQ(p.processors[1].outputs.at("{A}"), "'y'");
        EXPECT_FALSE(p.processors[2].sides);
        ASSERT_TRUE(p.processors[3].sides);
        EXPECT_TRUE(p.processors[3].sides->empty());
    }
    {
        // The second "A" entry replaces the earlier array form, and the unknown "other" key inside
        // B is ignored.
        auto profile = read_install_profile_text(
            modern(
                R"(,"data":{"A":["[g:a:1]","s"],"B":{"client":"'x'","server":"y","other":0},"A":{"client":"c","server":"s"}})"),
            false);
        ASSERT_TRUE(profile) << profile.error().text();
        const auto& data = std::get<ModernInstallProfile>(*profile).data;
        EXPECT_EQ(data.at("A").client, "c");
        EXPECT_EQ(data.at("B").client, "'x'");
        EXPECT_EQ(data.at("B").server, "y");
    }
}

TEST(InstallProfile, Refusals) {
    const std::string some_or_seq = "data did not match any variant of untagged enum SomeOrSeq";
    // Each case gives the input, the legacy flag, the expected error message and a fragment of the
    // error path; an empty message or path skips that check.
    const struct {
        std::string text;
        bool legacy;
        std::string message;
        std::string path;
    } cases[] = {
        {modern(R"(,"data":[1])"), false, some_or_seq, "data"},
        {modern(R"(,"data":"x")"), false, some_or_seq, "data"},
        {modern(R"(,"data":null)"), false, some_or_seq, "data"},
        {modern(R"(,"data":{"A":{"client":"x"}})"), false, some_or_seq, "data"},
        {modern(""), false, "missing field `data`", ""},
        {modern(R"(,"data":{},"libraries":null)"), false, "", "libraries"},
        {modern(R"(,"data":{},"processors":[{"jar":"g:a:1","jar":"g:a:2"}])"), false,
         "duplicate field `jar`", "processors[0]"},
        {modern(R"(,"data":{},"processors":[{"jar":"g:a:1","sides":["both"]}])"), false,
         "unknown variant `both`, expected `client` or `server`", "processors[0].sides[0]"},
        {modern(
             R"(,"data":{},"processors":[{"jar":"g:a:1"},{"jar":"g:a:1","classpath":["g:x:1","g:a"]}])"),
         false, "invalid string gav (group:artifact:version[:classifier][@extension])",
         "processors[1].classpath[1]"},
        {R"(["1.21.1",null,"version.json"])", false,
         "invalid length 5, expected struct ModernInstallProfile with 6 elements", ""},
        {R"({"install":{"path":"g:a:1","filePath":"f"},"versionInfo":{"id":"x"}})", false,
         "missing field `minecraft`", ""},
        {modern(R"(,"data":{})"), true, "missing field `install`", ""},
        {"\"text\"", false, "", ""},
        {"{\"minecraft\":", false, "", ""},
    };
    for (const auto& c : cases) {
        auto profile = read_install_profile_text(c.text, c.legacy);
        // Every case must fail, and the input is printed so a failing row can be found.
        ASSERT_FALSE(profile) << c.text;
        if (!c.message.empty()) {
            EXPECT_EQ(profile.error().message(), c.message) << c.text;
        }
        if (!c.path.empty()) {
            // The path is matched as a substring of path_text, so "processors[0]" also matches any
            // deeper location inside it.
            EXPECT_NE(profile.error().path_text().find(c.path), std::string::npos)
                << c.text << " -> " << profile.error().text();
        }
    }
}

TEST(InstallProfile, LegacyProfile) {
    // Legacy mode reads install and versionInfo, ignores the unknown "other" key and maps filePath
    // to file_path.
    auto profile = read_install_profile_text(
        R"({"install":{"path":"net.minecraftforge:forge:1.12.2-14.23.5.2847","filePath":"forge.jar","other":1},
            "versionInfo":{"id":"1.12.2-forge","libraries":[]}})",
        true);
    ASSERT_TRUE(profile) << profile.error().text();
    const auto& p = std::get<LegacyInstallProfile>(*profile);
    // install.path is parsed as a coordinate, and text() gives back the original string.
    EXPECT_EQ(p.install.path.text(), "net.minecraftforge:forge:1.12.2-14.23.5.2847");
    EXPECT_EQ(p.install.file_path, "forge.jar");
    EXPECT_EQ(p.version_info.id, "1.12.2-forge");
}

}  // namespace
}  // namespace tessarine
