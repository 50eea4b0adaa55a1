// Records are read under a limit, and new folders outlive a power loss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dir.hpp"
#include "platform/file_io.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::platform {
namespace {

namespace fs = std::filesystem;

FolderFlushLog::Entry identity_of(const fs::path& folder) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    return {st.st_dev, st.st_ino};
}

bool flushed(const FolderFlushLog& log, const fs::path& folder) {
    const auto entries = log.entries();
    return std::find(entries.begin(), entries.end(), identity_of(folder)) != entries.end();
}

TEST(BoundedRead, TheLimitIsExactAndNothingBeyondItIsHeld) {
    testsupport::TempDir temp;
    auto dir = Dir::open(temp.path());
    ASSERT_TRUE(dir);
    ASSERT_TRUE(dir->write_file("exact", std::string(1000, 'x')));
    ASSERT_TRUE(dir->write_file("over", std::string(1001, 'x')));
    ASSERT_TRUE(dir->write_file("empty", ""));

    EXPECT_EQ(dir->read_file("exact", 1000).value().size(), 1000u);
    EXPECT_TRUE(dir->read_file("over", 1000).error().too_large());
    EXPECT_EQ(dir->read_file("over", 1001).value().size(), 1001u);
    EXPECT_EQ(dir->read_file("empty", 0).value(), "");
    EXPECT_TRUE(dir->read_file("exact", 0).error().too_large());
    EXPECT_TRUE(dir->read_file("missing", 10).error().not_found());
}

// A sparse file of 8 GiB: read whole, it would take the memory of the machine;
// under a limit it costs nothing.
TEST(BoundedRead, AHugeSparseFileIsRefusedWithoutReadingIt) {
    testsupport::TempDir temp;
    const fs::path file = temp / "highest.json";
    { std::ofstream(file) << "{"; }
    fs::resize_file(file, 8ull << 30);
    auto dir = Dir::open(temp.path());
    ASSERT_TRUE(dir);
    const auto read = dir->read_file("highest.json", 2'097'152);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().too_large());
}

// A file whose size the system does not tell (a pipe, /proc) is still cut off by
// the count of bytes read.
TEST(BoundedRead, TheCountOfBytesDecidesWhereTheSizeIsUnknown) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd reader(fds[0]);
    {
        UniqueFd writer(fds[1]);
        ASSERT_TRUE(write_all(writer, std::string(5000, 'y')));
    }
    const auto read = read_all(reader, 4096);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().too_large());

    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd short_reader(fds[0]);
    {
        UniqueFd writer(fds[1]);
        ASSERT_TRUE(write_all(writer, std::string(4096, 'y')));
    }
    EXPECT_EQ(read_all(short_reader, 4096).value().size(), 4096u);
}

// Each folder made is flushed in its parent, so that its entry outlives a power
// loss; folders that were there already are left alone.
TEST(DurableFolders, EachNewFolderIsFlushedInItsParent) {
    testsupport::TempDir temp;
    fs::create_directories(temp / "root" / "old");
    auto dir = Dir::open(temp / "root");
    ASSERT_TRUE(dir);
    {
        FolderFlushLog log;
        ASSERT_TRUE(dir->create_dirs("old/a/b"));
        EXPECT_FALSE(flushed(log, temp / "root"));
        EXPECT_TRUE(flushed(log, temp / "root" / "old"));
        EXPECT_TRUE(flushed(log, temp / "root" / "old" / "a"));
        EXPECT_FALSE(flushed(log, temp / "root" / "old" / "a" / "b"));
    }
    {
        FolderFlushLog log;
        ASSERT_TRUE(dir->create_dirs("old/a/b"));
        EXPECT_TRUE(log.entries().empty());
    }
    {
        FolderFlushLog log;
        ASSERT_TRUE(dir->create_dir("single"));
        EXPECT_TRUE(flushed(log, temp / "root"));
    }
}

}  // namespace
}  // namespace zolvantia::platform
