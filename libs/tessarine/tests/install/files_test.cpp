/*
 * Tests the installer's file checks, native library extraction and legacy resource layout against
 * real files in temporary folders. check_file is judged on size and SHA-1 with a switch that
 * accepts a missing file, and then on entries of the wrong kind: with a quarantine it moves them
 * there unopened, and without one it fails. extract_natives takes lists of libraries and must
 * unpack or copy the native files into a folder under bin, named after the version and the set of
 * libraries, skipping entries that would leave that folder. fill_legacy_resources must build the
 * virtual asset tree and, when asked, the game's resource copies, refusing names that leave their
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "tessarine/download.hpp"
#include "tessarine/install/base/file_check.hpp"
#include "tessarine/install/base/legacy_resources.hpp"
#include "tessarine/install/base/natives.hpp"
#include "testnet/zip.hpp"
#include "testsupport/digest_cases.hpp"
#include "testsupport/planted.hpp"
#include "testsupport/special_entries.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using zolvantia::testnet::make_zip;
using zolvantia::testnet::ZipEntry;
using zolvantia::testsupport::TempDir;

// Creates the parent folders first so tests can name nested paths directly; the temporary stream
// closes at the end of the statement, so the bytes are on disk before the next step reads them.
void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Reads all bytes in binary mode; a file that cannot be opened gives an empty string, not an
// error.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only the file names, sorted by the set, so comparisons ignore the order of the directory
// listing.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename());
    }
    return names;
}

// Another kind of error gives a marker text, so it shows up as a mismatched origin instead of a
// null dereference.
std::string origin_of(const BaseError& error) {
    const auto* internal = error.get<BaseError::Internal>();
    return internal ? internal->origin : std::string("not internal");
}

// Keeps only the folders reported by NativesExtracted events, one per successful extraction.
struct Recorder final : BaseHandler {
    std::vector<fs::path> extracted;
    void on_event(Event& event) override {
        if (auto* e = std::get_if<BaseEvent::NativesExtracted>(&event)) {
            extracted.push_back(e->dir);
        }
    }
};

// A missing file counts as valid only when missing_ok is set, and then its size and digest are not
// looked at; an existing file must match whichever of size and digest are given.
TEST(CheckFile, JudgesSizeAndDigest) {
    TempDir dir;
    write(dir / "f", "hello");
    const Sha1 right = sha1_of("hello");
    const Sha1 wrong = sha1_of("hellO");
    const struct {
        fs::path file;
        std::optional<std::uint32_t> size;
        std::optional<Sha1> sha1;
        bool missing_ok;
        bool valid;
    } cases[] = {
        {dir / "f", std::nullopt, std::nullopt, false, true},
        {dir / "f", 5, std::nullopt, false, true},
        {dir / "f", 4, std::nullopt, false, false},
        {dir / "f", 5, right, false, true},
        {dir / "f", std::nullopt, right, false, true},
        // Same size, other content: only the digest tells.
        {dir / "f", 5, wrong, false, false},
        {dir / "f", 6, right, false, false},
        {dir / "missing", 5, std::nullopt, false, false},
        {dir / "missing", 5, std::nullopt, true, true},
        {dir / "missing", 5, right, false, false},
        {dir / "missing", 5, right, true, true},
    };
    // The call must succeed in every row: false means an invalid file, never a failed check.
    for (const auto& c : cases) {
        auto valid = check_file(c.file, c.size, c.sha1, c.missing_ok);
        ASSERT_TRUE(valid) << c.file << " " << valid.error().debug();
        EXPECT_EQ(*valid, c.valid) << c.file << " size " << c.size.value_or(0);
    }
}

TEST(CheckFile, AFileThatCannotBeExaminedIsAnError) {
    TempDir dir;
    write(dir / "f", "x");
    // A file used as a folder on the way: not an absence, a failure.
    for (bool with_sha1 : {false, true}) {
        // missing_ok is true, yet a path that runs through a regular file is not taken as absent
        // and fails with the path as given in its origin.
        auto valid = check_file(dir / "f" / "g", 1,
                                with_sha1 ? std::optional(sha1_of("x")) : std::nullopt, true);
        ASSERT_FALSE(valid);
        EXPECT_EQ(origin_of(valid.error()), "check file: " + (dir / "f" / "g").native());
    }
    // A folder cannot be hashed.
    auto folder = check_file(dir.path(), std::nullopt, sha1_of("x"), false);
    ASSERT_FALSE(folder);
    EXPECT_EQ(origin_of(folder.error()), "check file: " + dir.path().native());
}

// What stands in the place of a file of an installer's folders, or of a folder on the
// way to it, and is of another kind: a damaged file. It is set aside whole, unopened,
// into the installer's quarantine with one line saying where it went, and the file
// counts as missing, so that it is fetched again.
TEST(CheckFile, AWrongKindIsSetAsideIntoTheQuarantineAndTheFileIsMissing) {
    using zolvantia::testsupport::Planted;
    TempDir dir;
    // Folders come from base_installer_in; only the quarantine is set, inside the runtime folder.
    BaseInstaller installer = base_installer_in(dir / "runtime");
    installer.quarantine_dir = dir / "runtime/.zolvantia/quarantine";
    const fs::path file = installer.libraries_dir / "org/example/lib/1.0/lib-1.0.jar";
    // Each planted kind is tried both by size and by digest, and neither way may open the entry.
    for (bool by_sha1 : {false, true}) {
        for (Planted planted : {Planted::folder, Planted::pipe, Planted::socket, Planted::link,
                                Planted::file_on_the_way}) {
            SCOPED_TRACE(std::string(by_sha1 ? "by SHA-1, " : "by size, ") +
                         zolvantia::testsupport::planted_name(planted));
            // Emptied every round, so the single name found afterwards is the entry this round set
            // aside.
            fs::remove_all(*installer.quarantine_dir);
            // The inode and type of what was planted are recorded, to show later that this very
            // entry moved.
            const fs::path entry = zolvantia::testsupport::plant(file, planted);
            struct stat before {};
            ASSERT_EQ(::lstat(entry.c_str(), &before), 0);
            zolvantia::testsupport::OpenWatch watch(entry);

            ::testing::internal::CaptureStderr();
            // run_freeing_pipes returns the check's result together with in_time, which must be
            // true: the check may not wait on a planted pipe.
            auto [valid, in_time] = zolvantia::testsupport::run_freeing_pipes(dir.path(), [&] {
                return check_file(installer, file, 7,
                                  by_sha1 ? std::optional(sha1_of("planted")) : std::nullopt,
                                  false);
            });
            const std::string diagnostics = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(in_time) << "the check waited on a pipe";
            ASSERT_TRUE(valid) << valid.error().debug();
            // The check itself succeeds and reports the file as invalid, so the caller fetches it
            // again.
            EXPECT_FALSE(*valid);
            EXPECT_FALSE(watch.opened());
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));

            // The entry itself, whole, under its name with a UUID before the extension.
            const auto kept = names_in(*installer.quarantine_dir);
            // Kept name: the stem, a dash, 36 UUID characters, then the extension, which makes it
            // 37 longer; an entry x.jar would be kept as x-<uuid>.jar, 42 characters.
            ASSERT_EQ(kept.size(), 1u);
            const std::string name = *kept.begin();
            const std::string stem = entry.stem().native();
            EXPECT_TRUE(name.starts_with(stem + "-")) << name;
            EXPECT_EQ(name.size(), entry.filename().native().size() + 37) << name;
            EXPECT_TRUE(name.ends_with(entry.extension().native())) << name;
            const fs::path moved = *installer.quarantine_dir / name;
            struct stat after {};
            ASSERT_EQ(::lstat(moved.c_str(), &after), 0);
            // Same inode and file type after the move: the entry was renamed, not copied or
            // recreated.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            // Exactly one line per entry set aside, giving its path, where it is kept and the
            // reason for its kind.
            EXPECT_EQ(diagnostics,
                      "ZOLVANTIA_SET_ASIDE path=" + entry.native() + " kept=" + moved.native() +
                          " reason=" + zolvantia::testsupport::planted_reason(planted) + "\n");
        }
    }
}

// Without a quarantine, and for an entry outside the installer's folders (an area
// folder itself), a wrong kind fails the check with its origin; nothing moves and
// nothing is opened.
TEST(CheckFile, AWrongKindThatCannotBeSetAsideFailsTheCheck) {
    using zolvantia::testsupport::Planted;
    TempDir dir;
    BaseInstaller installer = base_installer_in(dir / "runtime");
    const fs::path file = installer.libraries_dir / "lib.jar";
    const struct {
        const char* name;
        bool quarantine;
        fs::path planted_at;
        Planted planted;
    } cases[] = {
        {"no quarantine, a pipe", false, file, Planted::pipe},
        {"no quarantine, a folder", false, file, Planted::folder},
        {"the area itself is a file", true, file, Planted::file_on_the_way},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset first so a quarantine from an earlier case does not carry over.
        installer.quarantine_dir.reset();
        if (c.quarantine) {
            installer.quarantine_dir = dir / "runtime/.zolvantia/quarantine";
        }
        // Removed every round so each case plants into a fresh tree.
        fs::remove_all(dir / "runtime");
        const fs::path entry = zolvantia::testsupport::plant(c.planted_at, c.planted);
        zolvantia::testsupport::OpenWatch watch(entry);
        for (bool by_sha1 : {false, true}) {
            auto [valid, in_time] = zolvantia::testsupport::run_freeing_pipes(dir.path(), [&] {
                return check_file(installer, file, 7,
                                  by_sha1 ? std::optional(sha1_of("planted")) : std::nullopt,
                                  false);
            });
            EXPECT_TRUE(in_time);
            ASSERT_FALSE(valid);
            // The origin names the requested file, not the planted entry, even when that entry is
            // a folder above it.
            EXPECT_EQ(origin_of(valid.error()), "check file: " + file.native());
        }
        // The planted entry stays where it was, and the quarantine's parent folder is never
        // created.
        EXPECT_TRUE(fs::exists(fs::symlink_status(entry)));
        EXPECT_FALSE(watch.opened());
        EXPECT_FALSE(fs::exists(dir / "runtime/.zolvantia"));
    }
}

// Each thread keeps its digest state between files: nothing of one file's digest may
// reach the next one's.
TEST(CheckFile, EveryFileIsHashedFromAFreshStartOnEveryThread) {
    TempDir dir;
    // The files are named 0, 1, ... in the order of the returned bodies, which the loop relies on
    // to pair a file with its content.
    const std::vector<std::string> bodies =
        zolvantia::testsupport::write_buffer_edge_files(dir.path());
    // Four threads run three rounds each over every file; each thread records a label for every
    // file that breaks a rule, and the combined labels must be empty.
    const auto failures =
        zolvantia::testsupport::failures_on_threads(4, [&](std::vector<std::string>& out) {
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < bodies.size(); ++i) {
                    const fs::path file = dir / std::to_string(i);
                    auto right = check_file(file, std::nullopt, sha1_of(bodies[i]), false);
                    auto wrong = check_file(file, std::nullopt, sha1_of(bodies[i] + "!"), false);
                    // A failed call counts as well as a wrong verdict: the right digest must be
                    // accepted and the altered one rejected.
                    if (!right || !*right || !wrong || *wrong) {
                        out.push_back("file " + std::to_string(i));
                    }
                }
            }
        });
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// The link and the dot are both resolved; a path that does not exist is an error whose origin is
// "canonicalize: " followed by the path.
TEST(CanonicalizePath, ResolvesLinksAndRefusesMissingPaths) {
    TempDir dir;
    write(dir / "real" / "f", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto canonical = canonicalize_path(dir / "link" / "." / "f");
    ASSERT_TRUE(canonical);
    EXPECT_EQ(*canonical, fs::canonical(dir / "real" / "f"));
    auto missing = canonicalize_path(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(origin_of(missing.error()), "canonicalize: " + (dir / "nope").native());
}

// Each test gets its own root folder and recorder; installer() builds settings rooted there with
// version 1.21.1, which begins the natives folder name.
class NativesTest : public ::testing::Test {
  protected:
    BaseInstaller installer() const {
        BaseInstaller settings = base_installer_in(root_.path());
        settings.version = "1.21.1";
        return settings;
    }
    TempDir root_;
    Recorder recorder_;
};

// The first list given to extract_natives holds class files and the second native files; archives
// in the second are unpacked and other files copied.
TEST_F(NativesTest, UnpacksNativeEntriesAndCopiesOtherFiles) {
    write(root_ / "libraries/lwjgl.jar",
          make_zip({
              {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
              {"linux/x64/org/lwjgl/", ""},
              {"linux/x64/org/lwjgl/liblwjgl.so", "first"},
              {"other/liblwjgl.so", "second"},
              {"windows/lwjgl.dll", "dll"},
              {"libzstd-packed.so", std::string(4000, 'z'), ZipEntry::Method::zstd},
              {"notes.txt", "skip"},
          }));
    write(root_ / "libraries/openal.JAR", make_zip({{"libopenal.so", "x"}}));
    // A versioned shared object is copied under a shorter name: libopenal.so.1.2 lands as
    // libopenal.so.
    write(root_ / "libraries/libopenal.so.1.2", "openal");
    write(root_ / "libraries/classes.jar", "classes");
    // The ./ in the class path shows that the lists are rewritten with canonical paths.
    LibraryFiles files{{root_ / "libraries/./classes.jar"},
                       {root_ / "libraries/lwjgl.jar", root_ / "libraries/openal.JAR",
                        root_ / "libraries/libopenal.so.1.2"}};
    auto dir = extract_natives(installer(), recorder_, files);
    ASSERT_TRUE(dir) << dir.error().debug();
    EXPECT_EQ(recorder_.extracted, std::vector<fs::path>{*dir});
    // The folder sits under bin and is named "1.21.1-" followed by 36 characters.
    EXPECT_EQ(dir->parent_path(), root_ / "bin");
    EXPECT_EQ(dir->filename().native().size(), std::string("1.21.1-").size() + 36);
    // The later entry of the same name wins; folders are dropped; .JAR is copied whole.
    EXPECT_EQ(names_in(*dir),
              (std::set<std::string>{"liblwjgl.so", "lwjgl.dll", "libzstd-packed.so", "openal.JAR",
                                     "libopenal.so"}));
    // Only the entry names are kept, so both liblwjgl.so entries meet under one name; the manifest
    // and notes.txt are not extracted at all.
    EXPECT_EQ(read(*dir / "liblwjgl.so"), "second");
    // The zstd-compressed entry is unpacked in full, all 4000 bytes.
    EXPECT_EQ(read(*dir / "libzstd-packed.so"), std::string(4000, 'z'));
    EXPECT_EQ(read(*dir / "libopenal.so"), "openal");
    // The lists now hold canonical paths.
    EXPECT_EQ(files.class_files[0], fs::canonical(root_ / "libraries/classes.jar"));
}

// The folder name depends on the libraries passed: the same list gives the same folder again, and
// a longer list gives another one.
TEST_F(NativesTest, FolderNameFollowsTheSetOfLibraries) {
    write(root_ / "libraries/a.jar", "a");
    write(root_ / "libraries/b.jar", "b");
    auto run = [&](std::vector<fs::path> classes) {
        LibraryFiles files{std::move(classes), {}};
        auto dir = extract_natives(installer(), recorder_, files);
        EXPECT_TRUE(dir);
        // An empty path on failure lets the comparisons below still run after EXPECT_TRUE reports
        // it.
        return dir.value_or(fs::path());
    };
    const fs::path one = run({root_ / "libraries/a.jar"});
    EXPECT_EQ(run({root_ / "libraries/a.jar"}), one);
    EXPECT_NE(run({root_ / "libraries/a.jar", root_ / "libraries/b.jar"}), one);
    // An empty natives list still makes the folder and reports it.
    EXPECT_TRUE(fs::is_directory(one));
    // One event per call, three calls, including the call that met an existing folder.
    EXPECT_EQ(recorder_.extracted.size(), 3u);
}

// Each tested name lies between two ordinary entries, so a skipped entry must not stop the rest
// from being extracted.
TEST_F(NativesTest, SkipsEntriesThatLeaveTheFolderAndSaysSo) {
    const struct {
        std::string name;
        // The file it lands as in the natives folder; empty: skipped.
        std::string lands_as;
    } cases[] = {
        {"../escape.so", ""},
        {"/abs/escape.so", ""},
        {"a/../../escape.so", ""},
        {"..", ""},
        // A climb that stays inside is an ordinary name.
        {"a/../inner.so", "inner.so"},
        {"./a/./b/../dot.so", "dot.so"},
    };
    for (const auto& c : cases) {
        write(root_ / "libraries/mixed.jar",
              make_zip({{"before.so", "before"}, {c.name, "entry"}, {"after.so", "after"}}));
        // The canonical path is the one the diagnostic line quotes.
        const fs::path jar = fs::canonical(root_ / "libraries/mixed.jar");
        LibraryFiles files{{}, {jar}};
        ::testing::internal::CaptureStderr();
        auto dir = extract_natives(installer(), recorder_, files);
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(dir) << c.name << ": " << dir.error().debug();
        EXPECT_EQ(read(*dir / "before.so"), "before") << c.name;
        EXPECT_EQ(read(*dir / "after.so"), "after") << c.name;
        // A skipped name gives exactly one ZOLVANTIA_NATIVES_SKIPPED line with archive and entry
        // quoted; a name that stays inside lands under its last part with no output.
        if (c.lands_as.empty()) {
            EXPECT_EQ(diagnostics, "ZOLVANTIA_NATIVES_SKIPPED archive=\"" + jar.native() +
                                       "\" entry=\"" + c.name + "\"\n");
        } else {
            EXPECT_EQ(read(*dir / c.lands_as), "entry") << c.name;
            EXPECT_EQ(diagnostics, "") << c.name;
        }
        // None of the places an escaping entry could reach may exist after any case.
        EXPECT_FALSE(fs::exists(root_ / "escape.so"));
        EXPECT_FALSE(fs::exists(root_ / "bin/escape.so"));
        EXPECT_FALSE(fs::exists(root_ / "libraries/escape.so"));
        EXPECT_FALSE(fs::exists("/abs/escape.so"));
        // The same jar path is used for every case and may give the same folder, so it is cleared
        // for the next one.
        fs::remove_all(*dir);
    }
    // A name that holds a line break stays on its one diagnostic line.
    write(root_ / "libraries/odd.jar", make_zip({{"../line\nbreak.so", "x"}}));
    LibraryFiles files{{}, {root_ / "libraries/odd.jar"}};
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(extract_natives(installer(), recorder_, files));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    // The line feed in the entry name is written as backslash-n, keeping the output to one line.
    EXPECT_NE(diagnostics.find("entry=\"../line\\nbreak.so\"\n"), std::string::npos) << diagnostics;
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
}

// Library paths are canonicalized first, so a missing class file fails with a canonicalize origin
// and no folder is reported.
TEST_F(NativesTest, AMissingLibraryFileIsAnError) {
    LibraryFiles missing{{root_ / "libraries/none.jar"}, {}};
    auto dir = extract_natives(installer(), recorder_, missing);
    ASSERT_FALSE(dir);
    EXPECT_EQ(origin_of(dir.error()), "canonicalize: " + (root_ / "libraries/none.jar").native());
    EXPECT_TRUE(recorder_.extracted.empty());
}

// A file that is not a zip fails with the canonical archive path alone as its origin.
TEST_F(NativesTest, ANonArchiveIsAnErrorNamingIt) {
    write(root_ / "libraries/broken.jar", "not a zip");
    LibraryFiles files{{}, {root_ / "libraries/broken.jar"}};
    auto dir = extract_natives(installer(), recorder_, files);
    ASSERT_FALSE(dir);
    EXPECT_EQ(origin_of(dir.error()), fs::canonical(root_ / "libraries/broken.jar").native());
}

class LegacyResourcesTest : public ::testing::Test {
  protected:
    // Before each test there are two stored objects of 2 and 3 bytes and an empty game folder.
    void SetUp() override {
        write(root_ / "assets/objects/aa/one", "11");
        write(root_ / "assets/objects/bb/two", "222");
        fs::create_directories(root_ / "game");
    }
    // Names at even positions map to the 2-byte object "one", names at odd positions to the 3-byte
    // "two", each with its size; the tree goes under assets/virtual/legacy.
    Assets assets(bool map_to_resources, std::vector<std::string> names) {
        VirtualAssets legacy{{}, root_ / "assets/virtual/legacy", map_to_resources};
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool first = i % 2 == 0;
            legacy.files.push_back(
                {names[i], root_ / (first ? "assets/objects/aa/one" : "assets/objects/bb/two"),
                 first ? 2u : 3u});
        }
        return Assets{"legacy", std::move(legacy)};
    }
    TempDir root_;
};

TEST_F(LegacyResourcesTest, VirtualTreeAndResourcesCopies) {
    ASSERT_TRUE(fill_legacy_resources(root_ / "game", assets(false, {"sound/a.ogg", "b.txt"})));
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "assets/virtual/legacy/sound/a.ogg").c_str(), &st), 0);
    // A link count of 2 shows that the virtual file is a hard link to the stored object, not a
    // copy.
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(read(root_ / "assets/virtual/legacy/b.txt"), "222");
    // Without map_to_resources no resources folder is made.
    EXPECT_FALSE(fs::exists(root_ / "game/resources"));

    auto mapped = assets(true, {"sound/a.ogg", "b.txt"});
    ASSERT_TRUE(fill_legacy_resources(root_ / "game", mapped));
    EXPECT_EQ(read(root_ / "game/resources/sound/a.ogg"), "11");
    // A copy of the right size is kept; one of another size is copied again.
    write(root_ / "game/resources/sound/a.ogg", "xx");
    write(root_ / "game/resources/b.txt", "x");
    ASSERT_TRUE(fill_legacy_resources(root_ / "game", mapped));
    EXPECT_EQ(read(root_ / "game/resources/sound/a.ogg"), "xx");
    EXPECT_EQ(read(root_ / "game/resources/b.txt"), "222");
}

TEST_F(LegacyResourcesTest, NamesThatLeaveTheFolderAreRefused) {
    fs::create_directories(root_ / "outside");
    fs::create_directories(root_ / "assets/virtual/legacy");
    // Any path through this link leads to a folder outside the virtual tree.
    fs::create_directory_symlink(root_ / "outside", root_ / "assets/virtual/legacy/linked");
    // Climbing out, an absolute name and a path through the outward link are each refused.
    for (const std::string name : {"../../escape", "/abs/escape", "linked/escape"}) {
        auto filled = fill_legacy_resources(root_ / "game", assets(false, {name}));
        EXPECT_FALSE(filled) << name;
    }
    // A refused name writes nothing, neither through the link nor above the virtual folder.
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
    EXPECT_FALSE(fs::exists(root_ / "assets/escape"));
    // Nothing to do without a virtual folder.
    EXPECT_TRUE(fill_legacy_resources(root_ / "game", Assets{"modern", std::nullopt}));
}

}  // namespace
}  // namespace tessarine
