/*
 * Tests the temporary-file helpers. TemporaryNames joins a prefix, a UUID and a suffix with
 * with(), and matches() accepts only that exact shape. create_temporary makes such a file in a
 * folder, given as a descriptor plus relative path, and hands back its descriptor and path.
 * remove_leftover_temporaries sweeps that folder by the same pattern. The tests show a sweep keeps
 * any matching file held under an exclusive flock, as a writer in this or another process holds
 * it. It also keeps folders, links and non-matching names, and removes a file once its holder lets
 * go.
 */
#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/uuid.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Prefix "state." and suffix ".tmp", so names read "state.<uuid>.tmp".
constexpr TemporaryNames kState{"state.", ".tmp"};
// A fixed UUID in the accepted shape, so built names are the same on every run.
constexpr std::string_view kUuid = "0f8c2a4e-5b7d-4c1e-9a3f-2d6b8e0c4a71";

// Sorted so the comparisons below do not depend on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every near miss is refused: an extra suffix, a changed case in prefix, suffix or hex, a missing
// prefix, a wrong version or variant digit, missing hyphens, or no UUID at all.
TEST(TemporaryNames, OnlyTheExactShapeIsOurs) {
    const struct {
        std::string name;
        bool ours;
    } cases[] = {
        {"state." + std::string(kUuid) + ".tmp", true},
        {"state." + std::string(kUuid) + ".tmp.bak", false},
        {"state." + std::string(kUuid) + ".TMP", false},
        {"State." + std::string(kUuid) + ".tmp", false},
        {std::string(kUuid) + ".tmp", false},
        {"state.0F8C2A4E-5B7D-4C1E-9A3F-2D6B8E0C4A71.tmp", false},  // not as we write it
        {"state.0f8c2a4e-5b7d-1c1e-9a3f-2d6b8e0c4a71.tmp", false},  // version 1
        {"state.0f8c2a4e-5b7d-4c1e-7a3f-2d6b8e0c4a71.tmp", false},  // another variant
        {"state.0f8c2a4e5b7d4c1e9a3f2d6b8e0c4a71xxxx.tmp", false},
        {"state.tmp", false},
        {"state.json", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kState.matches(c.name), c.ours) << c.name;
    }
    // An empty prefix is allowed: the name is then the UUID plus suffix.
    EXPECT_TRUE((TemporaryNames{"", ".tmp"}.matches(std::string(kUuid) + ".tmp")));
    auto uuid = uuid_v4();
    ASSERT_TRUE(uuid);
    // A name built from a fresh UUID must match, so with() and matches() agree.
    EXPECT_TRUE(kState.matches(kState.with(*uuid)));
}

// A sweep removes what nobody holds and only that: a file being written, in this
// process or another, and anything not named by the writer's pattern stay.
TEST(TemporaryFile, ASweepRemovesOnlyUnheldFilesOfThePattern) {
    TempDir dir;
    auto made = create_temporary(AT_FDCWD, dir.path().native(), kState);
    ASSERT_TRUE(made) << made.error().message();
    // made stays alive, keeping its descriptor open and so its file held through the first sweep.
    const fs::path in_flight = made->path;
    EXPECT_TRUE(kState.matches(in_flight.filename().string()));
    EXPECT_EQ(in_flight.parent_path(), dir.path());

    const std::string leftover = kState.with(kUuid);
    const std::string other_process = kState.with("6a1d9e3c-0b2f-4e8a-8c5d-7f1e3b9a2c40");
    std::ofstream(dir / leftover) << "left by a killed writer";
    std::ofstream(dir / other_process) << "being written";
    // Everything else is someone else's, whatever it looks like.
    const std::vector<std::string> kept = {"state.json", "state.tmp",
                                           "journal." + std::string(kUuid) + ".tmp",
                                           std::string(kUuid) + ".tmp"};
    for (const auto& name : kept) {
        std::ofstream(dir / name) << "keep";
    }
    // A folder and a link with matching names are expected to survive; only files are swept.
    const std::string folder_of_the_shape = kState.with("1b2c3d4e-5f60-4718-a9b0-c1d2e3f40516");
    fs::create_directory(dir / folder_of_the_shape);
    const std::string link_of_the_shape = kState.with("2c3d4e5f-6071-4829-b0c1-d2e3f4051627");
    fs::create_symlink(dir / "state.json", dir / link_of_the_shape);

    // Another process's writer holds its file, as create_temporary would.
    testsupport::HoldingChild writer([&] {
        // The child opens the file and takes a non-blocking exclusive flock; holding() reports
        // whether this lambda succeeded.
        const int fd = ::open((dir / other_process).c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(writer.holding());

    remove_leftover_temporaries(AT_FDCWD, dir.path().native(), kState);
    // The leftover is absent from this list: unheld and of the pattern, it is the only name the
    // first sweep removes.
    std::vector<std::string> expected = kept;
    expected.push_back(in_flight.filename().string());
    expected.push_back(other_process);
    expected.push_back(folder_of_the_shape);
    expected.push_back(link_of_the_shape);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);

    // Once their writers let go, they are leftovers too.
    writer.kill();
    made->fd.reset();
    remove_leftover_temporaries(AT_FDCWD, dir.path().native(), kState);
    expected.erase(std::find(expected.begin(), expected.end(), other_process));
    expected.erase(std::find(expected.begin(), expected.end(), in_flight.filename().string()));
    EXPECT_EQ(names_in(dir.path()), expected);
}

// Writers and sweeps of one folder at once: no writer ever loses its file to a sweep,
// however their steps fall together.
TEST(TemporaryFile, SweepsNeverTakeAFileBeingWritten) {
    TempDir dir;
    // With an empty prefix every "<uuid>.tmp" a writer makes is a sweep target whenever it is not
    // held.
    constexpr TemporaryNames kNames{"", ".tmp"};
    std::atomic<bool> writing{true};
    std::thread sweeper([&] {
        while (writing.load()) {
            remove_leftover_temporaries(AT_FDCWD, dir.path().native(), kNames);
        }
    });
    std::atomic<int> lost{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                auto made = create_temporary(AT_FDCWD, dir.path().native(), kNames);
                const std::string target =
                    (dir / ("w" + std::to_string(w) + "-" + std::to_string(i))).native();
                // A lost file shows as a failed create, a failed write, or a rename that fails
                // because the sweeper removed the file first.
                if (!made || ::write(made->fd.get(), "x", 1) != 1 ||
                    ::rename(made->path.c_str(), target.c_str()) != 0) {
                    ++lost;
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    writing = false;
    sweeper.join();
    EXPECT_EQ(lost.load(), 0);
    // 4 writers × 200 files = 800 renamed targets, with no temporaries left over.
    EXPECT_EQ(names_in(dir.path()).size(), 800u);
}

// Relative to an open folder, a writer's file is its name alone; a missing folder is
// reported as missing and swept as empty.
TEST(TemporaryFile, BelowAnOpenFolder) {
    TempDir dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // UniqueFd owns the folder descriptor so it is closed when the test ends.
    const UniqueFd owned(folder);
    // An empty path means the open folder itself, and the returned path is the bare file name,
    // which matches() accepts as it stands.
    auto made = create_temporary(folder, "", kState, true, 0600);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(kState.matches(made->path));
    struct stat st {};
    ASSERT_EQ(::fstat(made->fd.get(), &st), 0);
    // The permission bits are exactly the 0600 requested.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::write(made->fd.get(), "ab", 2), 2);
    // st is only scratch here: a successful pread shows the descriptor was opened for reading as
    // well as writing.
    EXPECT_EQ(::pread(made->fd.get(), &st, 2, 0), 2);  // readable

    auto missing = create_temporary(folder, "absent", kState);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found());
    // The sweep returns nothing to check; a missing folder must simply be passed over as empty.
    remove_leftover_temporaries(folder, "absent", kState);
}

}  // namespace
}  // namespace zolvantia::platform
