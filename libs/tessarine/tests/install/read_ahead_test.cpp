#include "tessarine/install/base/read_ahead.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "../vendor_world_fixture.hpp"
#include "tessarine/download.hpp"
#include "tessarine/install/base/base_install.hpp"
#include "tessarine/install/base/file_check.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace fs = std::filesystem;

using test::write;
using zolvantia::testsupport::TempDir;

// Files written by a test are seconds old at most: a read-ahead that trusts them has
// to be told that no time need have passed.
constexpr std::chrono::nanoseconds kAtOnce{0};

std::int64_t changed_ns(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Returns once the file system's clock has moved past `file`'s last change, so that a
// write now shows in its change time.
void wait_for_the_clock(const fs::path& file, const fs::path& probe) {
    const std::int64_t was = changed_ns(file);
    do {
        write(probe, "tick");
    } while (changed_ns(probe) <= was);
}

TEST(ReadAhead, ACheckTakesTheDigestOfAFileReadAheadAndUnchanged) {
    TempDir dir;
    const std::string content(100'000, 'a');
    write(dir / "f", content);
    ReadAhead ahead(kAtOnce);
    ahead.expect({dir / "f"});
    ASSERT_TRUE(ahead.read_next());
    EXPECT_FALSE(ahead.read_next());
    EXPECT_EQ(ahead.files_read(), 1u);
    EXPECT_EQ(ahead.bytes_read(), content.size());

    const Sha1 right = sha1_of(content);
    const Sha1 wrong = sha1_of("other");
    const struct {
        std::optional<std::uint32_t> size;
        Sha1 sha1;
        bool valid;
    } cases[] = {
        {100'000, right, true},
        {std::nullopt, right, true},
        {100'000, wrong, false},
        {99'999, right, false},
    };
    for (const auto& c : cases) {
        auto valid = check_file(dir / "f", c.size, c.sha1, false, &ahead);
        ASSERT_TRUE(valid.has_value());
        EXPECT_EQ(*valid, c.valid);
    }
    // Every check took what was read, and nothing was read again.
    EXPECT_EQ(ahead.asked(), std::size(cases));
    EXPECT_EQ(ahead.answered(), std::size(cases));
    EXPECT_EQ(ahead.files_read(), 1u);
}

TEST(ReadAhead, APathWrittenAnotherWayNamesTheSameFile) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    write(dir / "f", "content");
    const fs::path plain = dir / "f";
    const fs::path spellings[] = {
        dir / "." / "f",
        fs::path(dir.path().native() + "//f"),
        dir / "sub" / ".." / "f",
        dir / "sub" / "." / ".." / "." / "f",
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.native());
        // Expected one way and checked the other, in both directions.
        for (const auto& [expected, asked] : {std::pair{plain, spelling}, {spelling, plain}}) {
            ReadAhead ahead(kAtOnce);
            ahead.expect({expected});
            ASSERT_TRUE(ahead.read_next());
            EXPECT_TRUE(*check_file(asked, 7, sha1_of("content"), false, &ahead));
            EXPECT_FALSE(*check_file(asked, 7, sha1_of("other"), false, &ahead));
            EXPECT_EQ(ahead.answered(), 2u);
            EXPECT_EQ(ahead.files_read(), 1u);
        }
    }
}

TEST(ReadAhead, AFileChangedSinceItWasReadIsReadAgainByItsCheck) {
    const std::string content(4096, 'a');
    const std::string other(4096, 'b');
    const struct {
        const char* name;
        void (*change)(const fs::path& file, const std::string& other);
        bool valid;  // for the original content's digest
    } cases[] = {
        {"rewritten in place", [](const fs::path& f, const std::string& o) { write(f, o); }, false},
        {"longer", [](const fs::path& f, const std::string& o) { write(f, o + "x"); }, false},
        {"replaced by a rename",
         [](const fs::path& f, const std::string& o) {
             write(fs::path(f) += ".new", o);
             fs::rename(fs::path(f) += ".new", f);
         },
         false},
        {"removed", [](const fs::path& f, const std::string&) { fs::remove(f); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write(dir / "f", content);
        ReadAhead ahead(kAtOnce);
        ahead.expect({dir / "f"});
        ASSERT_TRUE(ahead.read_next());
        wait_for_the_clock(dir / "f", dir / "probe");
        c.change(dir / "f", other);
        auto valid = check_file(dir / "f", 4096, sha1_of(content), false, &ahead);
        ASSERT_TRUE(valid.has_value());
        EXPECT_EQ(*valid, c.valid);
        EXPECT_EQ(ahead.answered(), 0u);
        if (fs::exists(dir / "f")) {
            // The check read the file itself and saw what it holds now.
            EXPECT_EQ(
                *check_file(dir / "f", std::nullopt, sha1_of(test::read(dir / "f")), false, &ahead),
                true);
        }
    }
}

TEST(ReadAhead, AFileChangedShortlyBeforeItWasReadIsNotTrusted) {
    TempDir dir;
    write(dir / "f", "fresh");
    ReadAhead ahead(std::chrono::hours(1));
    ahead.expect({dir / "f"});
    ASSERT_TRUE(ahead.read_next());
    // A write in the same clock tick as the one before the read would not show: the
    // check reads the file itself.
    EXPECT_TRUE(*check_file(dir / "f", 5, sha1_of("fresh"), false, &ahead));
    EXPECT_FALSE(*check_file(dir / "f", 5, sha1_of("other"), false, &ahead));
    EXPECT_EQ(ahead.answered(), 0u);
}

TEST(ReadAhead, AnExpectedFileNobodyReadYetIsReadOnceByItsCheck) {
    TempDir dir;
    write(dir / "a", "first");
    write(dir / "b", "second");
    ReadAhead ahead(kAtOnce);
    ahead.expect({dir / "a", dir / "b"});
    ahead.expect({dir / "a"});  // known already: neither added nor reset
    EXPECT_TRUE(*check_file(dir / "b", 6, sha1_of("second"), false, &ahead));
    EXPECT_EQ(ahead.files_read(), 1u);
    ASSERT_TRUE(ahead.read_next());   // a
    EXPECT_FALSE(ahead.read_next());  // b was taken by its check
    EXPECT_EQ(ahead.files_read(), 2u);
    EXPECT_TRUE(*check_file(dir / "b", 6, sha1_of("second"), false, &ahead));
    EXPECT_EQ(ahead.files_read(), 2u);
}

TEST(ReadAhead, WhatCannotBeReadIsJudgedAsWithoutReadAhead) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    ReadAhead ahead(kAtOnce);
    ahead.expect({dir / "missing", dir / "folder"});
    while (ahead.read_next()) {
    }
    const Sha1 any = sha1_of("x");
    EXPECT_TRUE(*check_file(dir / "missing", 1, any, true, &ahead));
    EXPECT_FALSE(*check_file(dir / "missing", 1, any, false, &ahead));
    auto folder = check_file(dir / "folder", std::nullopt, any, false, &ahead);
    ASSERT_FALSE(folder.has_value());
    auto plain = check_file(dir / "folder", std::nullopt, any, false);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(folder.error().debug(), plain.error().debug());
    // A file nobody expected is read by its check.
    write(dir / "other", "x");
    EXPECT_TRUE(*check_file(dir / "other", 1, any, false, &ahead));
    EXPECT_EQ(ahead.answered(), 0u);
}

// File `i` of a numbered set: `base` + i bytes of one letter.
std::string numbered_content(std::size_t base, int i) {
    return std::string(base + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
}

// Writes files "0" to "count - 1" in `dir`, each with its numbered content.
std::vector<fs::path> write_numbered(const TempDir& dir, int count, std::size_t base) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(dir / std::to_string(i));
        write(files.back(), numbered_content(base, i));
    }
    return files;
}

TEST(ReadAhead, ThreadsReadingAheadAndChecksReadEveryFileOnce) {
    TempDir dir;
    constexpr int kFiles = 200;
    const auto files = write_numbered(dir, kFiles, 1000);
    ReadAhead ahead(kAtOnce);
    ahead.expect(files);
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (ahead.read_next()) {
            }
        });
    }
    // The checks go from the other end, so that they meet the readers half way.
    for (int i = kFiles - 1; i >= 0; --i) {
        auto valid =
            check_file(files[i], 1000 + i, sha1_of(numbered_content(1000, i)), false, &ahead);
        ASSERT_TRUE(valid.has_value());
        EXPECT_TRUE(*valid) << i;
    }
    readers.clear();
    EXPECT_EQ(ahead.files_read(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(ahead.answered(), static_cast<std::size_t>(kFiles));
}

TEST(ReadAhead, ChecksWaitingTogetherForOneFileAreAllAnswered) {
    TempDir dir;
    constexpr int kFiles = 100;
    // Large enough that a file's reading is still under way when checks ask for it.
    constexpr std::size_t kBase = 256 * 1024;
    const auto files = write_numbered(dir, kFiles, kBase);
    ReadAhead ahead(kAtOnce);
    ahead.expect(files);
    std::atomic<int> wrong{0};
    {
        // Every checker walks the same files in the same order behind the readers, so
        // several of them wait for each file at once.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                for (int k = 0; k < kFiles; ++k) {
                    auto valid = check_file(files[k], std::nullopt,
                                            sha1_of(numbered_content(kBase, k)), false, &ahead);
                    if (!valid || !*valid) {
                        ++wrong;
                    }
                }
            });
        }
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&] {
                while (ahead.read_next()) {
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ahead.files_read(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(ahead.answered(), static_cast<std::size_t>(4 * kFiles));
}

// Assets large enough that reading them is most of what a warm install reads.
zolvantia::testnet::VendorWorldOptions sized_world() {
    zolvantia::testnet::VendorWorldOptions options;
    options.asset_count = 30;
    options.asset_size = 64 * 1024;
    options.extra_libraries = 5;
    options.library_size = 32 * 1024;
    return options;
}

class FilesToCheckTest : public test::VendorWorldTest {
  protected:
    FilesToCheckTest() : VendorWorldTest(sized_world()) {}

    BaseInstaller installer() const { return strict_installer(); }

    void SetUp() override {
        write(root_ / "runtime/versions" / world_.options().version_id /
                  (world_.options().version_id + ".json"),
              world_.version_document());
    }
};

TEST_F(FilesToCheckTest, NameEveryFileAWarmInstallChecks) {
    NoopBaseHandler quiet;
    ASSERT_TRUE(base_install(installer(), quiet).has_value());

    auto ahead = std::make_shared<ReadAhead>(kAtOnce);
    const auto files = files_to_check(installer());
    ahead->expect(files);
    while (ahead->read_next()) {
    }
    // Every object, library and runtime file the world serves is among them.
    std::set<std::string> named;
    for (const auto& file : files) {
        named.insert(file.lexically_normal().native());
    }
    for (const auto& object : world_.asset_objects()) {
        const std::string hex = object.sha1;
        EXPECT_TRUE(named.contains((root_ / "runtime/assets/objects" / hex.substr(0, 2) / hex)
                                       .lexically_normal()
                                       .native()))
            << hex;
    }
    for (const auto& library : world_.linux_library_paths()) {
        EXPECT_TRUE(
            named.contains((root_ / "runtime/libraries" / library).lexically_normal().native()))
            << library;
    }

    BaseInstaller warm = installer();
    warm.read_ahead = ahead;
    const std::size_t read_before = ahead->files_read();
    ASSERT_TRUE(base_install(warm, quiet).has_value());
    // Every check the install made by SHA-1 took what was read ahead.
    EXPECT_GT(ahead->asked(), world_.asset_objects().size());
    EXPECT_EQ(ahead->answered(), ahead->asked());
    EXPECT_EQ(ahead->files_read(), read_before);
}

TEST_F(FilesToCheckTest, AreNoneWithoutTheVersionDocument) {
    BaseInstaller absent = installer();
    absent.version = "no-such-version";
    EXPECT_TRUE(files_to_check(absent).empty());
}

TEST_F(FilesToCheckTest, StopWhereTheDocumentsOnDiskEnd) {
    // Before the first install only the version document is there: the client jar and
    // the libraries it names are listed, the asset index and the runtime's files are not.
    const auto files = files_to_check(installer());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        EXPECT_FALSE(file.native().find("/assets/objects/") != std::string::npos) << file;
    }
}

}  // namespace
}  // namespace tessarine
