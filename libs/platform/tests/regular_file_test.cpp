// The one way to open a file that must be a plain file: what stands at the path, or on
// the way to it, is looked at and never opened unless it is a regular file; the
// caller tells a missing file from one of the wrong kind from any other failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/dir.hpp"
#include "platform/file_io.hpp"
#include "testsupport/planted.hpp"
#include "testsupport/special_entries.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::Planted;

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_fd(int fd) {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

class RegularFile : public ::testing::Test {
  protected:
    testsupport::TempDir temp_;
    fs::path file_ = temp_.path() / "versions/1.21.1/1.21.1.json";
};

TEST_F(RegularFile, OpensAPlainFileBlockingAndAtItsStart) {
    put(file_, "{\"id\":\"1.21.1\"}");
    auto opened = open_regular_file(file_);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->stat.kind, EntryKind::file);
    EXPECT_EQ(opened->stat.size, 15u);
    EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(opened->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(read_fd(opened->fd.get()), "{\"id\":\"1.21.1\"}");

    auto looked = stat_regular_file(file_);
    ASSERT_TRUE(looked);
    EXPECT_EQ(looked->inode, opened->stat.inode);
}

TEST_F(RegularFile, AMissingFileIsMissingAndNothingElse) {
    for (const fs::path& path : {file_, temp_.path() / "absent/folder/x.json"}) {
        auto opened = open_regular_file(path);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().not_found()) << opened.error().message();
        EXPECT_FALSE(opened.error().wrong_kind());
        auto looked = stat_regular_file(path);
        ASSERT_FALSE(looked);
        EXPECT_TRUE(looked.error().not_found());
    }
}

// Each kind at the path, and a plain file or a pipe where a folder on the way belongs:
// a wrong kind, naming the entry that holds it and what it is, and nothing was opened.
TEST_F(RegularFile, AWrongKindIsToldApartAndNeverOpened) {
    struct Case {
        Planted planted;
        unsigned mode;
        int code;
    } cases[] = {
        {Planted::folder, S_IFDIR, EISDIR},           {Planted::pipe, S_IFIFO, EINVAL},
        {Planted::socket, S_IFSOCK, EINVAL},          {Planted::link, S_IFLNK, ELOOP},
        {Planted::file_on_the_way, S_IFREG, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::planted_name(c.planted));
        const fs::path entry = testsupport::plant(file_, c.planted);
        testsupport::OpenWatch watch(entry);
        ASSERT_TRUE(watch.watching());
        const WrongKindAt at =
            c.planted == Planted::file_on_the_way ? WrongKindAt::on_the_way : WrongKindAt::path;
        auto expect_wrong_kind = [&](const Error& error) {
            EXPECT_TRUE(error.wrong_kind()) << error.message();
            EXPECT_FALSE(error.not_found());
            EXPECT_EQ(error.kind(), ErrorKind::system);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.entry(), entry.native());
            EXPECT_EQ(error.found_mode(), c.mode);
            EXPECT_EQ(error.wrong_kind_at(), at);
        };
        auto [opened, in_time] =
            testsupport::run_freeing_pipes(temp_.path(), [&] { return open_regular_file(file_); });
        EXPECT_TRUE(in_time) << "the open waited on a pipe";
        ASSERT_FALSE(opened);
        expect_wrong_kind(opened.error());
        auto looked = stat_regular_file(file_);
        ASSERT_FALSE(looked);
        expect_wrong_kind(looked.error());
        auto [created, created_in_time] = testsupport::run_freeing_pipes(
            temp_.path(), [&] { return create_regular_file(file_); });
        EXPECT_TRUE(created_in_time) << "the write waited on a pipe";
        ASSERT_FALSE(created);
        expect_wrong_kind(created.error());
        EXPECT_FALSE(watch.opened());
        // Nothing was moved or changed either.
        struct stat st {};
        ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.mode);
        fs::remove_all(entry);
    }
}

TEST_F(RegularFile, ADeviceIsNeverOpened) {
    fs::create_directories(file_.parent_path());
    if (const int code = testsupport::make_char_device(file_); code != 0) {
        GTEST_SKIP() << testsupport::kNoCharDevice << " (errno " << code << ")";
    }
    testsupport::OpenWatch watch(file_);
    auto opened = open_regular_file(file_);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().wrong_kind());
    EXPECT_EQ(opened.error().found_mode(), static_cast<unsigned>(S_IFCHR));
    EXPECT_FALSE(create_regular_file(file_));
    EXPECT_FALSE(watch.opened());
}

TEST_F(RegularFile, CreatesOrTruncatesOnlyAPlainFile) {
    auto created = create_regular_file(file_.parent_path() / "new.json");
    ASSERT_FALSE(created) << "its folder is missing";
    EXPECT_TRUE(created.error().not_found());

    put(file_, "old content");
    auto truncated = create_regular_file(file_);
    ASSERT_TRUE(truncated) << truncated.error().message();
    ASSERT_EQ(::write(truncated->get(), "new", 3), 3);
    truncated->reset();
    EXPECT_EQ(fs::file_size(file_), 3u);

    const fs::path fresh = file_.parent_path() / "fresh.json";
    auto made = create_regular_file(fresh, 0600);
    ASSERT_TRUE(made);
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A pipe swapped with the file again and again while the file is opened: every open
// answers at once, with the file's own content or with the pipe as a wrong kind, and a
// pipe is never handed out.
TEST_F(RegularFile, AnEntrySwappedWhileOpenedIsCaught) {
    put(file_, "the file");
    const fs::path pipe = file_.parent_path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            ::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
        }
    });
    int files = 0;
    int refused = 0;
    auto [clean, in_time] = testsupport::run_freeing_pipes(temp_.path(), [&] {
        for (int i = 0; i < 3000; ++i) {
            auto opened = open_regular_file(file_);
            if (opened) {
                if (!S_ISREG(opened->stat.mode) || read_fd(opened->fd.get()) != "the file") {
                    return false;
                }
                ++files;
            } else if (opened.error().wrong_kind() || opened.error().code() == ESTALE) {
                ++refused;
            } else {
                return false;
            }
        }
        return true;
    });
    stop = true;
    swapper.join();
    EXPECT_TRUE(in_time) << "an open waited on the pipe";
    EXPECT_TRUE(clean);
    EXPECT_EQ(files + refused, 3000);
}

// The folder-handle layer looks at the kind the same way: a pipe below a folder handle
// is refused as a wrong kind without being opened, a folder still opens.
TEST_F(RegularFile, TheFolderHandleLayerSharesTheLook) {
    fs::create_directories(file_.parent_path());
    ASSERT_EQ(::mkfifo(file_.c_str(), 0644), 0);
    auto root = Dir::open(temp_.path());
    ASSERT_TRUE(root);
    testsupport::OpenWatch watch(file_);
    auto opened = root->open_file("versions/1.21.1/1.21.1.json", OpenMode::read);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().wrong_kind());
    EXPECT_EQ(opened.error().code(), EINVAL);
    EXPECT_EQ(opened.error().found_mode(), static_cast<unsigned>(S_IFIFO));
    EXPECT_FALSE(watch.opened());
    EXPECT_TRUE(root->open_file("versions", OpenMode::read));
}

// A name set aside keeps its extension last and shows in a listing, and the
// tag makes it unique in the quarantine.
TEST(AsideName, KeepsTheExtensionLastAndShowsInAListing) {
    const struct {
        const char* name;
        const char* aside;
    } cases[] = {
        {"1.21.1.json", "1.21.1-T.json"},
        {"instance.lock", "instance-T.lock"},
        {".zolvantia", "zolvantia-T"},
        {"..hidden.txt", "hidden-T.txt"},
        {"data", "data-T"},
        {"client.jar.part", "client.jar-T.part"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(aside_name(c.name, "T"), c.aside) << c.name;
    }
}

}  // namespace
}  // namespace zolvantia::platform
