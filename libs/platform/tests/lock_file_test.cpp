/*
 * Checks lock_file, which locks a file inside a Dir. A held lock refuses another taker, in the
 * same process or another, until it is released, its holder dies, or its scope ends; a child
 * started later does not get it, the file's content is never touched, and a path through a
 * symbolic link is refused. try_lock_in_child reports a forked child's outcome as an exit code,
 * holds_descriptor_of scans a process's descriptor links in /proc, and the fixture opens a Dir on
 * a fresh temporary folder before each test.
 */
#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

// posix_spawn below passes this process's environment to the child.
extern char** environ;

namespace zolvantia::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Exit codes of a child that tries the lock.
constexpr int kGranted = 10;
// Separate codes let a busy lock be told apart from any other failure in the child.
constexpr int kBusy = 11;
constexpr int kOtherError = 12;

// Tries the lock in a forked child and answers how that went.
int try_lock_in_child(const fs::path& folder) {
    // The lambda runs in a forked child and its return value becomes the child's exit code.
    return testsupport::exit_code_in_child([&] {
        auto dir = Dir::open(folder);
        if (!dir) {
            return kOtherError;
        }
        auto lock = lock_file(*dir, "instance.lock");
        return lock ? kGranted : lock.error().busy() ? kBusy : kOtherError;
    });
}

// Does process `pid` hold a descriptor of `file`?
bool holds_descriptor_of(pid_t pid, const fs::path& file) {
    std::error_code ec;
    // The error_code form makes a missing process folder end the loop and return false instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        // A link that cannot be read yields an empty path, which never matches.
        if (fs::read_symlink(entry.path(), link_ec) == file) {
            return true;
        }
    }
    return false;
}

class LockFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Dir::open(temp_.path());
        ASSERT_TRUE(opened);
        // A failed ASSERT in SetUp ends the test before its body runs.
        dir_ = std::move(*opened);
    }
    TempDir temp_;
    Dir dir_;
};

TEST_F(LockFileTest, SecondLockInTheSameProcessIsRefusedUntilReleased) {
    auto first = lock_file(dir_, "instance.lock");
    ASSERT_TRUE(first) << first.error().message();
    // Refusal here shows that the same process cannot take the lock twice.
    auto second = lock_file(dir_, "instance.lock");
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().busy()) << second.error().message();
    first->release();
    EXPECT_TRUE(lock_file(dir_, "instance.lock"));
}

TEST_F(LockFileTest, LockIsNeverTruncatedOrWritten) {
    ASSERT_TRUE(dir_.write_file("instance.lock", "keep"));
    {
        auto lock = lock_file(dir_, "instance.lock");
        ASSERT_TRUE(lock);
    }
    // Taking and dropping the lock left the file's bytes as they were.
    EXPECT_EQ(dir_.read_file("instance.lock", 1024).value(), "keep");
}

TEST_F(LockFileTest, AnotherProcessIsRefusedWhileHeld) {
    {
        auto lock = lock_file(dir_, "instance.lock");
        ASSERT_TRUE(lock);
        EXPECT_EQ(try_lock_in_child(temp_.path()), kBusy);
    }
    // The lock ended with its scope, so the child is now granted it.
    EXPECT_EQ(try_lock_in_child(temp_.path()), kGranted);
}

TEST_F(LockFileTest, FreedWhenTheHolderDies) {
    // The child takes the lock and keeps it until it is killed.
    testsupport::HoldingChild holder([&] {
        auto dir = Dir::open(temp_.path());
        return dir ? lock_file(*dir, "instance.lock") : std::unexpected(dir.error());
    });
    ASSERT_TRUE(holder.holding());

    auto refused = lock_file(dir_, "instance.lock");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().busy());

    // The lock goes with the process that held it.
    holder.kill();
    EXPECT_TRUE(lock_file(dir_, "instance.lock"));
}

TEST_F(LockFileTest, ChildStartedLaterDoesNotInheritTheLock) {
    auto lock = lock_file(dir_, "instance.lock");
    ASSERT_TRUE(lock);

    pid_t child = 0;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_path, seconds, nullptr};
    // No file actions are given, so only close-on-exec keeps the lock's descriptor out of the
    // child.
    ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
    // Wait until the child runs sleep (its exec has closed O_CLOEXEC descriptors).
    fs::path exe = "/proc/" + std::to_string(child) + "/exe";
    // Up to 500 tries 2 ms apart, about one second; sleep may be installed under /usr/bin or /bin.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink(exe, ec) == "/usr/bin/sleep" ||
            fs::read_symlink(exe, ec) == "/bin/sleep") {
            break;
        }
        ::usleep(2000);
    }
    // Checked only after the exec, when close-on-exec descriptors are gone.
    EXPECT_FALSE(holds_descriptor_of(child, temp_.path() / "instance.lock"));

    // With the holder gone the lock is free although the child still runs.
    lock->release();
    EXPECT_TRUE(lock_file(dir_, "instance.lock"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(LockFileTest, LockFileBehindALinkIsRefused) {
    fs::create_directories(temp_ / "elsewhere");
    fs::create_symlink(temp_ / "elsewhere", temp_ / "state");
    // The path crosses the link "state", which points to another folder.
    auto lock = lock_file(dir_, "state/instance.lock");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind(), ErrorKind::link);
    // Nothing was created at the link's target.
    EXPECT_FALSE(fs::exists(temp_ / "elsewhere" / "instance.lock"));
}

}  // namespace
}  // namespace zolvantia::platform
