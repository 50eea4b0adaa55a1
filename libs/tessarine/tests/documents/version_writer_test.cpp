/*
 * Tests the version writer in two ways: a record parsed from JSON is rendered again and compared
 * byte for byte with a canonical form, and write_version_metadata is checked for how it places a
 * whole document on disk. The shared helpers parse text while recording failures (read_ok), render
 * to a string (written) and list a folder (folder_entries). The file tests check that the target
 * is replaced whole and keeps its permissions. They also check that a failed write leaves the old
 * bytes and no temporary file, and that concurrent writers all succeed beside a sweeper of
 * leftover temporaries.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "platform/temporary_file.hpp"
#include "support.hpp"
#include "tessarine/version.hpp"
#include "tessarine/version_writer.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace json = zolvantia::json;

// Builds a record with only id set, so its rendering is just {"id":"..."}; the file tests use it
// as a small known document.
VersionMetadata named(std::string id) {
    VersionMetadata metadata;
    metadata.id = std::move(id);
    return metadata;
}
namespace fs = std::filesystem;

// A parse failure is recorded through EXPECT_TRUE with the error text, and the test goes on with
// an empty record, so later comparisons fail instead of dereferencing an empty result.
VersionMetadata read_ok(std::string_view text) {
    auto result = read_version_metadata_text(text);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text());
    return result ? std::move(*result) : VersionMetadata{};
}

// flush is called before out is read so that any output still held by the writer reaches the
// string.
std::string written(const VersionMetadata& metadata) {
    std::string out;
    json::Writer writer(out);
    write_version_document(writer, metadata);
    writer.flush();
    return out;
}

// directory_iterator gives no fixed order, so callers sort the names before comparing lists of
// more than one entry.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Each case reads a document and writes it back. Unknown keys are dropped, empty argument lists
// vanish ({"game":[],"jvm":[]} gives {}), absent optional fields come out as null, and a library
// name loses "@jar" but keeps "@zip". An uppercase sha1 is lowercased, a size of 4294967295
// survives, and a logging entry gains type "log4j2-xml".
TEST(VersionWriter, WritesTheDeclaredForm) {
    // Lowercase form of the uppercase hash in the fourth case, which is what the writer emits.
    const std::string sha1 = "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7";
    struct Case {
        std::string document;  // read, then written
        std::string expected;
    };
    const Case cases[] = {
        {R"({"id": "minimal", "unknown": 1})", R"({"id":"minimal"})"},
        {R"({"id": "a", "arguments": {"game": [], "jvm": []}})", R"({"id":"a","arguments":{}})"},
        {R"({"id": "a", "downloads": {"client": {"url": "u"}}})",
         R"({"id":"a","downloads":{"client":{"url":"u","size":null,"sha1":null}}})"},
        {R"({"id": "a", "downloads": {"client": {"url": "u", "size": 4294967295,
             "sha1": "C0943C4D8E2A2D6E0A9FE6C8D0D0E1C4B7E2B7E7"}}})",
         R"({"id":"a","downloads":{"client":{"url":"u","size":4294967295,"sha1":")" + sha1 +
             R"("}}})"},
        {R"({"id": "a", "libraries": [{"name": "g:a:1@jar", "natives": {}, "rules": [],
             "downloads": {}}]})",
         R"({"id":"a","libraries":[{"name":"g:a:1","natives":{},"rules":[]}]})"},
        {R"({"id": "a", "libraries": [{"name": "g:a:1:c@zip", "url": "https://m/",
             "downloads": {"artifact": {"url": "u"}}}]})",
         R"({"id":"a","libraries":[{"name":"g:a:1:c@zip","downloads":{"artifact":{"path":null,"url":"u","size":null,"sha1":null}},"url":"https://m/"}]})"},
        {R"({"id": "a", "libraries": [{"name": "g:a:1", "rules": [{"action": "disallow"}]}]})",
         R"({"id":"a","libraries":[{"name":"g:a:1","rules":[{"action":"disallow","os":{"name":null,"arch":null,"version":null},"features":{}}]}]})"},
        {R"({"id": "a", "arguments": {"jvm": ["-x", {"value": "y"}, {"value": ["z"],
             "rules": [{"action": "allow", "os": {"version": "^10\\."},
                        "features": {"f": false}}]}]}})",
         R"({"id":"a","arguments":{"jvm":["-x",{"value":"y","rules":null},{"value":["z"],"rules":[{"action":"allow","os":{"name":null,"arch":null,"version":"^10\\."},"features":{"f":false}}]}]}})"},
        {R"({"id": "a", "logging": {"client": {"argument": "-D${path}",
             "file": {"id": "c.xml", "url": "u", "size": 1}}}})",
         R"({"id":"a","logging":{"client":{"type":"log4j2-xml","argument":"-D${path}","file":{"id":"c.xml","url":"u","size":1,"sha1":null}}}})"},
        {R"({"id": "a", "javaVersion": {"majorVersion": 8},
             "assetIndex": {"totalSize": 2, "id": "5", "url": "u"}})",
         R"({"id":"a","javaVersion":{"component":null,"majorVersion":8},"assetIndex":{"id":"5","totalSize":2,"url":"u","size":null,"sha1":null}})"},
        // Texts escape only what JSON needs.
        {R"({"id": "\u00e9/\t\u0001\"\\"})", "{\"id\":\"\u00e9/\\t\\u0001\\\"\\\\\"}"},
        // Every top-level key, in declared order.
        {R"({"logging": {"client": {"argument": "g", "file": {"id": "i", "url": "u"}}},
             "arguments": {"game": ["g"]}, "minecraftArguments": "m", "mainClass": "c",
             "libraries": [{"name": "g:a:1"}], "downloads": {"client": {"url": "u"}},
             "complianceLevel": 1, "assets": "s", "assetIndex": {"id": "i", "totalSize": 0,
             "url": "u"}, "javaVersion": {"component": "j", "majorVersion": 17},
             "minimumLauncherVersion": 21, "inheritsFrom": "p",
             "releaseTime": "2009-05-16T11:48:00", "time": "2013-04-25T15:45:00+0100",
             "type": "old_beta", "id": "x"})",
         R"({"id":"x","type":"old_beta","time":"2013-04-25T15:45:00+01:00","releaseTime":"2009-05-16T11:48:00Z","inheritsFrom":"p","minimumLauncherVersion":21,"javaVersion":{"component":"j","majorVersion":17},"assetIndex":{"id":"i","totalSize":0,"url":"u","size":null,"sha1":null},"assets":"s","complianceLevel":1,"downloads":{"client":{"url":"u","size":null,"sha1":null}},"libraries":[{"name":"g:a:1"}],"mainClass":"c","minecraftArguments":"m","arguments":{"game":["g"]},"logging":{"client":{"type":"log4j2-xml","argument":"g","file":{"id":"i","url":"u","size":null,"sha1":null}}}})"},
    };
    // The trace prints the input document beside any failing comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(written(read_ok(c.document)), c.expected);
    }
}

// Offsets are written with a colon, and a missing or zero offset ("+0000", "-00:00") becomes Z. A
// space separator becomes T. A fraction of 3 digits stays 3, a fraction of 4 (.1205) is padded to
// 6 (.120500), and 9 digits stay 9. Second 60 is kept as given.
TEST(VersionWriter, WritesDatesInTheirOwnOffset) {
    struct Case {
        std::string_view read;
        std::string_view expected;
    };
    const Case cases[] = {
        {"2013-04-25T15:45:00", "2013-04-25T15:45:00Z"},
        {"2013-04-25T15:45:00+0000", "2013-04-25T15:45:00Z"},
        {"2013-04-25T15:45:00-00:00", "2013-04-25T15:45:00Z"},
        {"2013-04-25 15:45:00.120-0930", "2013-04-25T15:45:00.120-09:30"},
        {"2013-04-25T15:45:00.1205+01:00", "2013-04-25T15:45:00.120500+01:00"},
        {"2013-04-25T15:45:00.120500001Z", "2013-04-25T15:45:00.120500001Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        const VersionMetadata v =
            read_ok(R"({"id": "d", "time": ")" + std::string(c.read) + R"("})");
        EXPECT_EQ(written(v), R"({"id":"d","time":")" + std::string(c.expected) + R"("})");
    }
    // A year outside 0..9999 carries its sign.
    VersionMetadata far = named("d");
    far.time = OffsetDateTime{10000, 1, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(written(far), R"({"id":"d","time":"+10000-01-02T00:00:00Z"})");
}

// Round trip through disk: the file must hold exactly the in-memory rendering, end in '}' with no
// trailing newline, and read back equal to the record.
TEST(VersionWriter, EveryFixtureReadsBackToTheSameRecord) {
    zolvantia::testsupport::TempDir dir;
    for (std::string_view text : {test::kMinimalVersion, test::kModernVersion, test::kLegacyVersion,
                                  test::kLoaderVersion, test::kArrayVersion}) {
        // Labels failures with the first 60 characters of the fixture.
        SCOPED_TRACE(text.substr(0, 60));
        const VersionMetadata original = read_ok(text);
        // versions/<id>/ does not exist yet in the fresh folder, so this also checks that missing
        // parent folders are created.
        const fs::path file = dir / "versions" / original.id / (original.id + ".json");
        auto result = write_version_metadata(file, original);
        ASSERT_TRUE(result) << result.error().text();
        const std::string bytes = test::read_file(file);
        EXPECT_EQ(bytes, written(original));
        EXPECT_EQ(bytes.back(), '}');
        auto again = read_version_metadata_file(file);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(*again, original);
    }
}

// What a writer killed mid-way left in the folder goes with the next write there; a
// name of any other shape is someone else's.
TEST(VersionWriter, ReplacesTheTargetWhole) {
    zolvantia::testsupport::TempDir dir;
    const fs::path file = dir / "v.json";
    // The old file is far longer (100002 bytes) than the new one; if new bytes were written over
    // it without truncation, the trailing spaces and "{}" would remain.
    test::write_file(file, std::string(100000, ' ') + "{}");
    test::write_file(dir / "0f8c2a4e-5b7d-4c1e-9a3f-2d6b8e0c4a71.tmp", "{\"id\":");
    test::write_file(dir / "notes.tmp", "mine");
    ASSERT_TRUE(write_version_metadata(file, named("short")));
    EXPECT_EQ(test::read_file(file), R"({"id":"short"})");
    auto left = folder_entries(dir.path());
    std::sort(left.begin(), left.end());
    // The leftover with the generated-name shape is gone, while notes.tmp survives.
    EXPECT_EQ(left, (std::vector<std::string>{"notes.tmp", "v.json"}));
}

TEST(VersionWriter, AReplacedDocumentKeepsItsPermissions) {
    zolvantia::testsupport::TempDir dir;
    const fs::path file = dir / "v.json";
    // The two modes are 0600 and 0644.
    for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read}) {
        test::write_file(file, "{}");
        // replace sets exactly this mode, unaffected by the umask, so the comparison after the
        // write is exact.
        fs::permissions(file, mode, fs::perm_options::replace);
        ASSERT_TRUE(write_version_metadata(file, named("kept")));
        // The document is written through a new file, so keeping the old mode shows the writer
        // carries it over rather than taking a default.
        EXPECT_EQ(fs::status(file).permissions(), mode);
        EXPECT_EQ(test::read_file(file), R"({"id":"kept"})");
    }
}

// Maps are written in byte order of their keys, so the same record always gives
// the same bytes however its maps were filled.
TEST(VersionWriter, MapsAreWrittenSortedByKey) {
    // "Client" sorts before every lowercase key, and the last key starts with byte 0xC3, which
    // sorts after every ASCII key.
    const std::vector<std::string> keys = {
        "server", "client_mappings", "Client", "client", "windows_server", "z", "a", "\xc3\xa9"};
    // Insertion order and the reserved bucket count both change how the map iterates, so equal
    // output across the three fills shows the writer sorts.
    auto filled = [&](bool backwards, std::size_t buckets) {
        VersionMetadata metadata = named("maps");
        metadata.downloads.reserve(buckets);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto& key = keys[backwards ? keys.size() - 1 - i : i];
            metadata.downloads.emplace(key, Download{"u", std::nullopt, std::nullopt});
        }
        return metadata;
    };
    const std::string first = written(filled(false, 0));
    EXPECT_EQ(written(filled(true, 64)), first);
    EXPECT_EQ(written(filled(false, 1000)), first);

    std::vector<std::string> sorted = keys;
    // Strings compare by unsigned byte, giving Client, a, client, client_mappings, server,
    // windows_server, z, then the non-ASCII key.
    std::sort(sorted.begin(), sorted.end());
    std::string expected = R"({"id":"maps","downloads":{)";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        expected +=
            (i == 0 ? "\"" : ",\"") + sorted[i] + R"(":{"url":"u","size":null,"sha1":null})";
    }
    expected += "}}";
    EXPECT_EQ(first, expected);
}

// A regular file named versions blocks creating versions/x. The error names that folder rather
// than the target, its text is origin plus the system message, and nothing new appears in the
// folder.
TEST(VersionWriter, AFolderThatCannotBeCreatedIsNamed) {
    zolvantia::testsupport::TempDir dir;
    test::write_file(dir / "versions", "a file where the folder should be");
    const fs::path file = dir / "versions" / "x" / "x.json";
    auto result = write_version_metadata(file, named("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().origin, (dir / "versions" / "x").string());
    EXPECT_EQ(result.error().code, std::errc::not_a_directory);
    EXPECT_EQ(result.error().text(), result.error().origin + ": Not a directory");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"versions"});
}

// The document is streamed; a failure after part of it has gone out must not
// leave a torn document where the previous one was.
TEST(VersionWriter, AFailureLeavesThePreviousDocument) {
    zolvantia::testsupport::TempDir dir;
    const fs::path file = dir / "v.json";
    const std::string previous = std::string(test::kModernVersion);
    test::write_file(file, previous);

    // 600 extra copies make the rendering exceed 32768 bytes, so the bad entry at index 500 of 601
    // lies far into the stream after much has gone out.
    VersionMetadata big = read_ok(test::kModernVersion);
    const VersionLibrary library = big.libraries[0];
    for (int i = 0; i < 600; ++i) {
        big.libraries.push_back(library);
    }
    ASSERT_GT(written(big).size(), 4u * 8192u);
    // A path set by the program that no reader would accept.
    big.libraries[500].downloads.classifiers["natives-linux"] =
        VersionLibraryDownload{std::string("bad\xff"), Download{"u", std::nullopt, std::nullopt}};

    auto result = write_version_metadata(file, big);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().origin, file.string());
    EXPECT_EQ(result.error().message,
              "libraries[500].downloads.classifiers.natives-linux.path: path contains invalid "
              "UTF-8 characters");
    // The old bytes are untouched and no temporary file is left beside them.
    EXPECT_EQ(test::read_file(file), previous);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"v.json"});

    // A target that cannot be replaced: the temporary file goes too.
    const fs::path folder_target = dir / "taken";
    fs::create_directory(folder_target);
    test::write_file(folder_target / "inside", "x");
    // The target is a non-empty folder, so the document cannot take its name.
    auto blocked = write_version_metadata(folder_target, named("x"));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().origin, folder_target.string());
    auto left = folder_entries(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"taken", "v.json"}));
}

// Writers of one folder sweep each other's leftovers: a temporary file must be held
// until it has its name, or another writer's sweep takes it from under the rename.
TEST(VersionWriter, WritersOfOneFolderBesideASweepAllSucceed) {
    // Two threads each write their own file 1500 times while a third repeatedly removes leftover
    // temporaries ending in ".tmp" from the same folder.
    zolvantia::testsupport::TempDir dir;
    constexpr int kWrites = 1500;
    std::atomic<bool> writing{true};
    std::thread sweeper([&] {
        constexpr zolvantia::platform::TemporaryNames kNames{"", ".tmp"};
        while (writing.load()) {
            zolvantia::platform::remove_leftover_temporaries(AT_FDCWD, dir.path().native(), kNames);
        }
    });
    std::atomic<int> failed{0};
    std::string first_failure;
    auto writer = [&](const std::string& id) {
        for (int i = 0; i < kWrites; ++i) {
            auto written = write_version_metadata(dir / (id + ".json"), named(id));
            // fetch_add returns the previous count, so only the first failure stores its text and
            // no two threads write first_failure.
            if (!written && failed.fetch_add(1) == 0) {
                first_failure = written.error().text();
            }
        }
    };
    std::thread second(writer, "second");
    writer("first");
    second.join();
    // The sweep is stopped only after both writers have joined, so it runs for the whole time they
    // write.
    writing.store(false);
    sweeper.join();
    EXPECT_EQ(failed.load(), 0) << first_failure;
    auto left = folder_entries(dir.path());
    std::sort(left.begin(), left.end());
    // Only the two targets remain, so no temporary file outlived its write.
    EXPECT_EQ(left, (std::vector<std::string>{"first.json", "second.json"}));
}

}  // namespace
}  // namespace tessarine
