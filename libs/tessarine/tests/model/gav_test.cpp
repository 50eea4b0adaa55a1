/*
 * Tests the coordinate type from tessarine/gav.hpp. parse_gav turns
 * group:artifact:version[:classifier][@extension] text into a Gav whose parts and normal text can
 * be read back, and new_gav and the gav_with_* helpers build one from parts under the same rules.
 * gav_url_path and gav_file_path lay a coordinate out as a folder path. The normal text leaves out
 * an extension that is exactly "jar", and equality, hashing and fmt formatting all follow that
 * text. Refusals cover the part count, empty parts, stray separators, doubled dots, characters
 * outside the allowed set and a total length of 65536 bytes or more.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "tessarine/gav.hpp"

namespace tessarine {
namespace {

// One accepted coordinate: the input, the normal text expected back, and each part; classifier is
// nullopt when there are only three colon-separated parts, and extension is "jar" when no @ suffix
// is given.
struct Accepted {
    std::string input;
    std::string text;
    std::string group;
    std::string artifact;
    std::string version;
    std::optional<std::string> classifier;
    std::string extension;
};

TEST(ParseGav, AcceptsCoordinatesAndKeepsTheirNormalText) {
    // An @jar suffix vanishes from the text (second and sixth rows) while every other suffix
    // stays. A part may start with a dot or be a lone dash, and the group may mix letters, digits,
    // _ * + - and dots.
    const Accepted cases[] = {
        {"net.neoforged:neoforge:21.1.252", "net.neoforged:neoforge:21.1.252", "net.neoforged",
         "neoforge", "21.1.252", std::nullopt, "jar"},
        {"net.neoforged:neoforge:21.1.252@jar", "net.neoforged:neoforge:21.1.252", "net.neoforged",
         "neoforge", "21.1.252", std::nullopt, "jar"},
        {"g:a:v@pom", "g:a:v@pom", "g", "a", "v", std::nullopt, "pom"},
        {"org.lwjgl:lwjgl:3.3.3:natives-windows", "org.lwjgl:lwjgl:3.3.3:natives-windows",
         "org.lwjgl", "lwjgl", "3.3.3", "natives-windows", "jar"},
        {"g:a:1:c@zip", "g:a:1:c@zip", "g", "a", "1", "c", "zip"},
        {"g:a:1:c@jar", "g:a:1:c", "g", "a", "1", "c", "jar"},
        {".g:a:v", ".g:a:v", ".g", "a", "v", std::nullopt, "jar"},
        {"g:a:-", "g:a:-", "g", "a", "-", std::nullopt, "jar"},
        {"A_b*+-.9:x:y", "A_b*+-.9:x:y", "A_b*+-.9", "x", "y", std::nullopt, "jar"},
        // "jar" is only the default extension when it is exactly that text.
        {"g:a:v@JAR", "g:a:v@JAR", "g", "a", "v", std::nullopt, "JAR"},
        {"g:a:v@jars", "g:a:v@jars", "g", "a", "v", std::nullopt, "jars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto gav = parse_gav(c.input);
        ASSERT_TRUE(gav.has_value());
        EXPECT_EQ(gav->text(), c.text);
        EXPECT_EQ(gav->group(), c.group);
        EXPECT_EQ(gav->artifact(), c.artifact);
        EXPECT_EQ(gav->version(), c.version);
        EXPECT_EQ(gav->classifier(), c.classifier);
        EXPECT_EQ(gav->extension(), c.extension);
        // Formatting through fmt must give the same text as text().
        EXPECT_EQ(fmt::format("{}", *gav), c.text);
    }
}

TEST(ParseGav, RefusesTextsThatBreakARule) {
    const std::string refused[] = {
        "",
        "g:a",
        "g:a:v:c:d",
        "g::v",
        ":a:v",
        "g:a:v:",
        "g:a:v@",
        "g:a:v@pom@x",
        "g:a:v@@pom",
        "a..b:c:d",
        "g:a:v..1",
        "g:a:v w",
        "g:a:${arch}",
        "g/h:a:v",
        "g\\h:a:v",
        "g:a:v$",
        "g:a:v\n",
        "g:a:\xc3\xa9",
        std::string("g:a:v\0", 6),
        "@jar",
        "g:a@jar",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_gav(text).has_value());
    }
}

TEST(ParseGav, LengthLimitIsBelow65536Bytes) {
    // The four bytes of "g:a:" plus 65531 of version make 65535 in all, which is why the version
    // alone measures 65531 below.
    std::string longest = "g:a:" + std::string(65535 - 4, 'v');
    ASSERT_EQ(longest.size(), 65535u);
    auto gav = parse_gav(longest);
    ASSERT_TRUE(gav.has_value());
    EXPECT_EQ(gav->version().size(), 65531u);

    // One more byte reaches 65536 and is refused.
    EXPECT_FALSE(parse_gav(longest + "v").has_value());
    // The explicit "@jar" is counted before it is dropped.
    EXPECT_FALSE(parse_gav(longest + "@jar").has_value());
    // A four-part coordinate at the limit still finds every part.
    std::string four = "g:a:v:" + std::string(65535 - 6, 'c');
    // The six bytes of "g:a:v:" leave 65529 for the classifier, so the fourth part is found even
    // at the limit.
    auto with_classifier = parse_gav(four);
    ASSERT_TRUE(with_classifier.has_value());
    EXPECT_EQ(with_classifier->classifier()->size(), 65529u);
}

TEST(Gav, EqualityAndHashFollowTheText) {
    auto plain = parse_gav("g:a:v");
    auto explicit_jar = parse_gav("g:a:v@jar");
    auto pom = parse_gav("g:a:v@pom");
    ASSERT_TRUE(plain && explicit_jar && pom);
    EXPECT_EQ(*plain, *explicit_jar);
    EXPECT_NE(*plain, *pom);
    // g:a:v and g:a:v@jar share the normal text g:a:v, so they compare equal and hash alike; the
    // set keeps one of them plus the @pom coordinate.
    std::unordered_set<Gav> set{*plain, *explicit_jar, *pom};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Gav, NewAndWithBuildCoordinates) {
    // Arguments are group, artifact, version, then an optional classifier and extension; the text
    // joins them with colons and puts the extension after @.
    auto gav = new_gav("g", "a", "1", "c", "pom");
    ASSERT_TRUE(gav);
    EXPECT_EQ(gav->text(), "g:a:1:c@pom");

    // Only the version changes; classifier and extension carry over.
    auto moved = gav_with_version(*gav, "2");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->text(), "g:a:2:c@pom");
    EXPECT_EQ(moved->classifier(), "c");
    EXPECT_EQ(moved->extension(), "pom");

    auto base = parse_gav("g:a:1");
    ASSERT_TRUE(base);
    auto installer = gav_with_classifier(*base, "installer");
    ASSERT_TRUE(installer);
    EXPECT_EQ(installer->text(), "g:a:1:installer");
    // nullopt removes the classifier, giving back a coordinate equal to the one it was built from.
    auto bare = gav_with_classifier(*installer, std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->text(), "g:a:1");
    EXPECT_EQ(*bare, *base);

    // A lone dash is an accepted version, so it can take the place of a real one while the
    // classifier stays.
    auto key = gav_with_version(*parse_gav("org.lwjgl:lwjgl:3.3.3:natives-windows"), "-");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text(), "org.lwjgl:lwjgl:-:natives-windows");

    // An extension of exactly "jar" is left out of the text, just as in parsing.
    EXPECT_EQ(new_gav("g", "a", "1", std::nullopt, "jar")->text(), "g:a:1");

    // Refusals: empty parts, separators inside parts, bad characters, length.
    EXPECT_FALSE(new_gav("", "a", "1"));
    EXPECT_FALSE(new_gav("g", "", "1"));
    EXPECT_FALSE(new_gav("g", "a", ""));
    // An empty classifier is refused rather than read as no classifier.
    EXPECT_FALSE(new_gav("g", "a", "1", ""));
    EXPECT_FALSE(new_gav("g", "a", "1", std::nullopt, ""));
    EXPECT_FALSE(new_gav("g", "a:b", "1"));
    EXPECT_FALSE(new_gav("g", "a", "1@x"));
    EXPECT_FALSE(new_gav("g", "a", "1..2"));
    EXPECT_FALSE(new_gav("g", "a", "1/2"));
    // The ${...} form is refused in a classifier just as in a parsed version.
    EXPECT_FALSE(gav_with_classifier(*base, "natives-${arch}"));
    // With "g:a:" taking four bytes, a 65531-byte version makes 65535 and passes; 65532 makes
    // 65536 and fails.
    EXPECT_TRUE(new_gav("g", "a", std::string(65531, 'v')));
    EXPECT_FALSE(new_gav("g", "a", std::string(65532, 'v')));
}

TEST(Gav, FileAndUrlPaths) {
    struct Case {
        std::string coordinate;
        std::string url_path;
    };
    // The group's dots become folders, followed by artifact and version folders and the file
    // artifact-version[-classifier].extension, with jar as the extension by default.
    const Case cases[] = {
        {"net.neoforged:neoforge:21.1.252:installer",
         "net/neoforged/neoforge/21.1.252/neoforge-21.1.252-installer.jar"},
        {"com.mojang:authlib:2.2.30", "com/mojang/authlib/2.2.30/authlib-2.2.30.jar"},
        {"g:a:v@pom", "g/a/v/a-v.pom"},
        {"org.lwjgl:lwjgl:3.3.3:natives-windows",
         "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"},
        {"g:a:1:c@zip", "g/a/1/a-1-c.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coordinate);
        auto gav = parse_gav(c.coordinate);
        ASSERT_TRUE(gav);
        EXPECT_EQ(gav_url_path(*gav), c.url_path);
        // The file path is the same text read as a filesystem path, and none of its components may
        // be a parent reference.
        EXPECT_EQ(gav_file_path(*gav), std::filesystem::path(c.url_path));
        for (const auto& component : gav_file_path(*gav)) {
            EXPECT_NE(component, "..");
        }
    }
}

// The coordinates closest to naming another folder that the character rule
// still lets through: dots at the edges of every part, so that two dots meet
// across a separator or in the file name. None of them leaves its folder.
TEST(Gav, DotsAtPartEdgesStayInsideTheFolder) {
    const std::string coordinates[] = {".:.:.", ".a.:.:.", "a.:.b:.:.", "g:.:.:.@.", "g:a.:.v@.x"};
    for (const auto& text : coordinates) {
        SCOPED_TRACE(text);
        auto gav = parse_gav(text);
        ASSERT_TRUE(gav);
        const std::filesystem::path path = gav_file_path(*gav);
        EXPECT_TRUE(path.is_relative());
        EXPECT_FALSE(path.empty());
        for (const auto& component : path) {
            EXPECT_NE(component, "..");
        }
        const std::string url = gav_url_path(*gav);
        std::size_t start = 0;
        // start runs up to size() so that the piece after the last slash, even an empty one, is
        // also checked.
        while (start <= url.size()) {
            // When no slash remains, find returns npos and min clamps it to the end of the string;
            // start then becomes size()+1 and the loop stops.
            const std::size_t slash = std::min(url.find('/', start), url.size());
            EXPECT_NE(url.substr(start, slash - start), "..");
            start = slash + 1;
        }
    }
}

}  // namespace
}  // namespace tessarine
