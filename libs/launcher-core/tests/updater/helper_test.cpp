/*
 * Exercises the update helper: apply_update, restore_update, wait_for_parent_exit and
 * is_update_helper, run against a launcher folder that stage_update really prepared. SetUp stages
 * a transaction and then points the job's parent id at a child that has already ended, so the wait
 * for the old launcher passes. Each launcher the helper starts is driven by the mode that
 * ChildMode puts in the environment, so a test chooses whether the new launcher writes its ready
 * receipt, exits or sleeps. Afterwards each test checks which bytes sit at the launcher path and
 * which of pending.json, result.json and last-result.json exist.
 */
#include "launcher-core/updater/helper.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_modes.hpp"
#include "launcher-core/updater/confirmation.hpp"
#include "launcher-core/updater/records.hpp"
#include "launcher-core/updater/staging.hpp"
#include "platform/executable.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/temp_dir.hpp"
#include "update_fixtures.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

// The release origin; the trust URL on 558 is under the same origin.
constexpr std::string_view kOrigin = "https://127.0.0.1:9";

// Empty on success and the display text otherwise, so one EXPECT_EQ can compare the outcome of any
// result type with an expected message.
std::string failure(const auto& result) {
    return result ? std::string() : result.error().display();
}

// The child mode of every launcher the helper starts while it lives.
class ChildMode {
  public:
    // setenv with overwrite replaces any earlier mode, and the destructor removes the variable so
    // no mode outlives its test.
    explicit ChildMode(const std::string& mode) { ::setenv(kStandInVariable, mode.c_str(), 1); }
    ~ChildMode() { ::unsetenv(kStandInVariable); }
};

// A launcher folder with a staged transaction: the running launcher and the
// candidate are both the launcher stand-in with other bytes after its end, so
// the helper can start either, and the mode says what the started one does.
class Helper : public ::testing::Test {
  protected:
    void SetUp() override {
        // The running launcher has mode 0755; the swap and the restore tests check that this mode
        // is back afterwards.
        write_file(executable, old_bytes, 0755);
        document = release_for(new_bytes, kOrigin);
        // stage_update returns the path of helper.exe inside the transaction folder. That folder
        // is its parent, and the folder's name is the transaction id.
        auto staged = stage_update(trust, executable, "0.4.1", document, new_bytes);
        ASSERT_TRUE(staged) << failure(staged);
        helper = *staged;
        transaction = helper.parent_path();
        id = transaction.filename().string();
        // The launcher that staged it has ended already: a child of ours that
        // ended and was not collected keeps its id for us.
        gone = std::make_unique<ChildGuard>(start_child("exit"));
        // The child must have ended before its pid goes into the job; otherwise the helper would
        // wait for a live process until parent_exit runs out.
        ASSERT_TRUE(*gone->process().wait_for(testsupport::patience));
        set_parent(static_cast<std::uint32_t>(gone->process().pid()));
    }

    void set_parent(std::uint32_t pid) {
        // Both job.json and pending.json are rewritten from the same job, so the two records never
        // name different parents.
        auto job = read_job(read_file(transaction / "job.json"));
        ASSERT_TRUE(job);
        job->parent_pid = pid;
        write_file(transaction / "job.json", *write_job(*job));
        write_file(updates() / "pending.json", *write_job(*job));
    }
    fs::path updates() const { return folder / ".launcher-updates"; }
    // The ready receipt names 0.5.0, the staged release; the rollback receipt names 0.4.1, the
    // running version that is put back.
    std::string ready_receipt() const {
        return write_receipt(Receipt{.id = id, .version = "0.5.0", .status = "ready"});
    }
    std::string rolled_back() const {
        return write_receipt(Receipt{.id = id, .version = "0.4.1", .status = "rolledBack"});
    }
    // Nothing moved: the previous launcher in place, the transaction pending.
    void expect_untouched() const {
        EXPECT_EQ(read_file(executable), old_bytes);
        EXPECT_TRUE(fs::exists(updates() / "pending.json"));
        EXPECT_TRUE(fs::exists(transaction / "candidate.exe"));
        EXPECT_FALSE(fs::exists(transaction / "result.json"));
        EXPECT_FALSE(fs::exists(updates() / "last-result.json"));
    }
    // A rollback restores the old bytes with their 0755 mode and writes the same rolledBack
    // receipt to result.json and to last-result.json, which take_rollback_notice later reads.
    void expect_rolled_back() const {
        EXPECT_EQ(read_file(executable), old_bytes);
        EXPECT_EQ(file_mode(executable), 0755u);
        EXPECT_FALSE(fs::exists(updates() / "pending.json"));
        EXPECT_EQ(read_file(transaction / "result.json"), rolled_back());
        EXPECT_EQ(read_file(updates() / "last-result.json"), rolled_back());
    }

    testsupport::TempDir temp;
    fs::path folder = temp / "launcher";
    fs::path executable = folder / "zolvantia";
    std::string old_bytes = runnable_copy("previous launcher");
    std::string new_bytes = runnable_copy("new launcher 0.5.0");
    UpdaterTrust trust = make_trust("https://127.0.0.1:9/launcher/latest.json");
    std::string document;
    fs::path helper;
    fs::path transaction;
    std::string id;
    std::unique_ptr<ChildGuard> gone;
    // Short polling keeps waits brief; a test that needs a real deadline copies these timings and
    // shortens the confirmation.
    HelperTimings quick{
        .parent_exit = testsupport::patience, .confirmation = testsupport::patience, .poll = 20ms};
};

TEST_F(Helper, SwapsAndConfirmsWhenTheNewLauncherIsReady) {
    // The new launcher writes the ready receipt to this transaction's ready.json.
    ChildMode mode("ready:" + (transaction / "ready.json").string() + "=" + ready_receipt());
    ASSERT_TRUE(apply_update(trust, helper, quick));
    EXPECT_EQ(read_file(executable), new_bytes);
    EXPECT_EQ(file_mode(executable), 0755u);
    EXPECT_FALSE(fs::exists(transaction / "candidate.exe"));
    EXPECT_FALSE(fs::exists(updates() / "pending.json"));
    EXPECT_EQ(read_file(transaction / "result.json"),
              write_receipt(Receipt{.id = id, .version = "0.5.0", .status = "confirmed"}));
    // A confirmed swap leaves no last-result.json, so no rollback notice follows.
    EXPECT_FALSE(fs::exists(updates() / "last-result.json"));
    // The way back stays.
    EXPECT_EQ(read_file(helper), old_bytes);
}

TEST_F(Helper, RollsBackWhenTheNewLauncherEndsFirst) {
    // The new launcher ends without a word; the previous one comes back.
    const fs::path marker = temp / "started-once";
    // The marker shows that a launcher really started before the rollback.
    ChildMode mode("once:" + marker.string() + ":exit");
    ASSERT_TRUE(apply_update(trust, helper, quick));
    expect_rolled_back();
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(Helper, RollsBackAfterTheDeadlineWithoutAReceipt) {
    // A receipt for another version does not count.
    write_file(transaction / "ready.json",
               write_receipt(Receipt{.id = id, .version = "0.4.1", .status = "ready"}));
    const fs::path marker = temp / "started-once";
    ChildMode mode("once:" + marker.string() + ":sleep");
    HelperTimings deadline = quick;
    // One second instead of the patience limit, so the rollback at the deadline comes quickly.
    deadline.confirmation = 1s;
    ASSERT_TRUE(apply_update(trust, helper, deadline));
    expect_rolled_back();
}

TEST_F(Helper, AConfirmationWithoutPendingRecordIsStillConfirmed) {
    // Something removed the pending record while the new launcher came up.
    fs::remove(updates() / "pending.json");
    ChildMode mode("ready:" + (transaction / "ready.json").string() + "=" + ready_receipt());
    auto applied = apply_update(trust, helper, quick);
    EXPECT_TRUE(applied) << failure(applied);
    EXPECT_EQ(read_file(executable), new_bytes);
    EXPECT_NE(read_file(transaction / "result.json").find("confirmed"), std::string::npos);
}

TEST_F(Helper, ANewLauncherThatCannotStartIsRolledBackWithANotice) {
    // Passes every check of the image, but the system cannot run it.
    std::string broken = read_file(executable).substr(0, 64);
    broken.resize(8192, '\0');
    // Program header entries of a size the loader does not know.
    broken[54] = 0;
    broken[55] = 0;
    write_file(transaction / "candidate.exe", broken, 0755);
    const std::string signed_broken = release_for(broken, kOrigin);
    write_file(transaction / "release.json", signed_broken);
    ChildMode mode("once:" + (temp / "started").string() + ":exit");
    auto applied = apply_update(trust, helper, quick);
    // apply_update reports the failure, yet the rollback still completes and leaves a notice for
    // 0.4.1.
    EXPECT_FALSE(applied);
    expect_rolled_back();
    auto notice = take_rollback_notice(folder, "0.4.1");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->value_or(""), kRollbackNotice);
}

TEST_F(Helper, RefusalsBeforeTheSwapChangeNothing) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected;
    };
    ChildMode mode("exit");
    const std::vector<Case> cases = {
        {"another transaction's job",
         [&] {
             auto job = read_job(read_file(transaction / "job.json"));
             job->id = "00000000-0000-4000-8000-000000000000";
             write_file(transaction / "job.json", *write_job(*job));
         },
         "Неверная транзакция обновления"},
        {"a job for another version",
         [&] {
             auto job = read_job(read_file(transaction / "job.json"));
             job->new_version = "0.6.0";
             write_file(transaction / "job.json", *write_job(*job));
         },
         "Неверный выпуск транзакции обновления"},
        {"a damaged backup", [&] { write_file(helper, old_bytes + "x", 0755); },
         "Резервный лаунчер повреждён"},
        {"the launcher changed since staging",
         [&] { write_file(executable, runnable_copy("third"), 0755); },
         "Лаунчер изменился после подготовки обновления"},
        {"a parent id now running another program",
         [&] { set_parent(static_cast<std::uint32_t>(::getpid())); },
         "Не удалось дождаться закрытия исходного лаунчера"},
    };
    // The original job is saved so that, after each case, the job, backup and launcher can be
    // restored; that keeps the cases independent, and expect_untouched at the end checks that
    // nothing was left behind.
    const std::string job = read_file(transaction / "job.json");
    for (const auto& c : cases) {
        c.arrange();
        const std::string before = read_file(executable);
        EXPECT_EQ(failure(apply_update(trust, helper, quick)), c.expected) << c.name;
        EXPECT_EQ(read_file(executable), before) << c.name;
        EXPECT_TRUE(fs::exists(transaction / "candidate.exe")) << c.name;
        EXPECT_FALSE(fs::exists(transaction / "result.json")) << c.name;
        write_file(transaction / "job.json", job);
        write_file(helper, old_bytes, 0755);
        write_file(executable, old_bytes, 0755);
    }
    expect_untouched();
}

TEST_F(Helper, OnlyFromItsOwnTransactionFolder) {
    // The launcher path is outside any transaction folder, so it is refused as a helper.
    EXPECT_EQ(failure(apply_update(trust, executable, quick)),
              "Обновление запущено вне своей папки");
    expect_untouched();
}

TEST_F(Helper, ALauncherHoldingTheLockStopsTheSwap) {
    ChildGuard holder(start_child("lock:" + folder.string()));
    // The marker is awaited so the child holds the lock before apply_update runs; without the wait
    // the test would race the child.
    ASSERT_TRUE(wait_for_file(folder / "child-locked"));
    ChildMode mode("exit");
    EXPECT_EQ(failure(apply_update(trust, helper, quick)),
              "Лаунчер уже открыт. Переключись в его окно");
    expect_untouched();
}

TEST_F(Helper, ACandidateDamagedAfterStagingBringsThePreviousLauncherBack) {
    // The swap would install it: it is refused, and the restore runs instead.
    write_file(transaction / "candidate.exe", new_bytes + "tampered", 0755);
    ChildMode mode("exit");
    EXPECT_TRUE(apply_update(trust, helper, quick));
    expect_rolled_back();
}

TEST(WaitForParentExit, GoneOrEndedIsNoWait) {
    testsupport::TempDir temp;
    ChildGuard ended(start_child("exit"));
    ASSERT_TRUE(*ended.process().wait_for(testsupport::patience));
    // An ended child and an id nobody holds both pass at once, even with a 1 ms limit.
    EXPECT_TRUE(wait_for_parent_exit(static_cast<std::uint32_t>(ended.process().pid()),
                                     temp / "zolvantia", 1ms));
    // The largest id the system never hands out names nobody.
    EXPECT_TRUE(wait_for_parent_exit(0x3fffffff, temp / "zolvantia", 1ms));
}

TEST(WaitForParentExit, ALauncherStillRunningAfterTheLimitFails) {
    ChildGuard running(start_child("sleep"));
    auto self = platform::executable_path();
    ASSERT_TRUE(self);
    // The test binary's own path is given as the launcher path, so the sleeping child runs that
    // launcher; after 200 ms the wait fails, and the child is not killed by it.
    const auto outcome =
        wait_for_parent_exit(static_cast<std::uint32_t>(running.process().pid()), *self, 200ms);
    EXPECT_EQ(failure(outcome), "Не удалось дождаться закрытия исходного лаунчера");
    EXPECT_FALSE(*running.process().has_ended());
}

// Reuses the Helper fixture, so each restore starts from a staged transaction with an ended
// parent.
class Restore : public Helper {};

TEST_F(Restore, PutsThePreviousLauncherBackFromEitherState) {
    ChildMode mode("exit");
    // With the new launcher in place.
    write_file(executable, new_bytes, 0755);
    ASSERT_TRUE(restore_update(trust, helper));
    expect_rolled_back();
    // Again, with the previous one in place: nothing written over it.
    const auto before = fs::last_write_time(executable);
    fs::remove(updates() / "last-result.json");
    ASSERT_TRUE(restore_update(trust, helper));
    EXPECT_EQ(fs::last_write_time(executable), before);
    expect_rolled_back();
    // A missing launcher is written anew.
    fs::remove(executable);
    ASSERT_TRUE(restore_update(trust, helper));
    expect_rolled_back();
}

TEST_F(Restore, AnExpiredReleaseStillAllowsTheWayBack) {
    ReleaseFields fields;
    fields.version = "0.5.0";
    fields.sequence = 3;
    // An expires_at of 1 lies far in the past; the restore still succeeds, because putting the old
    // launcher back does not require a valid release.
    fields.expires_at = 1;
    fields.size = new_bytes.size();
    fields.sha256 = sha256_hex(new_bytes);
    write_file(transaction / "release.json", signed_release(fields, kOrigin));
    ChildMode mode("exit");
    EXPECT_TRUE(restore_update(trust, helper));
    expect_rolled_back();
}

TEST_F(Restore, RefusalsChangeNothing) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected;
    };
    const std::string release = read_file(transaction / "release.json");
    const std::vector<Case> cases = {
        {"a third launcher in place", [&] { write_file(executable, runnable_copy("third"), 0755); },
         "Этот резервный файл не относится к текущему лаунчеру"},
        {"an altered release",
         [&] {
             std::string altered = release;
             // One bit flipped in the middle of the signed text; any refusal text is accepted, as
             // expected is empty.
             altered[altered.size() / 2] ^= 1;
             write_file(transaction / "release.json", altered);
         },
         ""},
        {"a release of another version",
         [&] {
             write_file(transaction / "release.json", release_for(new_bytes, kOrigin, "0.6.0"));
         },
         "Неверный выпуск восстановления"},
    };
    ChildMode mode("exit");
    for (const auto& c : cases) {
        c.arrange();
        const std::string before = read_file(executable);
        const std::string got = failure(restore_update(trust, helper));
        if (c.expected.empty()) {
            EXPECT_FALSE(got.empty()) << c.name;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
        // Each refusal leaves the launcher as it was, keeps pending.json and writes no
        // last-result.json.
        EXPECT_EQ(read_file(executable), before) << c.name;
        EXPECT_TRUE(fs::exists(updates() / "pending.json")) << c.name;
        EXPECT_FALSE(fs::exists(updates() / "last-result.json")) << c.name;
        write_file(transaction / "release.json", release);
        write_file(executable, old_bytes, 0755);
    }
    // A launcher that runs holds the lock: the restore waits for it to close.
    ChildGuard holder(start_child("lock:" + folder.string()));
    // The lock holder must be in place before the restore; restore_update then refuses with the
    // same text as apply_update.
    ASSERT_TRUE(wait_for_file(folder / "child-locked"));
    EXPECT_EQ(failure(restore_update(trust, helper)), "Лаунчер уже открыт. Переключись в его окно");
    expect_untouched();
}

TEST(IsUpdateHelper, OnlyAHelperInItsTransactionFolder) {
    // Only a helper.exe inside .launcher-updates/<UUID>/ counts as the helper.
    EXPECT_TRUE(is_update_helper(
        "/opt/z/.launcher-updates/3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b/helper.exe"));
    EXPECT_FALSE(is_update_helper("/opt/z/.launcher-updates/not-a-uuid/helper.exe"));
    EXPECT_FALSE(is_update_helper("/opt/z/helper.exe"));
}

}  // namespace
}  // namespace zolvantia::core
