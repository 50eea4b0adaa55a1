/*
 * Tests the update installation steps on a Linux x86-64 build: recognising an update helper by the
 * path it runs from, vetting launcher file names and executable images, the per-installation lock
 * under .launcher-updates, starting and watching a launcher process, and restoring the previous
 * launcher from a backup. The lock and process tests use child processes started by
 * test::start_child in named modes. A child in lock mode shows that it holds the lock by creating
 * a child-locked file in the folder. Refusals are checked by their exact display text through
 * failure(), which yields an empty string on success.
 */
#include "launcher-core/updater/installation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child_modes.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/target_platform.hpp"
#include "platform/executable.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;

// A canonical dashed UUID used as the transaction folder name; the locate cases also build braced,
// urn:uuid: and one-character-short variants from it.
constexpr std::string_view kId = "3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b";
// Refusal text expected whenever the installation lock is already held, whether by this process or
// by another one.
constexpr std::string_view kAlreadyOpen = "Лаунчер уже открыт. Переключись в его окно";

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete once write_text returns. Parent folders are created first because tests write into
    // .launcher-updates before anything else has made it.
    std::ofstream(file, std::ios::binary) << text;
}

// Collapses a Result to its display text, or to an empty string on success, so a single EXPECT_EQ
// checks both acceptance and the exact refusal.
std::string failure(const auto& result) {
    return result ? std::string() : result.error().display();
}

TEST(LocateUpdateHelper, RecognisesOnlyAHelperInItsTransactionFolder) {
    const std::string id(kId);
    struct Case {
        std::string path;
        std::string_view error;  // empty: found
        std::string folder;
    } cases[] = {
        {"/opt/z/.launcher-updates/" + id + "/helper.exe", "", "/opt/z"},
        {"/opt/z/.launcher-updates/{" + id + "}/helper.exe", "", "/opt/z"},
        {"/opt/z/.launcher-updates/urn:uuid:" + id + "/helper.exe", "", "/opt/z"},
        {"/opt/z/.launcher-updates/3F2C1B6E0D4A4F7E9B1A2C3D4E5F6A7B/helper.exe", "", "/opt/z"},
        {"/.launcher-updates/" + id + "/helper.exe", "", "/"},
        {"/opt/z/.launcher-updates/" + id + "/Helper.exe", "Обновление запущено вне своей папки",
         ""},
        {"/opt/z/.launcher-updates/not-a-uuid/helper.exe", "Обновление запущено вне своей папки",
         ""},
        {"/opt/z/.launcher-updates/" + id.substr(1) + "/helper.exe",
         "Обновление запущено вне своей папки", ""},
        {"/opt/z/launcher-updates/" + id + "/helper.exe", "Обновление запущено вне своей папки",
         ""},
        {"/opt/z/.Launcher-updates/" + id + "/helper.exe", "Обновление запущено вне своей папки",
         ""},
        {"/opt/z/.launcher-updates/\xff/helper.exe", "Неверный helper", ""},
        {"/helper.exe", "Неверный helper", ""},
        {"helper.exe", "Неверный helper", ""},
        {".launcher-updates/" + id + "/helper.exe", "Нет папки установки", ""},
    };
    // Right-shaped paths with a wrong folder or file name share one refusal. Paths too short to
    // hold a transaction folder, or holding the byte 0xFF, which is never valid UTF-8, share
    // another. A relative path gets a third, since no installation folder can be derived from it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto found = locate_update_helper(c.path);
        EXPECT_EQ(failure(found), c.error);
        if (found) {
            EXPECT_EQ(found->launcher_folder, fs::path(c.folder));
            EXPECT_EQ(found->transaction_id, fs::path(c.path).parent_path().filename().string());
        }
    }
}

// Accepted names come back unchanged. COM0 and LPT0 pass while COM9, Lpt1.EXE, con.exe,
// aux.setup.exe and nul fail, so letter case does not matter and the reserved-name check looks at
// the part before the first dot.
TEST(CheckExeFileName, PlainNamesOnly) {
    const char* passing[] = {
        "launcher.exe",
        "COM0.exe",
        "LPT0.exe",
        "zolvantia-launcher",
        "ZOLVANTIA Лаунчер",
        // This system names executables without a suffix, so these two are
        // plain names here.
        "launcher.com",
        "launcher.exe.",
    };
    for (const char* name : passing) {
        SCOPED_TRACE(name);
        auto checked = check_exe_file_name(name);
        ASSERT_TRUE(checked);
        EXPECT_EQ(*checked, name);
    }
    // Refused here are a 241-byte name, control characters including DEL and the two-byte C1
    // character U+0085, and path separators. Also refused are the characters : | " ? * < >, bytes
    // that are not UTF-8, and the empty, . and .. names.
    const std::string failing[] = {
        "con.exe", "Lpt1.EXE",  "aux.setup.exe",
        "nul",     "COM9",      std::string(241, 'a'),
        "a:b.exe", "a\tb.exe",  "a/b",
        "a\\b",    "a|b",       "\"a\"",
        "a?",      "a*",        "a<b>",
        "\x7f",    "a\xc2\x85", "\xff.exe",
        "",        ".",         "..",
    };
    for (const auto& name : failing) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure(check_exe_file_name(name)), "Неверное имя исполняемого файла лаунчера");
    }
    // 240 bytes is the longest name accepted; the 241-byte name above is refused.
    EXPECT_TRUE(check_exe_file_name(std::string(240, 'a')));
}

// Reads this test binary itself, which on this build is an x86-64 little-endian ELF64 executable.
// Only the 64-byte ELF64 header is needed, so the header alone passes and 63 bytes do not.
TEST(NativeLauncherImage, AcceptsOnlyX8664Elf64LittleEndian) {
    auto self = platform::executable_path();
    ASSERT_TRUE(self);
    std::string image = read_text(*self);
    EXPECT_TRUE(is_native_launcher_image(image));
    std::string header = image.substr(0, 64);
    EXPECT_TRUE(is_native_launcher_image(header));
    EXPECT_FALSE(is_native_launcher_image(header.substr(0, 63)));

    // Changes one header byte of a copy. Offset 0 starts the ELF magic, 4 is the class, 5 is the
    // data encoding and 18 is the low byte of e_machine.
    auto changed = [&](std::size_t offset, char value) {
        std::string copy = header;
        copy[offset] = value;
        return is_native_launcher_image(copy);
    };
    EXPECT_FALSE(changed(0, 'M'));   // not ELF
    EXPECT_FALSE(changed(4, 1));     // 32-bit
    EXPECT_FALSE(changed(5, 2));     // big-endian
    EXPECT_FALSE(changed(18, 183));  // aarch64
    EXPECT_FALSE(changed(18, 3));    // i386
    // A zero-filled image starting with MZ, 4096 bytes long, so its length cannot be the reason it
    // is refused.
    std::string pe(4096, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    EXPECT_FALSE(is_native_launcher_image(pe));
}

class InstallationLock : public ::testing::Test {
  protected:
    // The lock file lives inside .launcher-updates, so acquiring the lock also has to create that
    // folder.
    fs::path lock_file() const { return folder / ".launcher-updates/installation.lock"; }
    testsupport::TempDir folder;
};

// The lock is held through the file, not its bytes. The first block releases the lock when its
// handle leaves scope, and text written afterwards survives a second acquisition untouched.
TEST_F(InstallationLock, CreatesItsFileAndNeverTouchesTheContent) {
    {
        auto lock = acquire_installation_lock(folder.path());
        ASSERT_TRUE(lock) << lock.error().debug();
        EXPECT_TRUE(fs::is_regular_file(lock_file()));
        EXPECT_EQ(fs::file_size(lock_file()), 0u);
    }
    write_text(lock_file(), "left by someone");
    auto lock = acquire_installation_lock(folder.path());
    ASSERT_TRUE(lock);
    EXPECT_EQ(read_text(lock_file()), "left by someone");
}

// A second acquisition in the same process is refused while the first handle lives. release()
// frees the lock without destroying the handle.
TEST_F(InstallationLock, OneHolderAtATimeInOneProcess) {
    auto first = acquire_installation_lock(folder.path());
    ASSERT_TRUE(first);
    EXPECT_EQ(failure(acquire_installation_lock(folder.path())), kAlreadyOpen);
    first->release();
    EXPECT_TRUE(acquire_installation_lock(folder.path()));
}

// The lock frees once the child process ends, with no release call made by anyone.
TEST_F(InstallationLock, HeldByAnotherProcessUntilItEnds) {
    std::optional<test::ChildGuard> child;
    child.emplace(test::start_child("lock:" + folder.path().string()));
    ASSERT_TRUE(test::wait_for_file(folder / "child-locked"));
    EXPECT_EQ(failure(acquire_installation_lock(folder.path())), kAlreadyOpen);
    child.reset();  // killed and collected
    EXPECT_TRUE(acquire_installation_lock(folder.path()));
}

TEST_F(InstallationLock, NotInheritedByAStartedLauncher) {
    auto lock = acquire_installation_lock(folder.path());
    ASSERT_TRUE(lock);
    test::ChildGuard sleeper(test::start_child("sleep"));
    const pid_t pid = sleeper.process().pid();

    // The child has only the null device as its three standard streams and
    // no descriptor of the lock file; it leads a session of its own.
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    // /proc/<pid>/fd lists one symlink per open descriptor. read_symlink takes an error_code so
    // that a descriptor closing meanwhile yields an empty target instead of throwing.
    for (const auto& entry : fs::directory_iterator(fds)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        const std::string fd = entry.path().filename().string();
        if (fd == "0" || fd == "1" || fd == "2") {
            EXPECT_EQ(target, "/dev/null") << fd;
        }
        EXPECT_NE(target.filename(), "installation.lock") << "descriptor " << fd;
    }
    // getsid returning the child's own pid means the child is a session leader.
    EXPECT_EQ(::getsid(pid), pid);

    // With our handle closed, the lock is free although the child still runs.
    lock->release();
    // A new child can take the lock while the sleeper still runs, so the sleeper holds no
    // descriptor that keeps the lock.
    test::ChildGuard locker(test::start_child("lock:" + folder.path().string()));
    EXPECT_TRUE(test::wait_for_file(folder / "child-locked"));
    EXPECT_FALSE(*sleeper.process().has_ended());
}

// A .launcher-updates that is a directory symlink is refused, and no lock file appears where the
// link points.
TEST_F(InstallationLock, LinkedUpdateFolderIsRefused) {
    fs::create_directories(folder / "elsewhere");
    fs::create_directory_symlink(folder / "elsewhere", folder / ".launcher-updates");
    EXPECT_EQ(failure(acquire_installation_lock(folder.path())),
              "Ссылка в управляемой папке: установка остановлена");
    EXPECT_FALSE(fs::exists(folder / "elsewhere/installation.lock"));
}

// The script's exit status 7 comes back from wait(). A child killed through terminate() reports
// 128 plus the signal number, 137 for SIGKILL. A missing file and a file written without execute
// permission are both Io errors.
TEST(StartLauncher, StartsWatchesAndReportsTheExit) {
    testsupport::TempDir folder;
    const fs::path script = folder / "launcher";
    write_text(script, "#!/bin/sh\nexit 7\n");
    fs::permissions(script, fs::perms::owner_all);
    auto started = start_launcher(script);
    ASSERT_TRUE(started) << started.error().debug();
    auto code = started->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);

    test::ChildGuard sleeper(test::start_child("sleep"));
    EXPECT_FALSE(*sleeper.process().has_ended());
    ASSERT_TRUE(sleeper.process().terminate());
    EXPECT_EQ(*sleeper.process().wait(), 128 + SIGKILL);

    auto missing = start_launcher(folder / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
    write_text(folder / "not-executable", "#!/bin/sh\n");
    auto refused = start_launcher(folder / "not-executable");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Io);
}

class RestoreBackup : public ::testing::Test {
  protected:
    // job.old_sha256 is the digest of the fixture's backup, so restore_backup accepts the backup
    // only when its bytes match. pending.json is created so each test can see whether a restore
    // removed it.
    void SetUp() override {
        auto opened = open_instance_root(folder.path());
        ASSERT_TRUE(opened);
        root = std::move(*opened);
        job.id = std::string(kId);
        job.target = "zolvantia-launcher";
        job.old_sha256 = sha256_hex(backup);
        write_text(folder / ".launcher-updates/pending.json", "{}");
    }
    fs::path target() const { return folder / job.target; }
    bool pending_exists() const { return fs::exists(folder / ".launcher-updates/pending.json"); }
    // Counts leftover restore-* entries in .launcher-updates; a completed restore must leave none
    // behind.
    std::size_t temporaries() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder / ".launcher-updates")) {
            n += e.path().filename().string().starts_with("restore-") ? 1 : 0;
        }
        return n;
    }

    testsupport::TempDir folder;
    platform::Dir root;
    Job job;
    // 5017 bytes: 5000 'o' characters followed by the 17-byte text.
    std::string backup = std::string(5000, 'o') + "previous launcher";
};

// The replaced file must also end up executable by its owner.
TEST_F(RestoreBackup, WritesTheBackupOverAnotherExecutable) {
    write_text(target(), "the new launcher that did not start");
    ASSERT_TRUE(restore_backup(root, job, backup));
    EXPECT_EQ(read_text(target()), backup);
    EXPECT_NE(fs::status(target()).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(pending_exists());
    EXPECT_EQ(temporaries(), 0u);
}

TEST_F(RestoreBackup, WritesAMissingTargetAnew) {
    ASSERT_TRUE(restore_backup(root, job, backup));
    EXPECT_EQ(read_text(target()), backup);
    EXPECT_FALSE(pending_exists());
}

// The same inode and the same permissions show that a target already holding the backup's bytes is
// not rewritten, yet pending.json is still removed.
TEST_F(RestoreBackup, TargetAlreadyPreviousIsLeftAlone) {
    write_text(target(), backup);
    const auto perms_before = fs::status(target()).permissions();
    struct stat before {};
    ASSERT_EQ(::stat(target().c_str(), &before), 0);
    ASSERT_TRUE(restore_backup(root, job, backup));
    struct stat after {};
    ASSERT_EQ(::stat(target().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(fs::status(target()).permissions(), perms_before);
    EXPECT_FALSE(pending_exists());
    // Nothing to remove is fine too.
    EXPECT_TRUE(restore_backup(root, job, backup));
}

// backup + "x" has a different digest from job.old_sha256, so the restore stops before touching
// either the target or pending.json.
TEST_F(RestoreBackup, RefusesABackupThatDoesNotMatch) {
    write_text(target(), "current");
    EXPECT_EQ(failure(restore_backup(root, job, backup + "x")),
              "Резервная копия не прошла проверку");
    EXPECT_EQ(read_text(target()), "current");
    EXPECT_TRUE(pending_exists());
}

// Both refusals write nothing. ../escape would also fail the name check because of its slash, so
// the path-escape check is reported ahead of the name check.
TEST_F(RestoreBackup, RefusesABadTargetName) {
    job.target = "con.exe";
    EXPECT_EQ(failure(restore_backup(root, job, backup)),
              "Неверное имя исполняемого файла лаунчера");
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_TRUE(pending_exists());
    job.target = "../escape";
    EXPECT_EQ(failure(restore_backup(root, job, backup)), "Путь выходит за папку установки");
}

}  // namespace
}  // namespace zolvantia::core
