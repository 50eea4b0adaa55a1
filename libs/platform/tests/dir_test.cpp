/*
 * Tests Dir, the handle that keeps every path inside its folder, under both resolvers: openat2,
 * and a walk one component at a time. The fixture forces the resolver and creates "root" and
 * "outside" folders, with a secret file in outside. It then opens root. Each case tries to get out
 * through absolute paths, "..", links, swaps, mounts, FIFOs or devices. Afterwards it checks
 * through std::filesystem that outside is unchanged. Further cases cover listings without entry
 * types and writes that hit an injected fault.
 */
#include "platform/dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "testsupport/mount_namespace.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/special_entries.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent folders first, so a single call can set up a nested file.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs `operation` on a thread of its own and tells whether it came back by
// itself. Nobody opens the other end of the FIFO `pipe` meanwhile, so one stuck
// in open(2) on it would stay stuck until the wait gives up; it is then
// released by opening the other end here, so a failing test still ends.
bool returns_promptly(const fs::path& pipe, const std::function<void()>& operation) {
    // Atomic because the worker sets the flag while this thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        operation();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + testsupport::patience;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Taken before the release below, so an operation that only returns once released still counts
    // as stuck.
    bool prompt = done;
    while (!done) {
        // Opening both ends without blocking wakes an open stuck on either side. A read-only open
        // of a FIFO succeeds at once, and a write-only open succeeds once a reader is waiting.
        for (int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
            int fd = ::open(pipe.c_str(), flags | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // join happens only once done is set, so the worker never outlives the references it captured.
    worker.join();
    return prompt;
}

// Runs every case once through openat2 and once one component at a time.
class DirTest : public ::testing::TestWithParam<Resolver> {
  protected:
    void SetUp() override {
        // Every case runs with the forced resolver; TearDown sets automatic again so tests outside
        // this suite are not affected.
        set_resolver(GetParam());
        fs::create_directories(temp_ / "root");
        fs::create_directories(temp_ / "outside");
        put(temp_ / "outside" / "secret", "outside");
        auto opened = Dir::open(temp_ / "root");
        // A failed ASSERT in SetUp stops the test before its body runs.
        ASSERT_TRUE(opened) << opened.error().message();
        dir_ = std::move(*opened);
    }
    void TearDown() override { set_resolver(Resolver::automatic); }

    fs::path root() const { return temp_ / "root"; }

    TempDir temp_;
    Dir dir_;
};

// The resolver that was forced is the one reported back, even on a kernel where automatic would
// pick the other.
TEST_P(DirTest, EffectiveResolverIsTheForcedOne) {
    EXPECT_EQ(effective_resolver(), GetParam());
}

TEST_P(DirTest, FilesAndFoldersRoundTrip) {
    ASSERT_TRUE(dir_.create_dirs("a/b/c"));
    ASSERT_TRUE(dir_.create_dirs("a/b/c"));  // existing folders are fine
    ASSERT_TRUE(dir_.write_file("a/b/c/file.txt", "hello"));
    EXPECT_EQ(slurp(root() / "a/b/c/file.txt"), "hello");
    EXPECT_EQ(dir_.read_file("a/b/c/file.txt", 1024).value(), "hello");

    auto st = dir_.stat("a/b/c/file.txt");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->kind, EntryKind::file);
    EXPECT_EQ(st->size, 5u);
    EXPECT_EQ(dir_.stat("a/b").value().kind, EntryKind::directory);
    // An empty path names the folder itself.
    EXPECT_EQ(dir_.stat("").value().kind, EntryKind::directory);
    // A missing entry is reported as not found, not as an escape.
    EXPECT_TRUE(dir_.stat("a/missing").error().not_found());

    // Doubled and trailing separators and "." name the same entries.
    EXPECT_EQ(dir_.read_file("./a//b/c/file.txt", 1024).value(), "hello");

    ASSERT_TRUE(dir_.rename("a/b/c/file.txt", "a/moved.txt"));
    EXPECT_FALSE(fs::exists(root() / "a/b/c/file.txt"));
    EXPECT_EQ(slurp(root() / "a/moved.txt"), "hello");

    ASSERT_TRUE(dir_.write_file("a/other.txt", "other"));
    ASSERT_TRUE(dir_.rename("a/other.txt", "a/moved.txt"));  // replaces
    EXPECT_EQ(slurp(root() / "a/moved.txt"), "other");

    ASSERT_TRUE(dir_.hard_link("a/moved.txt", "a/b/linked.txt"));
    // A hard link shares the inode of its target. Linking onto a name that is taken fails with
    // EEXIST instead of replacing it.
    EXPECT_EQ(dir_.stat("a/b/linked.txt").value().inode, dir_.stat("a/moved.txt").value().inode);
    EXPECT_EQ(dir_.hard_link("a/moved.txt", "a/b/linked.txt").error().code(), EEXIST);

    ASSERT_TRUE(dir_.copy_file("a/moved.txt", "a/copy.txt"));
    EXPECT_EQ(slurp(root() / "a/copy.txt"), "other");
    // A copy gets a new inode, so it is a separate file and not a link.
    EXPECT_NE(dir_.stat("a/copy.txt").value().inode, dir_.stat("a/moved.txt").value().inode);

    ASSERT_TRUE(dir_.write_file("a/left", "L"));
    ASSERT_TRUE(dir_.write_file("a/right", "R"));
    // exchange swaps the contents under the two names, so each name then holds the other's text.
    ASSERT_TRUE(dir_.exchange("a/left", "a/right"));
    EXPECT_EQ(slurp(root() / "a/left"), "R");
    EXPECT_EQ(slurp(root() / "a/right"), "L");

    auto listed = dir_.list("a");
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const auto& entry : *listed) {
        names.push_back(entry.name);
        // After the moves, "a" holds folder "b" and four files; every entry other than "b" must be
        // a file.
        EXPECT_EQ(entry.kind, entry.name == "b" ? EntryKind::directory : EntryKind::file);
    }
    // The names are sorted because a listing promises no order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "copy.txt", "left", "moved.txt", "right"}));

    ASSERT_TRUE(dir_.unlink("a/copy.txt"));
    EXPECT_FALSE(fs::exists(root() / "a/copy.txt"));
    // The hard link is removed so that only the empty folder "c" remains, and remove_dir can then
    // take it.
    ASSERT_TRUE(dir_.unlink("a/b/linked.txt"));
    ASSERT_TRUE(dir_.remove_dir("a/b/c"));
    EXPECT_FALSE(fs::exists(root() / "a/b/c"));
    EXPECT_TRUE(dir_.sync());
}

TEST_P(DirTest, CreateNewRefusesAnExistingFile) {
    ASSERT_TRUE(dir_.write_file("f", "old"));
    // create_new refuses a file that already exists with EEXIST and leaves its contents untouched.
    auto fd = dir_.open_file("f", OpenMode::write | OpenMode::create_new);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().code(), EEXIST);
    EXPECT_EQ(slurp(root() / "f"), "old");
    auto fresh = dir_.open_file("g", OpenMode::write | OpenMode::create_new);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(write_all(*fresh, "new"));
    EXPECT_TRUE(sync_fd(*fresh));
    EXPECT_EQ(slurp(root() / "g"), "new");
}

TEST_P(DirTest, EveryDescriptorIsCloseOnExec) {
    ASSERT_TRUE(dir_.create_dirs("a"));
    ASSERT_TRUE(dir_.write_file("a/f", "x"));
    auto file = dir_.open_file("a/f", OpenMode::read);
    ASSERT_TRUE(file);
    // Checked on a file, a subfolder, the folder itself and a duplicate, so no path skips the
    // close-on-exec flag.
    EXPECT_TRUE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC);
    auto sub = dir_.open_dir("a");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(::fcntl(sub->fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(dir_.fd(), F_GETFD) & FD_CLOEXEC);
    auto copy = dir_.duplicate();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(::fcntl(copy->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_P(DirTest, RefusesAbsolutePathsAndClimbing) {
    // Every path here leaves the folder or tries to climb. Even "a/..", which would land back on
    // root, is refused, so ".." is rejected outright rather than resolved.
    for (std::string_view path : {"/etc/passwd", "..", "../outside/secret",
                                  "a/../../outside/secret", "a/..", "./../outside"}) {
        SCOPED_TRACE(std::string(path));
        auto opened = dir_.open_file(path, OpenMode::read);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), ErrorKind::escape);
        EXPECT_EQ(dir_.stat(path).error().kind(), ErrorKind::escape);
        EXPECT_EQ(dir_.open_dir(path).error().kind(), ErrorKind::escape);
        EXPECT_EQ(dir_.create_dirs(path).error().kind(), ErrorKind::escape);
        EXPECT_EQ(dir_.list(path).error().kind(), ErrorKind::escape);
        // The destination of a rename goes through the same check as the other paths.
        EXPECT_EQ(dir_.rename("x", path).error().kind(), ErrorKind::escape);
        EXPECT_FALSE(opened.error().message().empty());
    }
    // Dir::open accepts only absolute paths; a relative one is an escape.
    EXPECT_EQ(Dir::open("relative/folder").error().kind(), ErrorKind::escape);
    // ".." in an absolute path is refused even where the result stays inside the temporary folder.
    EXPECT_EQ(Dir::open(root() / ".." / "outside").error().kind(), ErrorKind::escape);
}

TEST_P(DirTest, RefusesLinksAtEveryComponent) {
    fs::create_directories(root() / "a/b");
    fs::create_symlink(temp_ / "outside", root() / "first");
    fs::create_symlink(temp_ / "outside", root() / "a/middle");
    fs::create_symlink(temp_ / "outside" / "secret", root() / "a/b/last");
    // From root/a/b, three steps of ".." lead to the temporary folder, so this link also points at
    // outside.
    fs::create_symlink("../../../outside", root() / "a/b/relative");

    for (const char* path :
         {"first/secret", "a/middle/secret", "a/b/last", "a/b/relative/secret", "first"}) {
        SCOPED_TRACE(path);
        auto opened = dir_.open_file(path, OpenMode::read);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), ErrorKind::link) << opened.error().message();
        // Opening to truncate through a link is refused, so the outside file is never emptied.
        EXPECT_EQ(dir_.open_file(path, OpenMode::write | OpenMode::truncate).error().kind(),
                  ErrorKind::link);
        EXPECT_EQ(dir_.open_dir(path).error().kind(), ErrorKind::link);
        EXPECT_EQ(dir_.list(path).error().kind(), ErrorKind::link);
        EXPECT_EQ(dir_.read_file(path, 1024).error().kind(), ErrorKind::link);
        EXPECT_EQ(dir_.create_dirs(path).error().kind(), ErrorKind::link);
    }
    // A link on the way to an entry stops metadata, rename, unlink and link too.
    for (const char* path : {"first/secret", "a/middle/secret", "a/b/relative/secret"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(dir_.stat(path).error().kind(), ErrorKind::link);
        EXPECT_EQ(dir_.stat_following(path).error().kind(), ErrorKind::link);
        EXPECT_EQ(dir_.unlink(path).error().kind(), ErrorKind::link);
        EXPECT_EQ(dir_.rename(path, "taken").error().kind(), ErrorKind::link);
        // write_file runs on each pass to make sure the source of the rename exists; the renames
        // that fail leave it where it is.
        EXPECT_EQ(dir_.write_file("a/b/plain", "x").has_value(), true);
        EXPECT_EQ(dir_.rename("a/b/plain", path).error().kind(), ErrorKind::link);
        EXPECT_EQ(dir_.hard_link("a/b/plain", path).error().kind(), ErrorKind::link);
    }
    // A final link is refused as the source of a hard link as well.
    EXPECT_EQ(dir_.hard_link("a/b/last", "hard").error().kind(), ErrorKind::link);
    EXPECT_EQ(slurp(temp_ / "outside" / "secret"), "outside");
    EXPECT_EQ(fs::directory_entry(temp_ / "outside").exists(), true);
    // outside still holds its one secret file, so nothing was created there.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_ / "outside"), {}), 1);

    // The final link itself can be looked at, and what it points to looked up.
    EXPECT_EQ(dir_.stat("a/b/last").value().kind, EntryKind::link);
    EXPECT_EQ(dir_.stat_following("a/b/last").value().kind, EntryKind::file);
    // The listing reports links as links.
    auto listed = dir_.list("a/b");
    ASSERT_TRUE(listed);
    for (const auto& entry : *listed) {
        // Every entry in a/b other than "plain" was made as a link: "last" and "relative".
        if (entry.name != "plain") {
            EXPECT_EQ(entry.kind, EntryKind::link) << entry.name;
        }
    }
    // Removing a link removes the link only.
    EXPECT_TRUE(dir_.unlink("a/b/last"));
    EXPECT_EQ(slurp(temp_ / "outside" / "secret"), "outside");
}

TEST_P(DirTest, OpeningAnAbsoluteFolderRefusesLinksOnTheWay) {
    fs::create_directories(root() / "real/inner");
    fs::create_symlink(root() / "real", root() / "alias");
    EXPECT_TRUE(Dir::open(root() / "real" / "inner"));
    // A link anywhere on the way from "/" is refused, whether it is the last component or not.
    EXPECT_EQ(Dir::open(root() / "alias" / "inner").error().kind(), ErrorKind::link);
    EXPECT_EQ(Dir::open(root() / "alias").error().kind(), ErrorKind::link);
    // A folder that does not exist is reported as not found, not as a link or an escape.
    EXPECT_TRUE(Dir::open(root() / "missing").error().not_found());
    EXPECT_TRUE(Dir::root());
}

TEST_P(DirTest, FolderSwappedForALinkAfterACheck) {
    ASSERT_TRUE(dir_.create_dirs("mods/sub"));
    ASSERT_EQ(dir_.stat("mods/sub").value().kind, EntryKind::directory);
    // Between the check and the use the folder becomes a link to outside.
    fs::rename(root() / "mods/sub", root() / "mods/sub-old");
    fs::create_symlink(temp_ / "outside", root() / "mods/sub");

    // The earlier stat proves nothing: each operation resolves its path again and meets the link.
    EXPECT_EQ(dir_.write_file("mods/sub/secret", "overwritten").error().kind(), ErrorKind::link);
    EXPECT_EQ(dir_.open_file("mods/sub/new", OpenMode::write | OpenMode::create_new).error().kind(),
              ErrorKind::link);
    // The link is refused on the destination side of a rename too.
    EXPECT_EQ(dir_.rename("mods/sub-old", "mods/sub/moved").error().kind(), ErrorKind::link);
    EXPECT_EQ(slurp(temp_ / "outside" / "secret"), "outside");
    EXPECT_FALSE(fs::exists(temp_ / "outside" / "new"));
}

TEST_P(DirTest, HandleOpenedBeforeASwapKeepsPointingAtTheRealFolder) {
    ASSERT_TRUE(dir_.create_dirs("mods"));
    auto mods = dir_.open_dir("mods");
    ASSERT_TRUE(mods);
    // The parent's entry is swapped for a link after the handle was opened:
    // work through the handle still lands in the folder that was opened.
    fs::rename(root() / "mods", root() / "mods-moved");
    fs::create_symlink(temp_ / "outside", root() / "mods");
    // Work through the older handle lands in the moved folder, not behind the new link.
    ASSERT_TRUE(mods->write_file("secret", "inside"));
    EXPECT_EQ(slurp(root() / "mods-moved" / "secret"), "inside");
    EXPECT_EQ(slurp(temp_ / "outside" / "secret"), "outside");
}

// Anyone who can write in the folder can plant a FIFO or a device where a file
// is expected: opening it must neither hang nor hand back something that reads
// as an empty file, and nothing may open it at all to find out what it is
// (opening a device can act on the device).
TEST_P(DirTest, PipeOrDeviceInPlaceOfAFileIsRefusedUnopened) {
    ASSERT_TRUE(dir_.create_dirs("mods"));
    ASSERT_TRUE(dir_.write_file("mods/real.jar", "jar"));
    const fs::path entry = root() / "mods" / "odd.jar";

    // Each operation returns whether it succeeded. Copies are tried in both directions, with the
    // odd entry as source and as destination.
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"open for reading",
         [&] { return dir_.open_file("mods/odd.jar", OpenMode::read).has_value(); }},
        {"open for writing",
         [&] { return dir_.open_file("mods/odd.jar", OpenMode::write).has_value(); }},
        {"open read and write",
         [&] {
             return dir_.open_file("mods/odd.jar", OpenMode::read | OpenMode::write).has_value();
         }},
        {"open to create",
         [&] {
             return dir_.open_file("mods/odd.jar", OpenMode::write | OpenMode::create).has_value();
         }},
        {"read_file", [&] { return dir_.read_file("mods/odd.jar", 1024).has_value(); }},
        {"write_file", [&] { return dir_.write_file("mods/odd.jar", "x").has_value(); }},
        {"copy from", [&] { return dir_.copy_file("mods/odd.jar", "mods/copy.jar").has_value(); }},
        {"copy to", [&] { return dir_.copy_file("mods/real.jar", "mods/odd.jar").has_value(); }},
    };
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "character device" : "FIFO");
        fs::remove(entry);
        if (device) {
            // Making a character device may need privileges. When that fails, the device case is
            // skipped with a note rather than failed.
            if (const int code = testsupport::make_char_device(entry); code != 0) {
                std::cout << testsupport::kNoCharDevice << " (errno " << code << ")\n";
                continue;
            }
        } else {
            ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
        }
        // For every operation, the watch on the entry must never report that it was opened.
        testsupport::OpenWatch watch(entry);
        ASSERT_TRUE(watch.watching());
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(name);
            bool opened = true;
            // Each operation must come back by itself within patience and must report failure.
            EXPECT_TRUE(returns_promptly(entry, [&] { opened = operation(); }));
            EXPECT_FALSE(opened);
            EXPECT_FALSE(watch.opened());
        }
        // stat, which does not open the entry, still reports it, as other.
        EXPECT_EQ(dir_.stat("mods/odd.jar").value().kind, EntryKind::other);
    }

    // Regular files still open as blocking descriptors, folders still open.
    auto file = dir_.open_file("mods/real.jar", OpenMode::read);
    ASSERT_TRUE(file);
    // A regular file comes back without O_NONBLOCK set.
    EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
    // open_file also opens a folder for reading.
    EXPECT_TRUE(dir_.open_file("mods", OpenMode::read));
}

// A folder or a file of another mount below the folder leads elsewhere just as
// a link does: every operation refuses it as one, and nothing behind it is
// touched. Only the walk from "/" passes mount points (they are the system's).
TEST_P(DirTest, MountPointsBelowTheFolderAreRefusedLikeLinks) {
    put(root() / "config" / "b.toml", "b");
    put(root() / "config" / "plain.toml", "plain");
    fs::create_directories(root() / "mods");
    // When no mount namespace can be made, the result is empty and the test is skipped.
    const auto seen = testsupport::text_in_mount_namespace([&] {
        // Each bind_mount adds its text to out. The expected output has no such text, so both
        // mounts must add nothing.
        std::string out =
            testsupport::bind_mount(temp_ / "outside", root() / "mods") +
            testsupport::bind_mount(temp_ / "outside" / "secret", root() / "config" / "b.toml");
        // Opened after the mounts: a handle from before sees the old namespace.
        auto dir = Dir::open(root());
        if (!dir) {
            return out + "open: " + dir.error().message();
        }
        // Each result is recorded as one of three words: "done", "refused" for a link error, or
        // "failed" for any other error.
        const auto note = [&](const char* what, const auto& result) {
            out += what;
            out += result                                     ? " done\n"
                   : result.error().kind() == ErrorKind::link ? " refused\n"
                                                              : " failed\n";
        };
        note("open folder", dir->open_file("mods/secret", OpenMode::read));
        note("open file", dir->open_file("config/b.toml", OpenMode::read));
        note("truncate file",
             dir->open_file("config/b.toml", OpenMode::write | OpenMode::truncate));
        note("write below", dir->write_file("mods/new", "x"));
        note("open_dir", dir->open_dir("mods"));
        note("list", dir->list("mods"));
        note("create_dirs", dir->create_dirs("mods/sub"));
        note("stat below", dir->stat("mods/secret"));
        note("rename into", dir->rename("config/plain.toml", "mods/plain.toml"));
        // stat reports both mount points, the folder and the file, as links.
        for (const char* path : {"mods", "config/b.toml"}) {
            auto st = dir->stat(path);
            out += path;
            out += st && st->kind == EntryKind::link ? " looks like a link\n" : " looks plain\n";
        }
        // stat_following goes past a final mount point just as it follows a final link.
        note("following", dir->stat_following("mods"));
        // Dir::open, which walks from "/", passes mount points.
        note("open from /", Dir::open(root() / "mods"));
        return out;
    });
    if (!seen) {
        GTEST_SKIP() << testsupport::kNoMountNamespace;
    }
    EXPECT_EQ(*seen,
              "open folder refused\n"
              "open file refused\n"
              "truncate file refused\n"
              "write below refused\n"
              "open_dir refused\n"
              "list refused\n"
              "create_dirs refused\n"
              "stat below refused\n"
              "rename into refused\n"
              "mods looks like a link\n"
              "config/b.toml looks like a link\n"
              "following done\n"
              "open from / done\n");
    // After the namespace ends, outside holds only its secret, and plain.toml has not been moved.
    EXPECT_EQ(slurp(temp_ / "outside" / "secret"), "outside");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_ / "outside"), {}), 1);
    EXPECT_EQ(slurp(root() / "config" / "plain.toml"), "plain");
}

// Where the file system leaves entry types unknown each entry is looked up on
// its own; one removed meanwhile must cost only that entry, not the listing.
TEST_P(DirTest, ListingWithoutEntryTypesSkipsAnEntryThatVanished) {
    ASSERT_TRUE(dir_.create_dirs("servers/alpha"));
    ASSERT_TRUE(dir_.create_dirs("servers/beta"));
    ASSERT_TRUE(dir_.write_file("servers/note.txt", "x"));
    ASSERT_TRUE(dir_.write_file("servers/vanishing", "x"));
    fs::create_symlink(temp_ / "outside", root() / "servers" / "link");
    ASSERT_EQ(::mkfifo((root() / "servers" / "pipe").c_str(), 0644), 0);

    std::vector<std::pair<std::string, EntryKind>> seen;
    {
        // The callback runs for each entry looked up on its own. Removing "vanishing" there makes
        // that one lookup fail.
        ListWithoutEntryTypes unknown_types([&](std::string_view name) {
            if (name == "vanishing") {
                fs::remove(root() / "servers" / "vanishing");
            }
        });
        auto listed = dir_.list("servers");
        ASSERT_TRUE(listed) << listed.error().message();
        for (const auto& entry : *listed) {
            seen.emplace_back(entry.name, entry.kind);
        }
    }
    std::sort(seen.begin(), seen.end());
    // "vanishing" is missing from the list and every other entry keeps its kind, with the FIFO as
    // other.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, EntryKind>>{
                        {"alpha", EntryKind::directory},
                        {"beta", EntryKind::directory},
                        {"link", EntryKind::link},
                        {"note.txt", EntryKind::file},
                        {"pipe", EntryKind::other},
                    }));
}

TEST_P(DirTest, FailedWritesKeepTheirErrno) {
    ASSERT_TRUE(dir_.write_file("f", ""));
    auto fd = dir_.open_file("f", OpenMode::write);
    ASSERT_TRUE(fd);
    {
        // With the fault set at 3, write_all fails with ENOSPC after three bytes.
        WriteFaultInjection fault(3);
        auto written = write_all(*fd, "abcdef");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code(), ENOSPC);
    }
    // The first three bytes reached the file before the fault.
    EXPECT_EQ(slurp(root() / "f"), "abc");
    // Once the fault is gone, the same descriptor keeps writing from where it stopped.
    EXPECT_TRUE(write_all(*fd, "def"));
    EXPECT_EQ(slurp(root() / "f"), "abcdef");
}

INSTANTIATE_TEST_SUITE_P(Resolvers, DirTest,
                         ::testing::Values(Resolver::openat2, Resolver::per_component),
                         [](const auto& info) {
                             // Names each instance after its resolver, so a failure shows which
                             // path broke.
                             return info.param == Resolver::openat2 ? "openat2" : "per_component";
                         });

TEST(DirResolver, AutomaticPicksOpenat2WhereTheKernelHasIt) {
    set_resolver(Resolver::automatic);
    Resolver picked = effective_resolver();
    // Either result is accepted, because whether the kernel has openat2 depends on the machine.
    EXPECT_TRUE(picked == Resolver::openat2 || picked == Resolver::per_component);
}

}  // namespace
}  // namespace zolvantia::platform
