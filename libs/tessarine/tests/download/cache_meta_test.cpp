/*
 * Tests for cache sidecars: cache_meta_text turns a CacheMeta into a JSON object, parse_cache_meta
 * decides which sidecar texts count as valid, write_cache_meta writes that text through an owned
 * file handle, and check_cached_file pairs a copy with the sidecar that cache_file_path names for
 * it. The check gives an IoError only when the sidecar cannot be opened. It gives an empty
 * optional when either file is absent, damaged or of the wrong kind. Otherwise it gives a
 * ValidatedCopy holding the parsed meta and a handle positioned at the copy's first byte. Tests
 * rewrite files between checks, so each check sees only what is on disk at that moment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tessarine/cache_meta.hpp"
#include "testsupport/planted.hpp"
#include "testsupport/special_entries.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

using zolvantia::testsupport::TempDir;

// Truncating matters: loops reuse one path, and a shorter text must not keep the tail of the
// longer one written before it.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, since the stream's buffer yields end of
// file at once.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kContent = "hello cache";
// kSha is the hex form that sidecar texts quote as their sha1 member; dropping one character of it
// makes a 39-character value that must be refused.
const std::string kSha = sha1_hex(sha1_of(kContent));

TEST(CacheMetaText, WritesMembersInOrderWithNullsAndEscapes) {
    CacheMeta meta{"https://h/a\"b\\c\td\x1f\x7f/\xc3\xa9", 0, sha1_of(""), std::nullopt,
                   "Wed, 21 Oct 2015 07:28:00 GMT"};
    EXPECT_EQ(cache_meta_text(meta),
              "{\"url\":\"https://h/a\\\"b\\\\c\\td\\u001f\x7f/\xc3\xa9\",\"size\":0,\"sha1\":"
              "\"da39a3ee5e6b4b0d3255bfef95601890afd80709\",\"etag\":null,\"last_modified\":"
              "\"Wed, 21 Oct 2015 07:28:00 GMT\"}");
    meta.etag = "\"v1\"";
    meta.last_modified.reset();
    // The largest uint32 value is written in full, with no sign or exponent.
    meta.size = 4294967295u;
    EXPECT_NE(cache_meta_text(meta).find("\"size\":4294967295,"), std::string::npos);
    EXPECT_NE(cache_meta_text(meta).find("\"etag\":\"\\\"v1\\\"\",\"last_modified\":null}"),
              std::string::npos);
}

// From the cases: members may come in any order, with whitespace around the value, and unknown
// members of any depth are skipped. A five-element array is read in member order, and an
// upper-case digest passes. Refused are: duplicate keys; sizes that are fractional, negative, over
// 32 bits, in exponent form, zero-led or quoted; missing required members; wrong types; trailing
// values or commas; lone surrogates; and invalid UTF-8.
TEST(CacheMetaText, AcceptanceRules) {
    const std::string sha = "\"" + kSha + "\"";
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"etag\":\"e\",\"last_modified\":null}",
         true},
        {" \n{\"sha1\":" + sha + ",\"size\":11,\"url\":\"u\"}\r\n\t ", true},
        {"{\"url\":\"u\",\"x\":[{\"a\":[[[]]]},1e5,null],\"size\":11,\"sha1\":" + sha + "}", true},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":\"" + std::string(40, 'A') + "\"}", true},
        {"[\"u\",11," + sha + ",null,null]", true},
        {"[\"u\",11," + sha + ",null]", false},
        {"[\"u\",11," + sha + ",null,null,null]", false},
        {"", false},
        {"{\"url\":\"u\",\"size\":11", false},
        {"{\"url\":\"u\",\"size\":11,\"size\":11,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"etag\":null,\"etag\":null,\"size\":11,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"size\":12.0,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"size\":-1,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"size\":4294967296,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"size\":1e1,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"size\":011,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"size\":\"11\",\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":\"" + kSha.substr(1) + "\"}", false},
        {"{\"url\":\"u\",\"size\":11}", false},
        {"{\"url\":7,\"size\":11,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"etag\":5}", false},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + "} {}", false},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"x\":[1,]}", false},
        {"{\"url\":\"\\ud800\",\"size\":11,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"\xff\",\"size\":11,\"sha1\":" + sha + "}", false},
        {"{\"url\":\"\\u00e9\\ud83d\\ude00\",\"size\":11,\"sha1\":" + sha + "}", true},
        // Validators are sent back as header values: what no response could have
        // carried makes the sidecar damaged.
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"etag\":\"\\t\\\"v\\\" ~\"}", true},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"etag\":\"v\\r\\nX: y\"}", false},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"last_modified\":\"d\\u0000\"}", false},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"etag\":\"\\u00e9\"}", false},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"etag\":\"\\u007f\"}", false},
        // ... and so does one far longer than any server sends.
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"etag\":\"" +
             std::string(kMaxValidatorBytes, 'e') + "\"}",
         true},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"etag\":\"" +
             std::string(kMaxValidatorBytes + 1, 'e') + "\"}",
         false},
        {"{\"url\":\"u\",\"size\":11,\"sha1\":" + sha + ",\"last_modified\":\"" +
             std::string(kMaxValidatorBytes + 1, 'd') + "\"}",
         false},
    };
    // The text is streamed on failure so that the failing case can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_cache_meta(c.text).has_value(), c.accepted) << c.text;
    }
    // A surrogate pair decodes to one four-byte UTF-8 sequence. An explicit null etag and an
    // absent last_modified both leave their optionals empty.
    auto meta = parse_cache_meta("{\"url\":\"\\u00e9\\ud83d\\ude00\",\"size\":11,\"sha1\":" + sha +
                                 ",\"etag\":null}");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->url, "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_FALSE(meta->etag);
    EXPECT_FALSE(meta->last_modified);
}

// Members initialise in declaration order, so dir must come before file, and file before sidecar.
class CheckCachedFile : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path file = dir / "client.jar";
    std::filesystem::path sidecar = cache_file_path(file);

    // The size and digest match kContent, so a copy holding kContent validates against this meta.
    CacheMeta meta() const {
        return CacheMeta{"https://h/client.jar", static_cast<std::uint32_t>(kContent.size()),
                         sha1_of(kContent), "\"e\"", std::nullopt};
    }

    // The outer expected carries open failures; the inner optional says whether a copy validated.
    std::expected<std::optional<ValidatedCopy>, IoError> check() const {
        return check_cached_file(file, sidecar);
    }
};

// The suffix is appended to the whole name, not swapped for the extension.
TEST_F(CheckCachedFile, SidecarNameAppendsCache) {
    EXPECT_EQ(sidecar.filename(), "client.jar.cache");
}

TEST_F(CheckCachedFile, WrittenSidecarValidatesTheUnchangedFile) {
    write_file(file, kContent);
    // write_cache_meta takes the descriptor by move, so the handle that owns it passes into the
    // call.
    FileHandle fd(::open(sidecar.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(write_cache_meta(std::move(fd), meta()));

    auto result = check();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->meta, meta());
    char buf[64] = {};
    // Getting back exactly kContent shows the handle is at offset zero, not at the end left by
    // hashing.
    ssize_t n = ::read((*result)->handle.get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), kContent);
}

// The 20000-character url makes the text far longer than usual, and the file must still equal the
// text byte for byte.
TEST_F(CheckCachedFile, LongSidecarIsWrittenWhole) {
    CacheMeta long_meta = meta();
    long_meta.url = "https://h/" + std::string(20000, 'x');
    FileHandle fd(::open(sidecar.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(write_cache_meta(std::move(fd), long_meta));
    EXPECT_EQ(read_file(sidecar), cache_meta_text(long_meta));
}

TEST_F(CheckCachedFile, NoCopyCases) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        std::optional<std::string> sidecar_text;
    };
    const std::string good = cache_meta_text(meta());
    std::string changed = kContent;
    // Flipping the low bit of byte 3 keeps the size at 11, so only the digest can reject this
    // copy.
    changed[3] ^= 1;
    Case cases[] = {
        {"no sidecar", kContent, std::nullopt},
        {"no destination", std::nullopt, good},
        {"empty sidecar", kContent, ""},
        {"cut sidecar", kContent, good.substr(0, good.size() / 2)},
        {"one byte longer", kContent + "!", good},
        {"one byte shorter", kContent.substr(1), good},
        {"one byte changed", changed, good},
        {"second value", kContent, good + "{}"},
    };
    // Both files are removed first, so no case inherits the files of the one before it.
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        std::filesystem::remove(sidecar);
        if (c.content) {
            write_file(file, *c.content);
        }
        if (c.sidecar_text) {
            write_file(sidecar, *c.sidecar_text);
        }
        auto result = check();
        ASSERT_TRUE(result) << c.name;
        EXPECT_FALSE(result->has_value()) << c.name;
        // The check never removes or repairs anything.
        EXPECT_EQ(std::filesystem::exists(sidecar), c.sidecar_text.has_value()) << c.name;
    }
}

// The url in the sidecar is not compared with anything the check receives, so any url validates
// the copy.
TEST_F(CheckCachedFile, AcceptedVariants) {
    const std::string sha = "\"" + kSha + "\"";
    const std::string size = std::to_string(kContent.size());
    const std::string texts[] = {
        cache_meta_text(meta()) + "\n\n",
        "{\"url\":\"https://elsewhere/\",\"size\":" + size + ",\"sha1\":" + sha + "}",
        "{\"url\":\"u\",\"size\":" + size + ",\"sha1\":" + sha +
            ",\"etag\":null,\"last_modified\":null,\"extra\":{\"a\":[1,2]}}",
        "[\"u\"," + size + "," + sha + ",null,null]",
    };
    write_file(file, kContent);
    for (const auto& text : texts) {
        write_file(sidecar, text);
        auto result = check();
        ASSERT_TRUE(result) << text;
        EXPECT_TRUE(result->has_value()) << text;
    }
}

// A copy several reads long: every part of it counts, and the handle still starts at
// its first byte.
TEST_F(CheckCachedFile, CopyLongerThanOneReadIsHashedWhole) {
    // The length, 716813, leaves a partial last chunk for any power-of-two read size.
    std::string content(700 * 1024 + 13, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 7919) >> 5);
    }
    CacheMeta long_meta{"https://h/big", static_cast<std::uint32_t>(content.size()),
                        sha1_of(content), std::nullopt, std::nullopt};
    write_file(sidecar, cache_meta_text(long_meta));
    write_file(file, content);
    auto result = check();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->has_value());
    // After hashing the whole file, the handle must still read from byte zero.
    std::string head(4096, '\0');
    ASSERT_EQ(::read((*result)->handle.get(), head.data(), head.size()), 4096);
    EXPECT_EQ(head, content.substr(0, 4096));

    // Flipping the first byte, one in the middle and the last byte must each fail the check, so
    // every chunk counts toward the digest.
    for (std::size_t at : {std::size_t{0}, std::size_t{300 * 1024}, content.size() - 1}) {
        std::string changed = content;
        changed[at] ^= 1;
        write_file(file, changed);
        auto again = check();
        ASSERT_TRUE(again) << at;
        EXPECT_FALSE(again->has_value()) << at;
    }
}

// Threads that come and go hand their read buffers on: copies checked on many threads
// at once, round after round, each still gets its own digest.
TEST_F(CheckCachedFile, CopiesCheckedOnThreadsThatComeAndGo) {
    // Each thread has a file of its own length and fill, and so its own digest. Threads are made
    // anew each round and end when joined, and every one of the 6 × 4 checks per round must
    // validate.
    constexpr int kThreads = 6;
    std::vector<std::filesystem::path> files;
    for (int t = 0; t < kThreads; ++t) {
        std::string content(300 * 1024 + static_cast<std::size_t>(t), static_cast<char>('a' + t));
        std::filesystem::path f = dir / ("copy" + std::to_string(t));
        write_file(f, content);
        write_file(cache_file_path(f),
                   cache_meta_text(CacheMeta{"u", static_cast<std::uint32_t>(content.size()),
                                             sha1_of(content), std::nullopt, std::nullopt}));
        files.push_back(f);
    }
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> validated{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 4; ++i) {
                    auto result = check_cached_file(files[t], cache_file_path(files[t]));
                    if (result && result->has_value()) {
                        ++validated;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(validated.load(), kThreads * 4) << "round " << round;
    }
}

// With a name limit of 255 bytes, the 250-character copy can be created but its 256-character
// sidecar cannot, so the check reports ENAMETOOLONG rather than no copy.
TEST_F(CheckCachedFile, SidecarThatCannotBeOpenedIsAnError) {
    // A name longer than the system takes cannot be opened, whoever runs the test: the
    // copy's name is just short enough, its sidecar's is not.
    const std::filesystem::path copy = dir / std::string(250, 'c');
    write_file(copy, kContent);
    auto result = check_cached_file(copy, cache_file_path(copy));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_number(), ENAMETOOLONG);
}

// Something other than a regular file in the place of the sidecar or of the copy (or a
// file where a folder on the way belongs) is a damaged cache entry: no copy, no error,
// nothing opened, nothing moved.
TEST_F(CheckCachedFile, AWrongKindIsNoCopyAndIsNeverOpened) {
    using zolvantia::testsupport::Planted;
    // The entry folder is rebuilt for each kind, so every plant starts from a copy and sidecar
    // that would otherwise validate.
    for (bool at_sidecar : {true, false}) {
        for (Planted planted : {Planted::folder, Planted::pipe, Planted::socket, Planted::link,
                                Planted::file_on_the_way}) {
            SCOPED_TRACE(std::string(at_sidecar ? "sidecar " : "copy ") +
                         zolvantia::testsupport::planted_name(planted));
            const std::filesystem::path place = dir / "entry" / "client.jar";
            std::filesystem::remove_all(dir / "entry");
            std::filesystem::create_directories(place.parent_path());
            write_file(place, kContent);
            write_file(cache_file_path(place), cache_meta_text(meta()));
            const std::filesystem::path entry =
                zolvantia::testsupport::plant(at_sidecar ? cache_file_path(place) : place, planted);
            zolvantia::testsupport::OpenWatch watch(entry);
            // in_time turns false if the check blocks; a check that opened a pipe for reading
            // would block, since no writer is present.
            auto [result, in_time] = zolvantia::testsupport::run_freeing_pipes(
                dir.path(), [&] { return check_cached_file(place, cache_file_path(place)); });
            EXPECT_TRUE(in_time) << "the check waited on a pipe";
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_FALSE(result->has_value());
            EXPECT_FALSE(watch.opened());
            // symlink_status confirms that the planted entry itself, including a link, is still in
            // place.
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(entry)));
        }
    }
}

}  // namespace
}  // namespace tessarine
