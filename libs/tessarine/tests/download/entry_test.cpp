/*
 * Tests the download entry helpers: how a cached entry's file path comes from the URL's SHA-1
 * digest, and how batches are built and reported. Also covers debug text for results and errors,
 * size-based ordering, header value filtering, and the format and switch of the verify-http log
 * line. Each test that depends on the environment sets or clears variables through ScopedEnv and
 * works in a TempDir, so the cache location is under the test's control. Cache folders are checked
 * for existence and exact permission bits, not just their paths.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tessarine/download.hpp"
#include "tessarine/download_engine.hpp"
#include "test_env.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

using zolvantia::testsupport::TempDir;

TEST(CachedEntry, FileIsNamedByTheUrlDigestInsideTheCacheFolder) {
    TempDir dir;
    ScopedEnv xdg("XDG_CACHE_HOME", dir.path().c_str());
    Entry a = new_cached_entry("https://example.com/a.jar");
    Entry again = new_cached_entry("https://example.com/a.jar");
    // Only the letter case of the path differs, yet the file must differ, since the digest is
    // taken over the URL exactly as given.
    Entry upper = new_cached_entry("https://example.com/A.jar");

    EXPECT_EQ(a.file, again.file);
    EXPECT_NE(a.file, upper.file);
    EXPECT_EQ(a.file.parent_path(), dir.path() / "tessarine-cache");
    std::string name = a.file.filename().string();
    EXPECT_EQ(name, sha1_hex(sha1_of("https://example.com/a.jar")));
    // A SHA-1 digest is 20 bytes, so two lowercase hex digits per byte give 40 characters.
    ASSERT_EQ(name.size(), 40u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Defaults of a cached entry: cache on, not kept open, two retries, and no expected size or
    // digest.
    EXPECT_TRUE(a.use_cache);
    EXPECT_FALSE(a.keep_open);
    EXPECT_EQ(a.retries, 2);
    EXPECT_FALSE(a.expected_size);
    EXPECT_FALSE(a.expected_sha1);
    // The folder is made by the download, not here.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tessarine-cache"));
}

// Without a home folder the cache is a folder of the user's own in the temporary
// folder, made private; when that folder is not the user's alone, the entry goes
// without the cache, into a private folder of the process.
TEST(CachedEntry, WithoutAUserFolderTheCacheIsAPrivateTemporaryOne) {
    namespace fs = std::filesystem;
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    // The cache folder falls back to HOME only when it is absolute, so clearing XDG_CACHE_HOME and
    // setting a relative HOME leaves only the temporary folder.
    ScopedEnv xdg("XDG_CACHE_HOME", nullptr);
    // A relative home is no home: the XDG rules ignore it.
    ScopedEnv home("HOME", "relative/home");
    // The private folder name ends in the effective user id, so uid 1000 gives
    // tessarine-cache-1000 inside TMPDIR.
    const fs::path own = temp / ("tessarine-cache-" + std::to_string(::geteuid()));
    const auto mode = [](const fs::path& path) {
        // symlink_status judges a link at the path itself rather than its target, and masking with
        // perms::all keeps only the nine rwx bits for comparison.
        return fs::symlink_status(path).permissions() & fs::perms::all;
    };

    Entry e = new_cached_entry("https://example.com/x");
    EXPECT_EQ(e.file, own / sha1_hex(sha1_of("https://example.com/x")));
    EXPECT_TRUE(e.use_cache);
    EXPECT_EQ(mode(own), fs::perms::owner_all);

    // Group write means the folder is no longer the user's alone, so the next entry must give up
    // the cache.
    fs::permissions(own, fs::perms::group_write, fs::perm_options::add);
    Entry without = new_cached_entry("https://example.com/x");
    EXPECT_FALSE(without.use_cache);
    // Only the folder changes; the file name is still the URL digest.
    EXPECT_EQ(without.file.filename(), e.file.filename());
    const fs::path folder = without.file.parent_path();
    EXPECT_EQ(folder.parent_path(), temp.path());
    EXPECT_TRUE(folder.filename().string().starts_with("tessarine-downloads-"))
        << folder.filename();
    EXPECT_EQ(mode(folder), fs::perms::owner_all);
    // One folder for the process's downloads.
    EXPECT_EQ(new_cached_entry("https://example.com/y").file.parent_path(), folder);
}

TEST(Batch, PushAppendsAndHandsBackTheEntryInPlace) {
    Batch batch;
    push_entry(batch, "https://h/one", "/tmp/one");
    // A URL-only push makes a cache entry, while an explicit file path turns the cache off, as the
    // checks on entries 0 and 1 show.
    Entry& second = push_url_entry(batch, "https://h/two");
    second.keep_open = true;
    Entry& third = push_entry(batch, "https://h/three", "/tmp/three");
    third.expected_size = 7;

    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].url, "https://h/one");
    EXPECT_FALSE(batch[0].use_cache);
    EXPECT_TRUE(batch[1].use_cache);
    EXPECT_TRUE(batch[1].keep_open);
    EXPECT_EQ(batch[2].expected_size, 7u);
}

TEST(Batch, ResultOfOneHoldsTheErrorAtPositionZero) {
    BatchResult r = batch_result_of_one(
        EntryError{EntryCore{"https://h/x", "/tmp/x"}, EntryErrorKind::invalid_status(404)});
    ASSERT_EQ(r.entries.size(), 1u);
    // errors holds the positions in entries of the failed ones, here just index 0.
    EXPECT_EQ(r.errors, std::vector<std::size_t>{0});
    EXPECT_TRUE(std::holds_alternative<EntryError>(r.entries[0]));
}

TEST(DebugText, RendersRecordsAndKinds) {
    EXPECT_EQ(debug_text(EntryErrorKind::invalid_size()), "InvalidSize");
    EXPECT_EQ(debug_text(EntryErrorKind::invalid_sha1()), "InvalidSha1");
    EXPECT_EQ(debug_text(EntryErrorKind::invalid_status(304)), "InvalidStatus(304)");
    // An IoError from code 2 renders as an OS error with that code and its system message.
    EXPECT_EQ(debug_text(EntryErrorKind::internal(std::make_shared<IoError>(2))),
              "Internal(Os { code: 2, message: \"No such file or directory\" })");

    BatchResult r;
    EntrySuccessInner inner;
    inner.size = 3;
    r.entries.emplace_back(EntrySuccess{EntryCore{"u0", "f0"}, std::move(inner)});
    // The quote inside this URL must come out escaped in the rendered text.
    r.entries.emplace_back(EntryError{EntryCore{"u\"1", "f1"}, EntryErrorKind::invalid_sha1()});
    r.errors = {1};
    // A default EntrySuccessInner renders its digest as twenty zeros and its absent handle as
    // None.
    EXPECT_EQ(debug_text(r),
              "BatchResult { entries: [Ok(EntrySuccess { core: EntryCore { url: \"u0\", file: "
              "\"f0\" }, inner: EntrySuccessInner { size: 3, sha1: [0, 0, 0, 0, 0, 0, 0, 0, 0, "
              "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], handle: None } }), Err(EntryError { core: "
              "EntryCore { url: \"u\\\"1\", file: \"f1\" }, kind: InvalidSha1 })], errors: [1] }");
}

TEST(BatchOrder, KnownSizesAscendThenUnknownKeepingListOrder) {
    std::vector<Entry> entries(5);
    entries[0].expected_size = 10;
    entries[2].expected_size = 5;
    entries[3].expected_size = 10;
    std::vector<std::size_t> order{0, 1, 2, 3, 4};
    sort_entries_by_size(order, entries);
    // Sizes are 10, none, 5, 10, none; the known ones ascend to 2(5), 0(10), 3(10), with the tie
    // kept in list order, then the unknown 1 and 4 follow.
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 0, 3, 1, 4}));
}

TEST(HeaderText, OnlyVisibleAsciiAndTab) {
    struct Case {
        std::optional<std::string_view> in;
        std::optional<std::string> out;
    } cases[] = {
        {std::nullopt, std::nullopt},  {"", ""},
        {"\"abc\"", "\"abc\""},        {"a\tb", "a\tb"},
        {"caf\xc3\xa9", std::nullopt}, {"a\x7f", std::nullopt},
        {"a\x01", std::nullopt},
    };
    for (const auto& c : cases) {
        // Absent input gives absent output while empty gives empty; one non-ASCII byte, DEL or
        // control byte rejects the whole value.
        EXPECT_EQ(header_to_string(c.in), c.out);
    }
}

TEST(VerifyLine, FormatsHostAndPathWithoutQuery) {
    // The host is lowercased, and the port, query and fragment are dropped.
    EXPECT_EQ(verify_http_line("https://Example.COM:8443/a/b.jar?x=1#f", "request_start", true, 0),
              "ZOLVANTIA_VERIFY_HTTP phase=request_start host=example.com path=/a/b.jar "
              "validated_cache=true elapsed_ms=0");
    // A file URL has no host, shown as <missing>; elapsed time is printed as passed in.
    EXPECT_EQ(verify_http_line("file:///tmp/x", "cache_checked", false, 12),
              "ZOLVANTIA_VERIFY_HTTP phase=cache_checked host=<missing> path=/tmp/x "
              "validated_cache=false elapsed_ms=12");
    // A string that does not parse as a URL yields no line at all.
    EXPECT_EQ(verify_http_line("not a url", "request_start", false, 0), std::nullopt);
}

TEST(VerifyLine, OnlyTheExactValueOneTurnsLinesOn) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"1 ", false}, {"true", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // A null value clears the variable, so the last case checks the unset state.
        ScopedEnv env("ZOLVANTIA_VERIFY_HTTP", c.value);
        EXPECT_EQ(verify_http_enabled(), c.on) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace tessarine
