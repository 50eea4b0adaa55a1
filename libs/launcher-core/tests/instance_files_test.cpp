/*
 * Exercises the instance-root file layer against a real temporary folder: opening the root,
 * checking paths, atomic writes, quarantine, verification, listing and existence tests. Each test
 * opens the root of temp/instances/server in SetUp and passes that handle to every managed call,
 * while a canary file in temp/outside must keep its content whenever a symbolic link points there.
 * Refusals are compared with fixed error texts, or for input and output failures with their kind
 * or errno, and some tests capture the diagnostic stream to check the one line a refusal prints.
 * Two tests drive a race and a disk-full fault to show that the target is never torn and that
 * nothing lands outside.
 */
#include "launcher-core/instance_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "launcher-core/sha256.hpp"
#include "platform/file_io.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Fixed refusal texts compared through CoreError::invalid: a link at or above the root, a path
// that leaves the root, and a link met inside a managed folder.
constexpr const char* kParentIsLink = "Папка установки или её родитель не должны быть ссылкой";
constexpr const char* kLeavesRoot = "Путь выходит за папку установки";
constexpr const char* kLinkInside = "Ссылка в управляемой папке: установка остановлена";

// Reads the whole file in binary mode; a missing file gives an empty string, because the stream
// then yields no characters.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders first, so a test can plant a file at any depth; an existing file
// is truncated and overwritten.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sorted names of one folder level, so comparisons don't depend on the order the directory is read
// in.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class InstanceFiles : public ::testing::Test {
  protected:
    // The canary outside/secret exists before the root is opened, while instances/server does not
    // yet, so opening must create it; a failed open ends the test through ASSERT.
    void SetUp() override {
        fs::create_directories(temp_ / "outside");
        put(temp_ / "outside" / "secret", "outside");
        auto opened = open_instance_root(folder());
        ASSERT_TRUE(opened) << opened.error().debug();
        root_ = std::move(*opened);
    }
    fs::path folder() const { return temp_ / "instances" / "server"; }

    TempDir temp_;
    // Directory handle taken by every managed call; the paths passed with it are relative to the
    // instance folder.
    platform::Dir root_;
};

TEST_F(InstanceFiles, OpenInstanceRootCreatesTheFolderAndReachesIt) {
    EXPECT_TRUE(fs::is_directory(folder()));
    ASSERT_TRUE(atomic_write(root_, "mods/a.jar", "jar"));
    EXPECT_EQ(slurp(folder() / "mods" / "a.jar"), "jar");

    // An existing folder, a trailing separator and a lexical ".." are fine.
    EXPECT_TRUE(open_instance_root(folder()));
    // A trailing separator, and a '..' that comes back into the same tree, both reach the same
    // folder and are accepted.
    EXPECT_TRUE(open_instance_root(folder().string() + "/"));
    EXPECT_TRUE(open_instance_root(temp_ / "instances" / ".." / "instances" / "server"));
    // A relative folder is refused as an Io-kind failure, not with one of the fixed texts.
    EXPECT_EQ(open_instance_root("relative/folder").error().kind(), CoreError::Kind::Io);
}

TEST_F(InstanceFiles, OpenInstanceRootRefusesLinksAtTheRootAndAbove) {
    fs::create_directories(temp_ / "real" / "inst");
    fs::create_symlink(temp_ / "real" / "inst", temp_ / "root-link");
    fs::create_symlink(temp_ / "real", temp_ / "parent-link");

    const fs::path refused[] = {
        temp_ / "root-link",                         // the folder itself
        temp_ / "parent-link" / "inst",              // an existing folder below a link
        temp_ / "parent-link" / "missing" / "deep",  // not there yet, below a link
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path.string());
        auto opened = open_instance_root(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), CoreError::invalid(kParentIsLink));
    }
    // Even the refused path that did not exist yet left nothing created in the link's target.
    EXPECT_FALSE(fs::exists(temp_ / "real" / "missing"));
}

TEST_F(InstanceFiles, CheckManagedPath) {
    fs::create_directories(folder() / "config");
    put(folder() / "options.txt", "x");
    // The empty path names the root itself and passes, as does a path whose folders don't exist
    // yet.
    EXPECT_TRUE(check_managed_path(root_, ""));
    EXPECT_TRUE(check_managed_path(root_, "mods/not/yet/there.jar"));
    EXPECT_TRUE(check_managed_path(root_, "config/a.toml"));
    EXPECT_TRUE(check_managed_path(root_, ".zolvantia/state.json"));
    // Each of these, including './mods', which stays inside, is refused with the same kLeavesRoot
    // text.
    for (const char* path :
         {"../server2/mods/a.jar", "mods/../../x", "/etc/passwd", "./mods", ".."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(check_managed_path(root_, path).error(), CoreError::invalid(kLeavesRoot));
    }
    // A file where a folder is expected is an input and output failure.
    EXPECT_EQ(check_managed_path(root_, "options.txt/x").error(), CoreError::io_os(ENOTDIR));
}

TEST_F(InstanceFiles, LinkNamedModsStopsEveryManagedOperation) {
    fs::create_symlink(temp_ / "outside", folder() / "mods");
    // Naming the link itself and naming a path through it are refused alike, with kLinkInside.
    EXPECT_EQ(check_managed_path(root_, "mods").error(), CoreError::invalid(kLinkInside));
    EXPECT_EQ(check_managed_path(root_, "mods/secret").error(), CoreError::invalid(kLinkInside));
    EXPECT_EQ(atomic_write(root_, "mods/secret", "x").error(), CoreError::invalid(kLinkInside));
    EXPECT_EQ(managed_path_exists(root_, "mods/secret").error(), CoreError::invalid(kLinkInside));
    EXPECT_EQ(verify_installed_file(root_, 7, sha256_hex("outside"), "mods/secret").error(),
              CoreError::invalid(kLinkInside));
    EXPECT_EQ(quarantine_file(root_, "mods/secret", "t").error(), CoreError::invalid(kLinkInside));
    EXPECT_EQ(list_managed_folder(root_, "mods").error(), CoreError::invalid(kLinkInside));
    // The existence test of the folder follows it; the listing is what refuses.
    EXPECT_TRUE(mods_folder_exists(root_).value());
    // The canary keeps its content and no new name appeared beside it, so no refused call reached
    // through the link.
    EXPECT_EQ(slurp(temp_ / "outside" / "secret"), "outside");
    EXPECT_EQ(names_in(temp_ / "outside"), (std::vector<std::string>{"secret"}));
}

TEST_F(InstanceFiles, LinksDeeperInTheTreeAreRefused) {
    fs::create_directories(folder() / "config" / "real");
    fs::create_symlink(temp_ / "outside", folder() / "config" / "sub");
    // One link is a folder on the way and one is the final file itself; both stop writing, and the
    // file link also stops verification.
    fs::create_symlink(temp_ / "outside" / "secret", folder() / "config" / "real" / "file.toml");
    EXPECT_EQ(atomic_write(root_, "config/sub/secret", "x").error(),
              CoreError::invalid(kLinkInside));
    EXPECT_EQ(atomic_write(root_, "config/real/file.toml", "x").error(),
              CoreError::invalid(kLinkInside));
    EXPECT_EQ(
        verify_installed_file(root_, 7, sha256_hex("outside"), "config/real/file.toml").error(),
        CoreError::invalid(kLinkInside));
    // The listing refuses with the fixed text and names the link it met on the
    // diagnostic stream: either one, in the system's order.
    ::testing::internal::CaptureStderr();
    const CoreError listed = list_managed_folder(root_, "config").error();
    const std::string named = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(listed, CoreError::invalid(kLinkInside));
    const std::string tail = std::string(" error=") + kLinkInside + "\n";
    // The line gives the link's path relative to the root, then the fixed error text and a
    // newline.
    EXPECT_TRUE(named == "ZOLVANTIA_LISTING_STOPPED path=config/sub" + tail ||
                named == "ZOLVANTIA_LISTING_STOPPED path=config/real/file.toml" + tail)
        << named;
    EXPECT_EQ(slurp(temp_ / "outside" / "secret"), "outside");
}

// While writes run, another thread keeps swapping the real "mods" folder and a
// link to a folder outside (one atomic exchange each time). Whichever moment a
// swap hits, between a check and the use or not, nothing may land outside.
TEST_F(InstanceFiles, FolderSwappedForALinkDuringWritesNeverLeaks) {
    // mods is a real folder and mods-link points outside; each exchange swaps the two names, so
    // 'mods' keeps alternating between the real folder and the link.
    fs::create_directories(folder() / "mods");
    fs::create_symlink(temp_ / "outside", folder() / "mods-link");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        auto mods = (folder() / "mods").string();
        auto link = (folder() / "mods-link").string();
        // The loop is bounded, so the thread also ends without the stop flag; the main thread sets
        // it after its 400 writes.
        for (int i = 0; i < 200'000 && !stop.load(); ++i) {
            ::renameat2(AT_FDCWD, mods.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
    });
    int written = 0;
    int refused = 0;
    int refused_by_layer = 0;
    for (int i = 0; i < 400; ++i) {
        auto result = atomic_write(root_, "mods/secret", "inside " + std::to_string(i));
        // Each attempt either writes or is refused, and a refusal is accepted only as the
        // kLinkInside text or as any Io-kind error.
        result ? ++written : ++refused;
        if (!result) {
            // Io-kind refusals are counted apart; this count and the write count are recorded as
            // test properties, not asserted.
            refused_by_layer += result.error().kind() == CoreError::Kind::Io;
            EXPECT_TRUE(result.error() == CoreError::invalid(kLinkInside) ||
                        result.error().kind() == CoreError::Kind::Io)
                << result.error().debug();
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(slurp(temp_ / "outside" / "secret"), "outside");
    EXPECT_EQ(names_in(temp_ / "outside"), (std::vector<std::string>{"secret"}));
    // Checks that every one of the 400 attempts was counted once.
    EXPECT_EQ(written + refused, 400);
    RecordProperty("written", written);
    RecordProperty("refused_by_layer", refused_by_layer);
}

TEST_F(InstanceFiles, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    // The second write replaces the first whole, and the folder then holds only the target, so no
    // temporary file is left after a successful write.
    ASSERT_TRUE(atomic_write(root_, ".zolvantia/journal.json", "{\"first\":1}"));
    EXPECT_EQ(slurp(folder() / ".zolvantia" / "journal.json"), "{\"first\":1}");
    ASSERT_TRUE(atomic_write(root_, ".zolvantia/journal.json", "{\"second\":2}"));
    EXPECT_EQ(slurp(folder() / ".zolvantia" / "journal.json"), "{\"second\":2}");
    EXPECT_EQ(names_in(folder() / ".zolvantia"), (std::vector<std::string>{"journal.json"}));

    // Path rules come first: a space makes the path unsafe and an empty path is invalid, each with
    // its own fixed text.
    EXPECT_EQ(atomic_write(root_, "mods/a b.jar", "x").error(),
              CoreError::invalid("Небезопасный путь файла сборки"));
    EXPECT_EQ(atomic_write(root_, "", "x").error(),
              CoreError::invalid("Неверный путь файла сборки"));
}

TEST_F(InstanceFiles, AtomicWriteFailingHalfWayLeavesTheTargetWhole) {
    struct Case {
        const char* path;
        // The prefix is the target's name with its last extension removed, plus a dot:
        // 'archive.tar.gz' gives 'archive.tar.', and '.hidden' and 'journal' keep their whole
        // names.
        const char* temporary_prefix;  // in the same folder, followed by a UUID and ".tmp"
    };
    const Case cases[] = {
        {".zolvantia/state.json", "state."},
        {"config/archive.tar.gz", "archive.tar."},
        {"config/journal", "journal."},
        {"config/.hidden", ".hidden."},
    };
    // The new content of 9000 bytes is longer than the 4096 bytes the fault allows, so the write
    // fails partway; the old 5000 bytes are there to be checked afterwards.
    const std::string old_content(5000, 'o');
    const std::string new_content(9000, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(atomic_write(root_, c.path, old_content));
        fs::path target = folder() / c.path;
        {
            // The disk fills after 4096 bytes of the new content.
            platform::WriteFaultInjection full_disk(4096);
            // With the fault in place the write fails and reports io_os(ENOSPC); the fault ends
            // when the block closes.
            auto result = atomic_write(root_, c.path, new_content);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), CoreError::io_os(ENOSPC));
        }
        // The target still holds all 5000 old bytes; only the temporary file was cut short.
        EXPECT_EQ(slurp(target), old_content);

        // The torn temporary file stays beside the target, named after it.
        const std::string prefix = c.temporary_prefix;
        const auto torn = [&] {
            int temporaries = 0;
            for (const auto& entry : fs::directory_iterator(target.parent_path())) {
                std::string name = entry.path().filename().string();
                // Only names of the exact shape count: the prefix, 36 UUID characters and 4 for
                // '.tmp'; for the prefix 'state.' that is 6 + 36 + 4 = 46 characters.
                if (name.size() != prefix.size() + 36 + 4 || !name.starts_with(prefix) ||
                    !name.ends_with(".tmp")) {
                    continue;
                }
                ++temporaries;
                // Index 14 of a UUID is its version digit, so '4' marks a version-4 UUID; the file
                // holds exactly the 4096 bytes written before the fault.
                EXPECT_EQ(name[prefix.size() + 14], '4') << name;
                EXPECT_EQ(fs::file_size(entry.path()), 4096u);
            }
            return temporaries;
        };
        EXPECT_EQ(torn(), 1);

        // Until the next write of the same target, which clears it first; names of
        // any other shape are not its own and stay.
        const fs::path mine = target.parent_path() / (prefix + "backup.tmp");
        put(mine, "mine");
        ASSERT_TRUE(atomic_write(root_, c.path, new_content));
        EXPECT_EQ(slurp(target), new_content);
        // After the successful rewrite no torn temporary remains, while the planted one is kept.
        EXPECT_EQ(torn(), 0);
        EXPECT_EQ(slurp(mine), "mine");
    }
}

TEST_F(InstanceFiles, QuarantineKeepsTheRelativePathUnderTheTransaction) {
    const std::string transaction = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Quarantining a missing file succeeds and creates no .zolvantia folder at all.
    EXPECT_TRUE(quarantine_file(root_, "mods/missing.jar", transaction));
    EXPECT_FALSE(fs::exists(folder() / ".zolvantia"));

    put(folder() / "mods" / "sub" / "a.jar", "first");
    ASSERT_TRUE(quarantine_file(root_, "mods/sub/a.jar", transaction));
    // The copy is kept at .zolvantia/quarantine/<transaction>/ followed by the file's own relative
    // path.
    fs::path kept = folder() / ".zolvantia" / "quarantine" / transaction / "mods" / "sub" / "a.jar";
    EXPECT_EQ(slurp(kept), "first");
    EXPECT_FALSE(fs::exists(folder() / "mods" / "sub" / "a.jar"));

    // A second attempt of the same transaction keeps the first copy.
    put(folder() / "mods" / "sub" / "a.jar", "second");
    // The second copy does not replace the first, yet the file is still taken from its place.
    ASSERT_TRUE(quarantine_file(root_, "mods/sub/a.jar", transaction));
    EXPECT_EQ(slurp(kept), "first");
    EXPECT_FALSE(fs::exists(folder() / "mods" / "sub" / "a.jar"));
    // A folder there the next time cannot simply be removed: it is kept beside
    // that copy, whole.
    put(folder() / "mods" / "sub" / "a.jar" / "inner", "third");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(quarantine_file(root_, "mods/sub/a.jar", transaction));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(kept), "first");
    EXPECT_FALSE(fs::exists(folder() / "mods" / "sub" / "a.jar"));
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(kept.parent_path())) {
        if (entry.path() != kept) {
            beside.push_back(entry.path().filename().string());
            EXPECT_EQ(slurp(entry.path() / "inner"), "third");
        }
    }
    ASSERT_EQ(beside.size(), 1u);
    // The folder is kept under a name starting with 'a-' and ending in '.jar', and one line on the
    // diagnostic stream gives its source, where it is kept and the reason.
    EXPECT_TRUE(beside[0].starts_with("a-") && beside[0].ends_with(".jar")) << beside[0];
    EXPECT_EQ(said, "ZOLVANTIA_SET_ASIDE path=mods/sub/a.jar kept=.zolvantia/quarantine/" +
                        transaction + "/mods/sub/" + beside[0] +
                        " reason=a folder where a quarantined copy already is\n");

    // A build path of up to 240 bytes gives a longer quarantine path; it is
    // displaced all the same, as is a player's name the build rule refuses.
    for (const std::string& path :
         {"mods/" + std::string(181 - 5, 'a'), "config/" + std::string(240 - 7, 'b'),
          std::string("mods/Мой мод (1).jar")}) {
        // Paths of 181 bytes under mods and 240 bytes under config, and a name with spaces and
        // Cyrillic letters, each move to the same relative place under the transaction.
        put(folder() / path, "x");
        ASSERT_TRUE(quarantine_file(root_, path, transaction)) << path;
        EXPECT_EQ(slurp(folder() / ".zolvantia" / "quarantine" / transaction / path), "x");
        EXPECT_FALSE(fs::exists(folder() / path));
    }

    put(folder() / "mods" / "x.jar", "x");
    // A transaction name that climbs out of the root is refused with kLeavesRoot, like any path
    // leaving it.
    EXPECT_EQ(quarantine_file(root_, "mods/x.jar", "../..").error(),
              CoreError::invalid(kLeavesRoot));
}

TEST_F(InstanceFiles, VerifyInstalledFile) {
    const std::string content = "the mod's bytes";
    const std::string digest = sha256_hex(content);
    put(folder() / "mods" / "good.jar", content);
    put(folder() / "mods" / "short.jar", content.substr(1));
    std::string other = content;
    other[0] = 'T';
    put(folder() / "mods" / "other.jar", other);
    fs::create_directories(folder() / "mods" / "folder.jar");

    // Each mismatch or absence (missing file, shorter file, other bytes, a folder, a missing
    // parent folder) gives a false value, not an error, so .value() is read directly.
    EXPECT_TRUE(verify_installed_file(root_, content.size(), digest, "mods/good.jar").value());
    EXPECT_FALSE(verify_installed_file(root_, content.size(), digest, "mods/missing.jar").value());
    EXPECT_FALSE(verify_installed_file(root_, content.size(), digest, "mods/short.jar").value());
    EXPECT_FALSE(verify_installed_file(root_, content.size(), digest, "mods/other.jar").value());
    EXPECT_FALSE(verify_installed_file(root_, content.size(), digest, "mods/folder.jar").value());
    EXPECT_FALSE(verify_installed_file(root_, content.size(), digest, "nothere/a.jar").value());
    // A FIFO planted at the path is not the file, and is told so at once (an
    // open without a writer would otherwise wait for ever).
    ASSERT_EQ(::mkfifo((folder() / "mods" / "pipe.jar").c_str(), 0644), 0);
    EXPECT_FALSE(verify_installed_file(root_, content.size(), digest, "mods/pipe.jar").value());
    // An upper-case digest is not the same text.
    std::string upper = digest;
    // Upper-cases each byte through unsigned char; the digest is compared as exact text, so this
    // no longer matches.
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_FALSE(verify_installed_file(root_, content.size(), upper, "mods/good.jar").value());
}

TEST_F(InstanceFiles, ListManagedFolder) {
    put(folder() / "mods" / "a.jar", "a");
    put(folder() / "mods" / "sub" / "b.jar", "b");
    put(folder() / "mods" / "sub" / "deeper" / "c.jar", "c");
    // The listing recurses into subfolders and gives paths relative to the root, 'mods/' included;
    // it is sorted here because its order is not fixed.
    auto listed = list_managed_folder(root_, "mods");
    ASSERT_TRUE(listed) << listed.error().debug();
    std::sort(listed->begin(), listed->end());
    EXPECT_EQ(*listed,
              (std::vector<std::string>{"mods/a.jar", "mods/sub/b.jar", "mods/sub/deeper/c.jar"}));

    // A folder that doesn't exist is an Io-kind failure.
    EXPECT_EQ(list_managed_folder(root_, "missing").error().kind(), CoreError::Kind::Io);

    // A player's file stays listed whatever name it was given (here ones the
    // build rule refuses): it is what a transaction moves out of "mods".
    for (const std::string name : {"with space.jar", "back\\slash.jar", "мод.jar"}) {
        SCOPED_TRACE(name);
        put(folder() / "mods" / "sub" / name, "x");
        auto result = list_managed_folder(root_, "mods");
        ASSERT_TRUE(result) << result.error().debug();
        // Each such name is listed exactly once and then removed, so the next round starts from
        // the same tree.
        EXPECT_EQ(std::count(result->begin(), result->end(), "mods/sub/" + name), 1);
        fs::remove(folder() / "mods" / "sub" / name);
    }
    // A name that is not UTF-8 stops the listing with the fixed text; the
    // diagnostic stream names it.
    put(folder() / "mods" / "sub" / "bad\xff.jar", "x");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(list_managed_folder(root_, "mods").error(),
              CoreError::invalid("Неверное имя файла в mods"));
    // The diagnostic line shows the invalid byte escaped as \xff, followed by the fixed error
    // text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZOLVANTIA_LISTING_STOPPED path=mods/sub/bad\\xff.jar error=Неверное имя файла в "
              "mods\n");
}

TEST_F(InstanceFiles, ExistenceTests) {
    // While mods is missing both tests give false, not an error; once a file is in it both give
    // true, and managed_path_exists accepts the folder itself too.
    EXPECT_FALSE(mods_folder_exists(root_).value());
    EXPECT_FALSE(managed_path_exists(root_, "mods/a.jar").value());
    put(folder() / "mods" / "a.jar", "a");
    EXPECT_TRUE(mods_folder_exists(root_).value());
    EXPECT_TRUE(managed_path_exists(root_, "mods/a.jar").value());
    EXPECT_TRUE(managed_path_exists(root_, "mods").value());
    // The empty component of a doubled separator makes the path unsafe; it is not folded into a
    // single one.
    EXPECT_EQ(managed_path_exists(root_, "mods//a.jar").error(),
              CoreError::invalid("Небезопасный путь файла сборки"));
}

}  // namespace
}  // namespace zolvantia::core
