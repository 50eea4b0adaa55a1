// Whatever stands where the launcher keeps an entry of its own (a file where a
// folder belongs, a folder where a file does, a pipe, a device) must not stop
// it, now or later: the entry is set aside whole into the quarantine of its
// place, unopened, one diagnostic line says where it went, and the command
// goes on as if the entry had not been there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <future>
#include <iterator>
#include <sstream>

#include "../updater/updater_fixtures.hpp"
#include "install_fixture.hpp"
#include "launcher-core/game/legacy_progress.hpp"
#include "launcher-core/instance_lock.hpp"
#include "launcher-core/updater/confirmation.hpp"
#include "launcher-core/updater/installation.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/planted.hpp"
#include "testsupport/special_entries.hpp"

namespace zolvantia::core::test {
namespace {

using namespace std::chrono_literals;
using testsupport::release_pipes;
using testsupport::set_aside_lines;
using testsupport::SetAside;

enum class Kind { file, folder, pipe, device };
// Whose entry it is: an instance folder's, for the prepare, or the launcher
// folder's, for the start and the update check.
enum class Side { instance, launcher };

struct Place {
    Side side;
    // Below the side's folder; "{needed}" stands for the SHA-256 of a file the
    // build about to be prepared needs.
    const char* path;
    Kind belongs;  // file or folder
};

const Place kPlaces[] = {
    {Side::instance, ".zolvantia", Kind::folder},
    {Side::instance, ".zolvantia/instance.lock", Kind::file},
    {Side::instance, ".zolvantia/state.json", Kind::file},
    {Side::instance, ".zolvantia/journal.json", Kind::file},
    {Side::instance, ".zolvantia/legacy-player-owner.json", Kind::file},
    {Side::instance, ".zolvantia/cache", Kind::folder},
    {Side::instance, ".zolvantia/cache/{needed}", Kind::file},
    {Side::instance, ".zolvantia/pending", Kind::folder},
    {Side::instance, ".zolvantia/quarantine", Kind::folder},
    {Side::instance, "mods", Kind::folder},
    {Side::instance, "config", Kind::folder},
    {Side::launcher, ".launcher-updates", Kind::folder},
    {Side::launcher, ".launcher-updates/pending.json", Kind::file},
    {Side::launcher, ".launcher-updates/highest.json", Kind::file},
    {Side::launcher, ".launcher-updates/installation.lock", Kind::file},
    {Side::launcher, ".launcher-updates/last-result.json", Kind::file},
    {Side::launcher, ".launcher-updates/quarantine", Kind::folder},
};

struct Row {
    Place place;
    Kind planted;
};

// Every place with the other plain kind, a pipe and a character device.
std::vector<Row> rows() {
    std::vector<Row> out;
    for (const Place& place : kPlaces) {
        const Kind other = place.belongs == Kind::file ? Kind::folder : Kind::file;
        for (Kind planted : {other, Kind::pipe, Kind::device}) {
            out.push_back({place, planted});
        }
    }
    return out;
}

const char* kind_text(Kind kind) {
    switch (kind) {
        case Kind::file:
            return "a file";
        case Kind::folder:
            return "a folder";
        case Kind::pipe:
            return "a pipe";
        case Kind::device:
            return "a character device";
    }
    return "";
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.place.path << " as " << kind_text(row.planted);
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    std::string out = info.param.place.side == Side::instance ? "instance_" : "launcher_";
    for (char c : std::string_view(info.param.place.path)) {
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    const char* kinds[] = {"file", "folder", "pipe", "device"};
    return out + "_as_" + kinds[static_cast<int>(info.param.planted)];
}

class OwnedEntry : public NextBuildFixture, public ::testing::WithParamInterface<Row> {
  public:
    void SetUp() override {
        NextBuildFixture::SetUp();
        put(launcher() / "zolvantia-launcher", std::string(6000, 'x'));
        ReleaseFields fields;
        fields.expires_at = unix_now() + 3600;
        server_.route("GET", "/launcher/latest.json",
                      testnet::Reply{.body = signed_release(fields, server_.base_url())});
        ASSERT_TRUE(fetch_latest_release(trust_, launcher(), "0.4.1"));
    }

    fs::path launcher() const { return temp_ / "install"; }
    fs::path side_folder(Side side) const { return side == Side::instance ? folder() : launcher(); }
    static std::string quarantine_of(Side side) {
        return std::string(side == Side::instance ? kQuarantinePath : kUpdatesQuarantine);
    }
    std::string path_of(const Place& place) const {
        std::string path = place.path;
        const std::string needed = "{needed}";
        if (const std::size_t at = path.find(needed); at != std::string::npos) {
            path.replace(at, needed.size(), new_.files[0].sha256);
        }
        return path;
    }

    // What the launcher does with the instance: a prepare under the instance
    // lock, and the local client's owner record.
    Result<void> prepare() {
        auto lock = acquire_instance_lock(folder());
        if (!lock) {
            return std::unexpected(lock.error());
        }
        auto report =
            apply_server_build(manifest_hash(new_), lock->root, config_, new_, events_, options());
        if (!report) {
            return std::unexpected(report.error());
        }
        auto migrated = migrate_legacy_progress(
            folder(), Profile{.id = "3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b", .name = "Alex"});
        if (!migrated) {
            return std::unexpected(migrated.error());
        }
        return {};
    }

    // What the launcher does with its own folder: the start (installation lock,
    // confirmation, rollback notice) and an update check.
    Result<void> start_and_check() {
        auto lock = acquire_installation_lock(launcher());
        if (!lock) {
            return std::unexpected(lock.error());
        }
        if (auto confirmed =
                confirm_started_update(trust_, launcher() / "zolvantia-launcher", "0.4.1");
            !confirmed) {
            return confirmed;
        }
        if (auto notice = take_rollback_notice(launcher(), "0.4.1"); !notice) {
            return std::unexpected(notice.error());
        }
        if (auto fetched = fetch_latest_release(trust_, launcher(), "0.4.1"); !fetched) {
            return std::unexpected(fetched.error());
        }
        return {};
    }

    // The side's command on a thread of its own, with what it wrote to the
    // diagnostic stream. It must not wait on a pipe; should it ever, the pipes
    // are opened from here once patience runs out.
    std::pair<Result<void>, std::string> command(Side side) {
        ::testing::internal::CaptureStderr();
        auto running = std::async(std::launch::async, [&] {
            return side == Side::instance ? prepare() : start_and_check();
        });
        if (running.wait_for(testsupport::patience) != std::future_status::ready) {
            ADD_FAILURE() << "the command waits on a pipe";
            while (running.wait_for(100ms) != std::future_status::ready) {
                release_pipes(temp_.path());
            }
        }
        Result<void> result = running.get();
        return {std::move(result), ::testing::internal::GetCapturedStderr()};
    }

    UpdaterTrust trust_ = make_trust(server_.url("/launcher/latest.json"));
};

TEST_P(OwnedEntry, IsSetAsideAndTheCommandGoesOn) {
    const Row& row = GetParam();
    const Side side = row.place.side;
    const std::string path = path_of(row.place);
    const fs::path entry = side_folder(side) / path;

    fs::remove_all(entry);
    fs::create_directories(entry.parent_path());
    switch (row.planted) {
        case Kind::file:
            put(entry, "planted");
            break;
        case Kind::folder:
            put(entry / "inner", "planted");
            break;
        case Kind::pipe:
            ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
            break;
        case Kind::device:
            if (const int code = testsupport::make_char_device(entry); code != 0) {
                GTEST_SKIP() << testsupport::kNoCharDevice << " (errno " << code << ")";
            }
            break;
    }
    struct stat planted {};
    ASSERT_EQ(::lstat(entry.c_str(), &planted), 0);
    testsupport::OpenWatch watch(entry);
    ASSERT_TRUE(watch.watching());
    // Nothing is set aside into a quarantine unless something is in the way:
    // a folder in the place of a record makes the command use it.
    if (std::string_view(row.place.path).ends_with("/quarantine")) {
        const fs::path record =
            side_folder(side) /
            (side == Side::instance ? ".zolvantia/state.json" : ".launcher-updates/pending.json");
        fs::remove(record);
        put(record / "inner", "planted");
    }

    const auto [result, diagnostics] = command(side);
    ASSERT_TRUE(result) << result.error().debug() << "\n" << diagnostics;
    EXPECT_FALSE(watch.opened());
    if (side == Side::instance) {
        expect_in_place(new_);
        EXPECT_EQ(read_installed_state(root_)->sequence, 2u);
        EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
    }

    // One line for the entry, which says where it went and why.
    const auto lines = set_aside_lines(diagnostics);
    std::vector<SetAside> ours;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(ours),
                 [&](const SetAside& line) { return line.path == path; });
    ASSERT_EQ(ours.size(), 1u) << diagnostics;
    EXPECT_EQ(ours[0].reason, std::string(kind_text(row.planted)) + " where " +
                                  kind_text(row.place.belongs) + " belongs");
    EXPECT_TRUE(ours[0].kept.starts_with(quarantine_of(side) + "/")) << ours[0].kept;
    const fs::path kept = side_folder(side) / ours[0].kept;
    struct stat found {};
    ASSERT_EQ(::lstat(kept.c_str(), &found), 0) << kept;
    EXPECT_EQ(found.st_ino, planted.st_ino);
    EXPECT_EQ(found.st_mode & S_IFMT, planted.st_mode & S_IFMT);
    if (row.planted == Kind::folder) {
        EXPECT_EQ(slurp(kept / "inner"), "planted");
    }

    // Nothing is left that could trouble the command after this one.
    const auto [again, quiet] = command(side);
    ASSERT_TRUE(again) << again.error().debug() << "\n" << quiet;
    EXPECT_TRUE(set_aside_lines(quiet).empty()) << quiet;
}

INSTANTIATE_TEST_SUITE_P(Places, OwnedEntry, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace zolvantia::core::test
