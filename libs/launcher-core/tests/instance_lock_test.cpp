/*
 * Tests the per-instance lock: its empty file .zolvantia/instance.lock, refusal with kBusy while
 * someone holds it, and release by closing the file or by the holder's death. Other processes try
 * the lock through acquire_in_child, whose returned code tells the outcome. A program spawned
 * while the lock is held must not hold the lock file open, so the lock is free as soon as the
 * launcher lets go. A linked instance folder is refused before anything is created in the link's
 * target.
 */
#include "launcher-core/instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

// Process environment, passed unchanged to posix_spawn.
extern char** environ;

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBusy = "Эта сборка уже запущена или обновляется";
// Three distinct codes telling apart a granted lock, a refusal with exactly kBusy, and any other
// failure.
constexpr int kGranted = 10;
constexpr int kRefused = 11;
constexpr int kOther = 12;

int acquire_in_child(const fs::path& folder) {
    return testsupport::exit_code_in_child([&] {
        auto lock = acquire_instance_lock(folder);
        return lock ? kGranted : lock.error() == CoreError::invalid(kBusy) ? kRefused : kOther;
    });
}

class InstanceLockTest : public ::testing::Test {
  protected:
    fs::path folder() const { return temp_ / "instances" / "server"; }
    testsupport::TempDir temp_;
};

TEST_F(InstanceLockTest, CreatesTheLockFileAndRefusesASecondHolder) {
    auto first = acquire_instance_lock(folder());
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_TRUE(fs::is_regular_file(folder() / ".zolvantia" / "instance.lock"));
    // The lock file stays empty; the lock is held on the open file, not in its content.
    EXPECT_EQ(fs::file_size(folder() / ".zolvantia" / "instance.lock"), 0u);

    auto second = acquire_instance_lock(folder());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), CoreError::invalid(kBusy));
    EXPECT_EQ(acquire_in_child(folder()), kRefused);

    // Dropping the root handle keeps the lock; closing the lock file frees it.
    first->root = platform::Dir();
    EXPECT_EQ(acquire_in_child(folder()), kRefused);
    first->file.release();
    // Once the file is released, another process and this one can both take the lock again.
    EXPECT_EQ(acquire_in_child(folder()), kGranted);
    EXPECT_TRUE(acquire_instance_lock(folder()));
}

TEST_F(InstanceLockTest, FreeAfterTheHolderIsKilled) {
    testsupport::HoldingChild holder([&] { return acquire_instance_lock(folder()); });
    ASSERT_TRUE(holder.holding());

    EXPECT_EQ(acquire_instance_lock(folder()).error(), CoreError::invalid(kBusy));
    holder.kill();
    EXPECT_TRUE(acquire_instance_lock(folder()));
}

TEST_F(InstanceLockTest, ChildStartedWhileHeldDoesNotKeepTheLock) {
    auto lock = acquire_instance_lock(folder());
    ASSERT_TRUE(lock);

    // As a game started by the launcher would be: it outlives the lock holder.
    pid_t child = 0;
    // Writable arrays, because posix_spawn takes its arguments as char pointers.
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    fs::path fds = "/proc/" + std::to_string(child) + "/fd";
    // Polls up to 500 times 2 ms, about one second, until the child's executable is sleep, so the
    // exec has happened before its descriptors are read.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
        if (exe.filename() == "sleep") {
            break;
        }
        ::usleep(2000);
    }
    fs::path lock_path = folder() / ".zolvantia" / "instance.lock";
    std::error_code ec;
    // None of the child's open descriptors may point at the lock file; if the folder can't be
    // read, nothing is checked.
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        std::error_code link_ec;
        EXPECT_NE(fs::read_symlink(entry.path(), link_ec), lock_path);
    }

    // The launcher lets go while the child runs on.
    lock->file.release();
    lock->root = platform::Dir();
    // With the launcher's handles dropped, another process gets the lock although the spawned
    // child still runs.
    EXPECT_EQ(acquire_in_child(folder()), kGranted);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(InstanceLockTest, RefusesALinkedInstanceFolder) {
    fs::create_directories(temp_ / "real");
    fs::create_directories(temp_ / "instances");
    fs::create_symlink(temp_ / "real", folder());
    auto lock = acquire_instance_lock(folder());
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(),
              CoreError::invalid("Папка установки или её родитель не должны быть ссылкой"));
    EXPECT_FALSE(fs::exists(temp_ / "real" / ".zolvantia"));
}

}  // namespace
}  // namespace zolvantia::core
