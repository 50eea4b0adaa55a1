/*
 * Checks confirm_started_update and take_rollback_notice against real folders in a temporary
 * directory. The StartupConfirmation fixture writes a launcher image, a pending job and a signed
 * release under .launcher-updates. It then runs the confirmation in one of two ways: confirm uses
 * the clock the tests set, and acknowledge uses the real clock and returns the text the start-up
 * page would show. One sleeping child, started from a copied image, serves the whole suite; each
 * staged transaction hard-links that image as helper.exe, so its helper counts as running.
 * RollbackNotice covers the one-shot last-result.json notice on its own.
 */
#include "launcher-core/updater/confirmation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_modes.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/installation.hpp"
#include "platform/executable.hpp"
#include "testsupport/temp_dir.hpp"
#include "updater_fixtures.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;

// A well-formed UUID used as the transaction id; the refusal cases replace it with "not-a-uuid" or
// an empty string to reach the invalid-state text.
constexpr std::string_view kId = "3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b";
// Passed to signed_release as the release origin; the trust in the fixture is built from a URL
// under this same origin.
constexpr std::string_view kOrigin = "https://updates.example";
// Expected texts are compared for exact equality with error_message, so any change to the
// library's wording must be copied here.
constexpr std::string_view kNotTheRelease =
    "Запущенный лаунчер не совпадает с подписанным выпуском";
constexpr std::string_view kNotTrusted =
    "Обновление лаунчера устарело или не соответствует доверенному каналу";

// Reads the whole file in binary mode so bytes compare exactly; a file that cannot be opened
// yields no characters and reads as an empty string.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Parent folders are created first so a case can write into a transaction or quarantine folder
// that does not exist yet. The temporary stream flushes and closes at the end of the statement,
// before the caller reads the file back.
void write_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A clock the tests set, for releases that expire between staging and start.
std::uint64_t g_clock = 0;
// Passed to confirm_started_update by confirm(). SetUp resets g_clock to the current time, and
// cases move it forward to fields.expires_at to make the staged release expire.
std::uint64_t test_clock() {
    return g_clock;
}

// Each test gets a fresh TempDir with the launcher at install/zolvantia-launcher and the updater
// state in install/.launcher-updates, where the transaction folder is named by job.id.
class StartupConfirmation : public ::testing::Test {
  public:
    // One running process of a helper image for the whole suite; each test
    // links it into its transaction folder, so "its helper still runs".
    static void SetUpTestSuite() {
        // The executable is copied and given owner_all so it can run as the helper image. Because
        // a hard link shares the file, a helper.exe linked to this image is the very file that the
        // sleeping child is executing.
        suite_folder = std::make_unique<testsupport::TempDir>();
        helper_image = suite_folder->path() / "helper-image";
        fs::copy_file(*platform::executable_path(), helper_image);
        fs::permissions(helper_image, fs::perms::owner_all);
        helper = std::make_unique<test::ChildGuard>(test::start_child("sleep", helper_image));
    }
    // The child is killed and collected before the folder holding its image is deleted; the
    // reverse order would remove an image that is still running.
    static void TearDownTestSuite() {
        helper.reset();
        suite_folder.reset();
    }

    void SetUp() override {
        // The clock is reset for each test because earlier cases move it to the expiry time.
        g_clock = unix_now();
        // 6000 filler bytes plus the version text. fields.size and fields.sha256 are taken from
        // these bytes, so changing even one byte later makes the file differ from the signed
        // release.
        executable_bytes = std::string(6000, 'x') + "launcher 0.4.1";
        write_text(executable(), executable_bytes);
        job = Job{.id = std::string(kId),
                  .target = "zolvantia-launcher",
                  .parent_pid = 4242,
                  .old_version = "0.4.0",
                  .old_sha256 = std::string(test::kDigest),
                  .new_version = "0.4.1"};
        fields.size = executable_bytes.size();
        fields.sha256 = sha256_hex(executable_bytes);
        // The release expires one hour after the test's start. Setting g_clock to exactly
        // expires_at is already treated as expired, as the refusal and stale-record cases rely on.
        fields.expires_at = g_clock + 3600;
    }

    fs::path launcher_folder() const { return folder / "install"; }
    fs::path executable() const { return launcher_folder() / "zolvantia-launcher"; }
    fs::path updates() const { return launcher_folder() / ".launcher-updates"; }
    fs::path transaction() const { return updates() / job.id; }
    fs::path ready() const { return transaction() / "ready.json"; }
    fs::path pending() const { return updates() / "pending.json"; }

    // Writes the transaction's signed release, the pending job and, when
    // `live`, a helper.exe that a running process executes.
    void stage(bool live = true) {
        // The release is written before pending.json so the job never names a transaction without
        // its release.
        write_text(transaction() / "release.json", test::signed_release(fields, kOrigin));
        write_text(pending(), *write_job(job));
        if (live) {
            // A hard link, not a copy: a copy would be a file that no process runs (see the
            // "helper not running" case).
            fs::create_hard_link(helper_image, transaction() / "helper.exe");
        }
    }

    // A fresh folder for the next case of a table, with its transaction staged.
    void restage(bool live = true) {
        // Only .launcher-updates is removed. SetUp then rewrites the executable and resets the
        // job, fields and clock, so each table case starts from a newly staged folder in the same
        // TempDir.
        fs::remove_all(updates());
        SetUp();
        stage(live);
    }

    Result<void> confirm() {
        // Confirms version 0.4.1 of the fixture's executable, reading time from g_clock.
        return confirm_started_update(trust, executable(), "0.4.1", &test_clock);
    }
    // The confirmation as the start-up acknowledgement runs it (on the real
    // clock): empty when it succeeds, else the text the page is shown.
    std::string acknowledge() {
        // Uses the real clock. Because of that, a release expired only on g_clock is still valid
        // here.
        auto confirmed = confirm_started_update(trust, executable(), "0.4.1");
        return confirmed ? std::string() : error_message(confirmed.error());
    }

    static inline std::unique_ptr<testsupport::TempDir> suite_folder;
    static inline fs::path helper_image;
    static inline std::unique_ptr<test::ChildGuard> helper;

    testsupport::TempDir folder;
    // The trust URL shares kOrigin, which the signed releases carry.
    UpdaterTrust trust = test::make_trust("https://updates.example/launcher/latest.json");
    std::string executable_bytes;
    Job job;
    test::ReleaseFields fields;
};

// With nothing staged, confirmation succeeds and does not even create the updates folder.
TEST_F(StartupConfirmation, NothingPendingOpensTheGate) {
    EXPECT_EQ(acknowledge(), "");
    EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(StartupConfirmation, WritesTheReadyReceiptForThisLauncher) {
    // Two calls are made to show that confirming again is allowed and rewrites the identical
    // receipt, with keys in the order id, version, status.
    stage();
    const std::string expected = R"({"id":")" + job.id + R"(","version":"0.4.1","status":"ready"})";
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(acknowledge(), "");
        EXPECT_EQ(read_text(ready()), expected);
    }
    // The helper removes the record; the launcher leaves it.
    EXPECT_TRUE(fs::exists(pending()));
    EXPECT_FALSE(fs::exists(transaction() / "result.json"));
}

TEST_F(StartupConfirmation, AnotherLaunchersUpdateIsNotConfirmed) {
    // Each case stages a job that names another version or another target file, so this launcher
    // finds nothing to confirm. The file-name case shows the target is compared with case
    // sensitivity.
    struct Case {
        const char* what;
        std::string new_version;
        std::string target;
    } cases[] = {
        {"another version", "0.4.2", "zolvantia-launcher"},
        {"another file", "0.4.1", "other-launcher"},
        {"another case of the file name", "0.4.1", "Zolvantia-launcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        job.new_version = c.new_version;
        job.target = c.target;
        // No restage here: each call to stage overwrites release.json and pending.json, and
        // stage(false) links no helper, so none is running.
        stage(false);
        // Such a job is not an error: the gate opens, no receipt is written and the record stays
        // for its own launcher.
        EXPECT_EQ(acknowledge(), "");
        EXPECT_FALSE(fs::exists(ready()));
        EXPECT_TRUE(fs::exists(pending()));
    }
}

TEST_F(StartupConfirmation, RefusalsKeepTheGateClosed) {
    struct Case {
        const char* what;
        std::function<void(StartupConfirmation&)> arrange;
        std::string_view error;
    } cases[] = {
        {"id that is no UUID",
         [](StartupConfirmation& t) {
             t.job.id = "not-a-uuid";
             write_text(t.pending(), *write_job(t.job));
         },
         "Неверное состояние обновления"},
        {"empty id",
         [](StartupConfirmation& t) {
             t.job.id = "";
             write_text(t.pending(), *write_job(t.job));
         },
         "Неверное состояние обновления"},
        {"executable one byte different",
         [](StartupConfirmation& t) {
             // Turns "launcher 0.4.1" into "launcher 0.4.2": the size stays the same, but the
             // digest no longer matches the signed one.
             t.executable_bytes.back() = '2';
             write_text(t.executable(), t.executable_bytes);
         },
         kNotTheRelease},
        {"release expired since staging",
         [](StartupConfirmation& t) { g_clock = t.fields.expires_at; }, kNotTrusted},
        {"release superseded by a higher one",
         [](StartupConfirmation& t) {
             // A signed release with a higher sequence in highest.json marks the staged one as
             // superseded.
             test::ReleaseFields higher = t.fields;
             higher.version = "0.4.2";
             higher.sequence = 3;
             write_text(t.updates() / "highest.json", test::signed_release(higher, kOrigin));
         },
         "Попытка отката или подмены выпуска лаунчера"},
        {"release signed by another key",
         [](StartupConfirmation& t) {
             write_text(
                 t.transaction() / "release.json",
                 test::signed_release(t.fields, kOrigin, testnet::KeyPair::from_label("stranger")));
         },
         "Подпись сборки не подтверждена. Установка остановлена"},
        // Files far beyond their records are refused without being read whole.
        {"staged release of a gigabyte",
         [](StartupConfirmation& t) {
             // resize_file makes a sparse gigabyte without writing it, so the test stays cheap;
             // the expected refusal shows that the size is checked before the file is read.
             fs::resize_file(t.transaction() / "release.json", 1ull << 30);
         },
         "Слишком большой манифест"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh staging with a live helper, so one case's arrangement cannot leak
        // into the next.
        restage();
        c.arrange(*this);
        auto confirmed = confirm();
        ASSERT_FALSE(confirmed);
        EXPECT_EQ(error_message(confirmed.error()), c.error);
        // The real clock used by acknowledge does not see the simulated expiry, so for kNotTrusted
        // it would give a different answer.
        if (c.error != kNotTrusted) {
            EXPECT_EQ(acknowledge(), c.error);
        }
        // No refusal writes a ready receipt, and each one keeps pending.json, so the gate stays
        // closed on the next start too.
        EXPECT_FALSE(fs::exists(ready()));
        EXPECT_TRUE(fs::exists(pending()));
    }
}

// A helper that died after the swap leaves pending.json naming this launcher;
// once nobody can read a ready receipt, the record must not hold the gate.
TEST_F(StartupConfirmation, StalePendingRecordIsRemoved) {
    struct Case {
        const char* what;
        std::function<void(StartupConfirmation&)> arrange;
    } cases[] = {
        {"helper not running",
         [](StartupConfirmation& t) { write_text(t.transaction() / "helper.exe", "a copy"); }},
        {"helper missing", [](StartupConfirmation&) {}},
        {"final receipt written, helper still running",
         [](StartupConfirmation& t) {
             fs::create_hard_link(helper_image, t.transaction() / "helper.exe");
             write_text(t.transaction() / "result.json",
                        write_receipt({t.job.id, "0.4.1", "confirmed"}));
         }},
        {"rolled back, helper still running",
         [](StartupConfirmation& t) {
             fs::create_hard_link(helper_image, t.transaction() / "helper.exe");
             write_text(t.transaction() / "result.json",
                        write_receipt({t.job.id, "0.4.0", "rolledBack"}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restage(false);
        c.arrange(*this);
        // The release is expired on purpose. Confirmation still succeeds, which shows that a stale
        // record is removed without checking the release, while release.json stays in place.
        g_clock = fields.expires_at;  // the release has expired meanwhile
        EXPECT_TRUE(confirm());
        EXPECT_FALSE(fs::exists(pending()));
        EXPECT_FALSE(fs::exists(ready()));
        EXPECT_TRUE(fs::exists(transaction() / "release.json"));
    }
}

// A pending record that does not read names nothing anyone could confirm;
// kept, it would close the gate for good. It is kept aside where a person can
// look at it, and the start goes on.
TEST_F(StartupConfirmation, AnUnreadablePendingRecordIsSetAsideAndTheGateOpens) {
    // The folder where an unreadable pending.json is moved, inside .launcher-updates.
    const fs::path quarantine = updates() / "quarantine";
    struct Case {
        const char* what;
        std::function<void(StartupConfirmation&)> arrange;
        bool read;  // small enough to be read, so kept as a copy named by its digest
    } cases[] = {
        {"garbage", [](StartupConfirmation& t) { write_text(t.pending(), "\x01garbage"); }, true},
        {"no job", [](StartupConfirmation& t) { write_text(t.pending(), R"({"id":"x"})"); }, true},
        {"a byte-order mark",
         [](StartupConfirmation& t) {
             // A valid job preceded by a UTF-8 byte-order mark; the expected outcome shows the
             // mark makes the record unreadable.
             write_text(t.pending(), "\xef\xbb\xbf" + *write_job(t.job));
         },
         true},
        {"three megabytes",
         [](StartupConfirmation& t) { write_text(t.pending(), std::string(3'000'000, ' ')); },
         false},
        // Far beyond any record: moved aside without being read.
        {"a gigabyte", [](StartupConfirmation& t) { fs::resize_file(t.pending(), 1ull << 30); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restage();
        c.arrange(*this);
        // The size is taken before acknowledge moves the file, so it can be compared with the kept
        // copy afterwards.
        const auto size = fs::file_size(pending());
        // The content is kept only for records small enough to be read; the larger ones are not
        // read whole.
        const std::string record = c.read ? read_text(pending()) : std::string();

        ::testing::internal::CaptureStderr();
        // stderr is captured around this call alone, so diagnostics holds only what this
        // confirmation printed.
        const std::string answer = acknowledge();
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, "");
        EXPECT_FALSE(fs::exists(pending()));
        EXPECT_FALSE(fs::exists(ready()));

        ASSERT_TRUE(fs::is_directory(quarantine));
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(quarantine)) {
            kept.push_back(entry.path());
        }
        // Exactly one file is kept per case, because restage clears .launcher-updates between
        // cases.
        ASSERT_EQ(kept.size(), 1u);
        const std::string name = kept[0].filename().string();
        EXPECT_TRUE(name.starts_with("pending-") && name.ends_with(".json")) << name;
        EXPECT_EQ(fs::file_size(kept[0]), size);
        if (c.read) {
            // A record that was read is named by the sha256 of its bytes, for example pending-<64
            // hex digits>.json, and its content is unchanged.
            EXPECT_EQ(name, "pending-" + sha256_hex(record) + ".json");
            EXPECT_EQ(read_text(kept[0]), record);
        }
        // One diagnostic line, with paths given relative to the launcher folder and the kept
        // file's name matching the one on disk.
        EXPECT_TRUE(
            diagnostics.starts_with("ZOLVANTIA_SET_ASIDE path=.launcher-updates/pending.json "
                                    "kept=.launcher-updates/quarantine/" +
                                    name + " reason="))
            << diagnostics;
        EXPECT_TRUE(diagnostics.ends_with("\n")) << diagnostics;
        EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;

        // Nothing is left to trouble the next start.
        ::testing::internal::CaptureStderr();
        // With pending.json gone, a second start finds nothing to do and prints nothing.
        EXPECT_EQ(acknowledge(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(StartupConfirmation, ReceiptOfAnotherTransactionIsNotFinal) {
    stage();
    // A final receipt whose id belongs to another transaction does not make this record stale.
    // With the release expired, the record is then checked and refused.
    write_text(transaction() / "result.json",
               write_receipt({"11111111-2222-4333-8444-555555555555", "0.4.1", "confirmed"}));
    g_clock = fields.expires_at;
    auto confirmed = confirm();
    ASSERT_FALSE(confirmed);
    EXPECT_EQ(error_message(confirmed.error()), kNotTrusted);
    EXPECT_TRUE(fs::exists(pending()));
}

// The file the job names is reached like every other updater path: a link
// in its place is refused with the managed-path text, even when it leads to
// the right image.
TEST_F(StartupConfirmation, LauncherFileThatIsALinkIsRefused) {
    stage();
    // The link leads to identical bytes, so the refusal can only come from the link itself.
    write_text(folder / "elsewhere/zolvantia-launcher", executable_bytes);
    fs::remove(executable());
    fs::create_symlink(folder / "elsewhere/zolvantia-launcher", executable());
    auto confirmed = confirm();
    ASSERT_FALSE(confirmed);
    EXPECT_EQ(error_message(confirmed.error()),
              "Ссылка в управляемой папке: установка остановлена");
    EXPECT_FALSE(fs::exists(ready()));
    EXPECT_TRUE(fs::exists(pending()));
}

TEST_F(StartupConfirmation, ExecutableWithoutAFolder) {
    // A bare file name has no parent folder, so no installation folder can be found from it.
    auto confirmed = confirm_started_update(trust, "zolvantia-launcher", "0.4.1");
    ASSERT_FALSE(confirmed);
    EXPECT_EQ(error_message(confirmed.error()), "Нет папки установки");
}

class RollbackNotice : public ::testing::Test {
  protected:
    // The record that take_rollback_notice reads, beside the transaction folders.
    fs::path record() const { return folder / ".launcher-updates/last-result.json"; }

    testsupport::TempDir folder;
};

// The notice is shown once: the first call returns kRollbackNotice and deletes the record, and the
// second finds nothing and returns an empty optional, not an error.
TEST_F(RollbackNotice, ShownOnceForTheVersionPutBack) {
    write_text(record(), write_receipt({std::string(kId), "0.4.1", "rolledBack"}));
    auto notice = take_rollback_notice(folder.path(), "0.4.1");
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, std::optional<std::string>(kRollbackNotice));
    EXPECT_FALSE(fs::exists(record()));
    notice = take_rollback_notice(folder.path(), "0.4.1");
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->has_value());
}

TEST_F(RollbackNotice, OtherRecordsStaySilently) {
    // Each of these is left untouched and gives no notice: a confirmed status, a rollback to
    // another version, a status with different letter case, and JSON cut off before its closing
    // brace.
    const std::string records[] = {
        write_receipt({std::string(kId), "0.4.1", "confirmed"}),
        write_receipt({std::string(kId), "0.4.0", "rolledBack"}),
        write_receipt({std::string(kId), "0.4.1", "RolledBack"}),
        R"({"id":"x","version":"0.4.1","status":"rolledBack")",
    };
    for (const auto& text : records) {
        SCOPED_TRACE(text);
        write_text(record(), text);
        auto notice = take_rollback_notice(folder.path(), "0.4.1");
        ASSERT_TRUE(notice);
        EXPECT_FALSE(notice->has_value());
        EXPECT_EQ(read_text(record()), text);
    }

    // A record of a gigabyte (sparse) is no receipt either, and is not read whole.
    write_text(record(), write_receipt({std::string(kId), "0.4.1", "rolledBack"}));
    // Sparse growth to a gigabyte: the file keeps its size, so it was neither rewritten nor
    // removed.
    fs::resize_file(record(), 1ull << 30);
    auto notice = take_rollback_notice(folder.path(), "0.4.1");
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->has_value());
    EXPECT_EQ(fs::file_size(record()), 1ull << 30);
}

TEST_F(RollbackNotice, LinkedUpdateFolderIsRefused) {
    fs::create_directories(folder / "elsewhere");
    write_text(folder / "elsewhere/last-result.json",
               write_receipt({std::string(kId), "0.4.1", "rolledBack"}));
    // .launcher-updates is a link to another folder; the call fails instead of reading or deleting
    // the record through the link.
    fs::create_directory_symlink(folder / "elsewhere", folder / ".launcher-updates");
    auto notice = take_rollback_notice(folder.path(), "0.4.1");
    ASSERT_FALSE(notice);
    EXPECT_EQ(error_message(notice.error()), "Ссылка в управляемой папке: установка остановлена");
    EXPECT_TRUE(fs::exists(folder / "elsewhere/last-result.json"));
}

}  // namespace
}  // namespace zolvantia::core
