/*
 * Tests the readers for four download-index documents (the version list, an asset index, the Java
 * runtime index and one runtime's file manifest) by writing each text to a temporary file and
 * reading it back through the file readers. The Documents fixture's read() writes the text, calls
 * a one-signature wrapper around the library reader, and converts the outcome with test::split, so
 * failures can be checked by path and message through expect_failure. Each test first checks a
 * full fixture document field by field, then small documents built inline, then a table of
 * malformed inputs and the error path and message each must produce.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "json/document.hpp"
#include "support.hpp"
#include "tessarine/asset_index.hpp"
#include "tessarine/jvm_manifest.hpp"
#include "tessarine/jvm_meta_manifest.hpp"
#include "tessarine/version_manifest.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace json = zolvantia::json;
using test::expect_failure;
using test::Failure;

// Each document is read the way the installers read it: from a file.
class Documents : public ::testing::Test {
  protected:
    // Writes text to document.json in the test's directory, hands that path to reader, and passes
    // the result through test::split, so the return type is std::expected with a Failure on error.
    // The file is opened with truncation, so each call in a test replaces what the previous call
    // wrote.
    template <class Read>
    auto read(std::string_view text, Read&& reader) {
        const auto path = dir_ / "document.json";
        test::write_file(path, text);
        return test::split(reader(path));
    }

    // gtest builds a new fixture for each TEST_F, so every test gets its own directory.
    zolvantia::testsupport::TempDir dir_;
};

// Each wrapper gives read() a single function of one signature to take as a value, from which the
// Read parameter is deduced.
std::expected<MojangManifest, DocumentError> manifest_file(const std::filesystem::path& p) {
    return read_version_manifest_file(p);
}
std::expected<AssetIndex, DocumentError> asset_file(const std::filesystem::path& p) {
    return read_asset_index_file(p);
}
std::expected<JvmMetaManifest, DocumentError> jvm_index_file(const std::filesystem::path& p) {
    return read_jvm_meta_manifest(p);
}
std::expected<JvmManifest, DocumentError> jvm_manifest_file(const std::filesystem::path& p) {
    return read_jvm_manifest(p);
}

// Builds an OffsetDateTime with zero nanoseconds and a zero offset, narrowing month through second
// to std::uint8_t; callers pass calendar values that fit.
OffsetDateTime utc(int year, int month, int day, int hour, int minute, int second) {
    return OffsetDateTime{year,
                          static_cast<std::uint8_t>(month),
                          static_cast<std::uint8_t>(day),
                          static_cast<std::uint8_t>(hour),
                          static_cast<std::uint8_t>(minute),
                          static_cast<std::uint8_t>(second),
                          0,
                          0};
}

TEST_F(Documents, VersionManifest) {
    auto manifest = read(test::kVersionManifest, manifest_file);
    // ASSERT ends the test here on failure, so the dereferences below never touch an error result;
    // the streamed text shows why the read failed.
    ASSERT_TRUE(manifest) << manifest.error().text;
    EXPECT_EQ(manifest->latest, (MojangManifestLatest{"1.20.1", "23w31a"}));
    ASSERT_EQ(manifest->versions.size(), 4u);
    const MojangManifestVersion& snapshot = manifest->versions[0];
    EXPECT_EQ(snapshot.id, "23w31a");
    EXPECT_EQ(snapshot.type, VersionType::Snapshot);
    EXPECT_EQ(snapshot.compliance_level, 1u);
    EXPECT_EQ(snapshot.download.url, "https://meta.example/v1/packages/23w31a.json");
    // The first entry carries no size, while the second carries a size but no compliance level, so
    // both fields are read as optional.
    EXPECT_FALSE(snapshot.download.size);
    EXPECT_EQ(snapshot.download.sha1, parse_sha1_hex(test::kSha1A));
    const MojangManifestVersion& release = manifest->versions[1];
    EXPECT_EQ(release.download.size, 26836u);
    EXPECT_FALSE(release.compliance_level);
    // Four spellings of one instant.
    EXPECT_EQ(release.time, utc(2023, 6, 12, 13, 25, 51));
    EXPECT_EQ(release.release_time, release.time);
    EXPECT_EQ(manifest->versions[3].time, release.time);
    const MojangManifestVersion& beta = manifest->versions[2];
    EXPECT_EQ(beta.type, VersionType::OldBeta);
    EXPECT_EQ(beta.time, utc(2011, 7, 8, 0, 0, 0));
    // The beta entry's release time keeps its offset of -7200 seconds, two hours behind UTC,
    // rather than being normalised.
    EXPECT_EQ(beta.release_time.offset_seconds, -7200);
    EXPECT_FALSE(beta.download.sha1);
    // Repeated ids stay, in document order.
    EXPECT_EQ(manifest->versions[3].id, "1.20.1");

    // A version entry complete except for url; the cases append fields to it so that each reaches
    // one specific failure.
    const std::string entry =
        R"("id": "x", "type": "release", "time": "2023-06-12T13:25:51Z", "releaseTime": "2023-06-12T13:25:51Z")";
    // Wraps a versions list in a document whose latest is given in array form, release first, then
    // snapshot.
    auto with = [&](std::string_view versions) {
        return R"({"latest": ["r", "s"], "versions": [)" + std::string(versions) + "]}";
    };
    // An empty versions list is accepted, and the array form of latest reads positionally, so
    // ["r", "s"] gives release r and snapshot s.
    auto latest_array = read(with(""), manifest_file);
    ASSERT_TRUE(latest_array) << latest_array.error().text;
    EXPECT_EQ(latest_array->latest, (MojangManifestLatest{"r", "s"}));

    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    // A missing field is reported at the object that lacks it (an empty path is the root), while a
    // bad value is reported at its own key. For example, the second entry in the beta case fails
    // at versions[1].type because only the four listed spellings are variants, and -1 fails at
    // versions[0].complianceLevel because it lies outside u32.
    const Case cases[] = {
        {R"({"versions": []})", "", "missing field `latest`"},
        {R"({})", "", "missing field `latest`"},
        {R"({"latest": {"release": "r"}, "versions": []})", "latest", "missing field `snapshot`"},
        {R"({"latest": ["r"], "versions": []})", "latest",
         "invalid length 1, expected struct MojangManifestLatest with 2 elements"},
        {with("{" + entry + "}"), "versions[0]", "missing field `url`"},
        {with(R"({"id": "x", "url": "u"})"), "versions[0]", "missing field `type`"},
        {with(R"(["x", "release"])"), "versions[0]",
         "invalid type: sequence, expected struct MojangManifestVersion"},
        {with("{" + entry + R"(, "url": "u"}, {"id": "y", "type": "beta", "url": "u"})"),
         "versions[1].type",
         "unknown variant `beta`, expected one of `release`, `snapshot`, `old_beta`, "
         "`old_alpha`"},
        {with("{" + entry + R"(, "url": "u", "complianceLevel": -1})"),
         "versions[0].complianceLevel", "invalid value: integer `-1`, expected u32"},
        {with("{" + entry + R"(, "url": "u", "url": "v"})"), "versions[0]",
         "duplicate field `url`"},
        {with("{" + entry + R"(, "url": "u", "id": "y"})"), "versions[0]", "duplicate field `id`"},
        {with(R"({"id": "x", "type": "release", "time": "2023-06-12T13:25:51",
                 "releaseTime": "2023-06-12T13:25:51Z", "url": "u"})"),
         "versions[0].time", "premature end of input"},
        {with(R"({"id": "x", "type": "release", "time": "2023-06-12T13:25:51Z",
                 "releaseTime": "2023-06-12T13:25:51Z and more", "url": "u"})"),
         "versions[0].releaseTime", "trailing input"},
    };
    // SCOPED_TRACE attaches the input text to any failure reported inside the loop, so the failing
    // row can be identified.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_failure(read(c.text, manifest_file), c.path, c.message);
    }
}

TEST_F(Documents, AssetIndex) {
    auto index = read(test::kAssetIndex, asset_file);
    ASSERT_TRUE(index) << index.error().text;
    // Both flags are false for the fixture; the next document shows that they are filled from
    // virtual and map_to_resources.
    EXPECT_FALSE(index->map_to_resources);
    EXPECT_FALSE(index->is_virtual);
    ASSERT_EQ(index->objects.size(), 3u);
    // The repeated name keeps its later object.
    EXPECT_EQ(index->objects.at("icons/icon_16x16.png").size, 0u);
    EXPECT_EQ(index->objects.at("icons/icon_16x16.png").hash, parse_sha1_hex(test::kSha1B));
    EXPECT_EQ(index->objects.at("minecraft/sounds/ambient/cave/cave1.ogg"),
              (AssetObject{10937, *parse_sha1_hex(test::kSha1A)}));
    EXPECT_EQ(index->objects.at("pack.mcmeta"), (AssetObject{117, *parse_sha1_hex(test::kSha1A)}));

    // The JSON key virtual fills is_virtual, and an empty objects map is a valid index.
    auto flags = read(R"({"virtual": true, "map_to_resources": true, "objects": {}})", asset_file);
    ASSERT_TRUE(flags) << flags.error().text;
    EXPECT_TRUE(flags->map_to_resources);
    EXPECT_TRUE(flags->is_virtual);
    EXPECT_TRUE(flags->objects.empty());

    const std::string hash(test::kSha1A);
    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    // 4294967296 is 2^32, one past the largest u32, so it is rejected at objects.a.size.
    // hash.substr(1) leaves 39 hex characters where 40 are needed. The array [1] fails on length,
    // since AssetObject takes two elements.
    const Case cases[] = {
        {R"({"virtual": false})", "", "missing field `objects`"},
        {R"({"objects": null})", "objects", "invalid type: null, expected a map"},
        {R"({"objects": {}, "virtual": 1})", "virtual",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"objects": {}, "objects": {}})", "", "duplicate field `objects`"},
        {R"({"objects": {"a": {"size": 4294967296, "hash": ")" + hash + R"("}}})", "objects.a.size",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"objects": {"a": {"size": 1, "hash": ")" + hash.substr(1) + R"("}}})",
         "objects.a.hash", "invalid bytes string (40 hex characters)"},
        {R"({"objects": {"a": {"hash": ")" + hash + R"("}}})", "objects.a", "missing field `size`"},
        {R"({"objects": {"a": [1]}})", "objects.a",
         "invalid length 1, expected struct AssetObject with 2 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_failure(read(c.text, asset_file), c.path, c.message);
    }
}

TEST_F(Documents, LargeAssetIndexThroughTheFileReader) {
    // Builds 4000 entries, each with a 40-character hex hash and size i*13, so the text grows well
    // past the size asserted below.
    std::string text = R"({"map_to_resources": false, "objects": {)";
    for (int i = 0; i < 4000; ++i) {
        if (i > 0) {
            text += ",\n";
        }
        char hash[41];
        // %08x writes i in eight hex digits and %032x writes i*7 in thirty-two, giving the 40
        // characters a SHA-1 hex string needs; the 41st byte holds the terminator. For i = 3999
        // this is 00000f9f, followed by 27993 = 0x6d59 padded to 32 digits.
        std::snprintf(hash, sizeof hash, "%08x%032x", i, i * 7);
        text += R"("minecraft/sounds/mob/object)" + std::to_string(i) + R"(.ogg": {"hash": ")" +
                hash + R"(", "size": )" + std::to_string(i * 13) + "}";
    }
    text += "}}";
    // Guards that the generated text exceeds 40 × 8192 = 327,680 bytes, so the test keeps reading
    // a large file even if the entry format is shortened.
    ASSERT_GT(text.size(), 40u * 8192u);
    auto index = read(text, asset_file);
    ASSERT_TRUE(index) << index.error().text;
    ASSERT_EQ(index->objects.size(), 4000u);
    const AssetObject& last = index->objects.at("minecraft/sounds/mob/object3999.ogg");
    // 3999 × 13 = 51987.
    EXPECT_EQ(last.size, 3999u * 13u);
    // Matches the hash written for entry 3999 by the snprintf above, so the digest survives the
    // round trip from text to bytes and back to lowercase hex.
    EXPECT_EQ(sha1_hex(last.hash), "00000f9f00000000000000000000000000006d59");
}

TEST_F(Documents, JavaRuntimeIndex) {
    auto index = read(test::kJvmIndex, jvm_index_file);
    ASSERT_TRUE(index) << index.error().text;
    // The index is a map from platform to a map from component to a list of variants; the fixture
    // has three platforms.
    ASSERT_EQ(index->size(), 3u);
    // A component mapped to an empty list is kept as an empty list, not dropped.
    EXPECT_TRUE(index->at("gamecore").at("jre-legacy").empty());
    const JvmMetaManifestComponents& linux = index->at("linux");
    ASSERT_EQ(linux.at("java-runtime-gamma").size(), 1u);
    const JvmMetaManifestVariant& gamma = linux.at("java-runtime-gamma")[0];
    // Availability compares as a {group, progress} pair.
    EXPECT_EQ(gamma.availability, (JvmMetaManifestAvailability{5851, 100}));
    EXPECT_EQ(gamma.manifest.url, "https://runtime.example/gamma/manifest.json");
    EXPECT_EQ(gamma.manifest.size, 131503u);
    EXPECT_EQ(gamma.version.name, "17.0.8");
    EXPECT_EQ(gamma.version.released, utc(2023, 7, 17, 18, 26, 37));
    // The component given twice keeps its later list.
    ASSERT_EQ(linux.at("jre-legacy").size(), 1u);
    EXPECT_EQ(linux.at("jre-legacy")[0].version.name, "8u52");
    EXPECT_EQ(index->at("windows-x64").at("jre-legacy")[0].manifest.sha1,
              parse_sha1_hex(test::kSha1B));

    // The list that was replaced read its variants in both forms.
    const std::string replaced = R"({"linux": {"jre-legacy": [{
      "availability": {"group": 4294967295, "progress": 0},
      "manifest": {"url": "https://runtime.example/legacy/first.json"},
      "version": {"name": "8u51", "released": "2021-03-02 08:01:06 +0000"},
      "rollout": {"unused": true}
    }, [[1, 255], {"url": "second"}, ["8u50", "2020-01-01T00:00:00Z"]]]}})";
    auto both = read(replaced, jvm_index_file);
    ASSERT_TRUE(both) << both.error().text;
    const auto& variants = both->at("linux").at("jre-legacy");
    ASSERT_EQ(variants.size(), 2u);
    // 4294967295 is the largest u32 and is accepted as a group; the second variant's progress of
    // 255 is the largest u8.
    EXPECT_EQ(variants[0].availability.group, 4294967295u);
    // The space-separated date with +0000 reads as 08:01:06 UTC.
    EXPECT_EQ(variants[0].version.released, utc(2021, 3, 2, 8, 1, 6));
    EXPECT_EQ(variants[1].availability, (JvmMetaManifestAvailability{1, 255}));
    EXPECT_EQ(variants[1].version.name, "8u50");

    const std::string manifest = R"("manifest": {"url": "u"})";
    const std::string version = R"("version": {"name": "n", "released": "2021-03-02T08:01:06Z"})";
    const std::string availability = R"("availability": {"group": 1, "progress": 1})";
    // Builds an index whose windows-x64 jre-legacy list holds one valid variant followed by body,
    // so each case's failure is reported at index [1].
    auto variant = [](const std::string& body) {
        return R"({"windows-x64": {"jre-legacy": [{"availability": {"group": 1, "progress": 1},
                   "manifest": {"url": "u"}, "version": {"name": "n",
                   "released": "2021-03-02T08:01:06Z"}}, )" +
               body + "]}}";
    };
    struct Case {
        std::string text;
        std::string path;
        std::string message;
    };
    // Progress is a u8, so 256 fails where 255 passed above; group is a u32, so 2^32 fails; a
    // float is rejected even when it is whole. A released date without an offset fails here with
    // premature end of input. The last three rows show the shape each level needs: the root and
    // each platform must be maps, and each component must be a sequence.
    const Case cases[] = {
        {variant("{" + availability + ", " + manifest + "}"), "windows-x64.jre-legacy[1]",
         "missing field `version`"},
        {variant("{}"), "windows-x64.jre-legacy[1]", "missing field `availability`"},
        {variant("{" + version + ", " + availability + "}"), "windows-x64.jre-legacy[1]",
         "missing field `manifest`"},
        {variant(R"({"availability": {"group": 1, "progress": 256}, )" + manifest + ", " + version +
                 "}"),
         "windows-x64.jre-legacy[1].availability.progress",
         "invalid value: integer `256`, expected u8"},
        {variant(R"({"availability": {"group": 4294967296, "progress": 1}, )" + manifest + ", " +
                 version + "}"),
         "windows-x64.jre-legacy[1].availability.group",
         "invalid value: integer `4294967296`, expected u32"},
        {variant(R"({"availability": {"group": 1, "progress": 1.0}, )" + manifest + ", " + version +
                 "}"),
         "windows-x64.jre-legacy[1].availability.progress",
         "invalid type: floating point `1.0`, expected u8"},
        {variant("{" + availability + ", " + manifest +
                 R"(, "version": {"name": "n", "released": "2021-03-02T08:01:06"}})"),
         "windows-x64.jre-legacy[1].version.released", "premature end of input"},
        {variant("{" + availability + ", " + availability + "}"), "windows-x64.jre-legacy[1]",
         "duplicate field `availability`"},
        {variant("[]"), "windows-x64.jre-legacy[1]",
         "invalid length 0, expected struct JvmMetaManifestVariant with 3 elements"},
        {R"({"windows-x64": []})", "windows-x64", "invalid type: sequence, expected a map"},
        {R"({"windows-x64": {"jre-legacy": {}}})", "windows-x64.jre-legacy",
         "invalid type: map, expected a sequence"},
        {R"([])", "", "invalid type: sequence, expected a map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_failure(read(c.text, jvm_index_file), c.path, c.message);
    }
}

TEST_F(Documents, JavaRuntimeManifest) {
    auto manifest = read(test::kJvmManifest, jvm_manifest_file);
    ASSERT_TRUE(manifest) << manifest.error().text;
    // files maps each path to an entry whose kind is directory, file or link.
    const JvmManifestFiles& files = manifest->files;
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.at("bin").kind(), JvmFileKind::Directory);

    // std::get throws std::bad_variant_access if the entry is not a File, and gtest reports that
    // as a failure, so these lines also pin the kind.
    const auto& java = std::get<JvmManifestFile::File>(files.at("bin/java").entry);
    EXPECT_TRUE(java.executable);
    EXPECT_EQ(java.downloads.raw.url, "https://runtime.example/java");
    EXPECT_EQ(java.downloads.raw.size, 12704u);
    EXPECT_EQ(java.downloads.raw.sha1, parse_sha1_hex(test::kSha1B));
    // lzma is optional, while raw is required, as the missing field `raw` case below shows.
    ASSERT_TRUE(java.downloads.lzma);
    EXPECT_EQ(java.downloads.lzma->size, 5842u);

    const auto& jli = std::get<JvmManifestFile::File>(files.at("lib/libjli.so").entry);
    EXPECT_FALSE(jli.executable);
    EXPECT_FALSE(jli.downloads.lzma);
    // sha1 is optional inside a raw download.
    EXPECT_FALSE(jli.downloads.raw.sha1);

    // Kept as written: the installer judges link targets.
    EXPECT_EQ(std::get<JvmManifestFile::Link>(files.at("bin/jre").entry).target, "../lib/jre");

    // An empty files map is a valid manifest.
    auto empty = read(R"({"files": {}})", jvm_manifest_file);
    ASSERT_TRUE(empty) << empty.error().text;
    EXPECT_TRUE(empty->files.empty());

    // A repeated path keeps its later entry, even when that entry has a different kind.
    auto repeated = read(R"({"files": {"a": {"type": "directory"},
                                       "a": {"type": "link", "target": "b"}}})",
                         jvm_manifest_file);
    ASSERT_TRUE(repeated) << repeated.error().text;
    EXPECT_EQ(repeated->files.at("a").kind(), JvmFileKind::Link);

    // The array form: the kind first, then the variant's fields in order.
    auto arrays = read(R"({"files": {"l": ["link", "t"], "f": ["file", true, {"raw": ["u", 1, null],
                                     "lzma": null}]}})",
                       jvm_manifest_file);
    ASSERT_TRUE(arrays) << arrays.error().text;
    EXPECT_EQ(std::get<JvmManifestFile::Link>(arrays->files.at("l").entry).target, "t");
    const auto& f = std::get<JvmManifestFile::File>(arrays->files.at("f").entry);
    // In the array form, the raw download is itself an array of url, size and sha1, with null for
    // an absent sha1; lzma is null when absent.
    EXPECT_TRUE(f.executable);
    EXPECT_EQ(f.downloads.raw.size, 1u);

    // A downloads value that is valid on its own, so each case fails only on the part it varies.
    const std::string raw = R"("downloads": {"raw": {"url": "u"}})";
    struct Case {
        std::string entry;  // the value of files."x"
        std::string path;
        std::string message;
    };
    // The type tag is matched case-sensitively, so File fails where file would pass. A bare string
    // cannot stand for an entry, because the kind comes from a type key inside an object or from
    // the first element of an array.
    const Case cases[] = {
        {R"({"type": "file", "executable": null, )" + raw + "}", "files.x",
         "invalid type: null, expected a boolean"},
        {R"({"type": "file", "executable": "true", )" + raw + "}", "files.x",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"type": "file"})", "files.x", "missing field `downloads`"},
        {R"({"type": "file", )" + raw + ", " + raw + "}", "files.x", "duplicate field `downloads`"},
        {R"({"type": "file", "downloads": {"lzma": {"url": "u"}}})", "files.x",
         "missing field `raw`"},
        {R"({"type": "file", "downloads": {"raw": {"url": "u", "sha1": "not a digest"}}})",
         "files.x", "invalid bytes string (40 hex characters)"},
        {R"({"type": "File", )" + raw + "}", "files.x",
         "unknown variant `File`, expected one of `directory`, `file`, `link`"},
        {R"({"type": "folder"})", "files.x",
         "unknown variant `folder`, expected one of `directory`, `file`, `link`"},
        {R"({"type": 1})", "files.x", "invalid type: integer `1`, expected variant identifier"},
        {R"({"target": "t"})", "files.x", "missing field `type`"},
        {R"({"type": "link", "type": "link", "target": "t"})", "files.x", "duplicate field `type`"},
        {R"({"type": "link"})", "files.x", "missing field `target`"},
        {R"({"type": "link", "target": 5})", "files.x",
         "invalid type: integer `5`, expected a string"},
        {R"("file")", "files.x",
         "invalid type: string \"file\", expected internally tagged enum JvmManifestFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Each entry is placed as files.x after a valid directory entry y, so the failure path is
        // files.x and the earlier valid entry does not mask it.
        expect_failure(read(R"({"files": {"y": {"type": "directory"}, "x": )" + c.entry + "}}",
                            jvm_manifest_file),
                       c.path, c.message);
    }
    // Failures at the root object are reported with an empty path, and the wrong type for files is
    // reported at files.
    expect_failure(read(R"({"other": {}})", jvm_manifest_file), "", "missing field `files`");
    expect_failure(read(R"({"files": {}, "files": {}})", jvm_manifest_file), "",
                   "duplicate field `files`");
    expect_failure(read(R"({"files": []})", jvm_manifest_file), "files",
                   "invalid type: sequence, expected a map");
}

TEST_F(Documents, ReadersStopAtTheEndOfTheValue) {
    // A reader stops once the first complete value is read, so trailing words, or a second object
    // that would itself fail, do not fail the read.
    auto index = read(R"({"objects": {}} trailing words)", asset_file);
    ASSERT_TRUE(index) << index.error().text;
    auto jvm = read(R"({"files": {}}{"files": 1})", jvm_manifest_file);
    ASSERT_TRUE(jvm) << jvm.error().text;
    // A path that does not exist gives an error rather than an empty document; asset_file is
    // called directly because read() would first create the file.
    auto missing = asset_file(dir_ / "absent.json");
    ASSERT_FALSE(missing);
}

}  // namespace
}  // namespace tessarine
