// bootstrap through the dispatcher: the view's fields, the prepared servers,
// the rollback notice and the stored session in the real Secret Service.
#include "launcher/bootstrap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>

#include "app_test_support.hpp"
#include "launcher-core/account/account_actions.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher/dispatcher.hpp"
#include "launcher/startup_work.hpp"
#include "platform/secret_service_store.hpp"
#include "testnet/server.hpp"

namespace zolvantia::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConfigText;
using testing::Launcher;
using testing::shown;
using testing::write_file;

// The whole view is compared as one exact text, so adding, renaming or reordering any field breaks
// this test. Only the data directory is taken from the state, because it lies in a fresh temporary
// folder.
TEST(Bootstrap, TheViewOfAFreshLauncher) {
    Launcher launcher;
    launcher.start();
    auto view = launcher.call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    const std::string data = launcher.state().data_dir.string();
    EXPECT_EQ(
        *view,
        R"({"version":"0.4.1","development":false,"profile":null,"dataDirectory":")" + data +
            R"(","authHost":"id.zolvantia.example",)"
            R"("registrationUrl":"https://id.zolvantia.example/web/registration",)"
            R"("ramMb":10240,"automaticMemory":true,"running":false,"play":null,"localClient":true,)"
            R"("preparedProfiles":[],"updateRecovery":null})");
}

TEST(Bootstrap, AccountAddresses) {
    struct Case {
        std::string base;
        std::string host;
        std::string registration;  // or "error: ..."
    };
    const std::vector<Case> cases = {
        {"https://id.zolvantia.example", "id.zolvantia.example",
         "https://id.zolvantia.example/web/registration"},
        {"https://id.zolvantia.example:8443/zolv///", "id.zolvantia.example",
         "https://id.zolvantia.example:8443/zolv/web/registration"},
        {"https://id.zolvantia.example/zolv/", "id.zolvantia.example",
         "https://id.zolvantia.example/zolv/web/registration"},
        {"http://id.zolvantia.example/", "",
         "error: Для сервера требуется защищённое HTTPS-соединение"},
    };
    for (const auto& c : cases) {
        ConfigText config;
        config.auth_base_url = c.base;
        Launcher launcher(config);
        launcher.start();
        auto view = launcher.call("bootstrap");
        // A plain HTTP base is not refused at setup: bootstrap itself fails with the HTTPS error.
        if (c.registration.starts_with("error: ")) {
            EXPECT_EQ(shown(view), c.registration) << c.base;
            continue;
        }
        ASSERT_TRUE(view) << c.base << ": " << view.error();
        EXPECT_NE(view->find(R"("authHost":")" + c.host + "\""), std::string::npos) << *view;
        EXPECT_NE(view->find(R"("registrationUrl":")" + c.registration + "\""), std::string::npos)
            << *view;
    }
}

TEST(Bootstrap, FlagsAndPreferences) {
    ConfigText config;
    config.development = true;
    config.local_client = false;
    Launcher launcher(config);
    launcher.start();
    {
        // The block ends the slot's lock before bootstrap reads the preferences back.
        auto prefs = launcher.state().preferences_slot.lock();
        *prefs = Preferences{.ram_mb = 6144, .automatic_memory = false};
    }
    launcher.state().game_running->store(true);
    auto view = launcher.call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    // Only fragments are checked, so field order matters only within each fragment, such as ramMb,
    // automaticMemory and running in a row.
    for (std::string_view part :
         {R"("development":true)", R"("ramMb":6144,"automaticMemory":false,"running":true)",
          R"("localClient":false)", R"("updateRecovery":null)"}) {
        EXPECT_NE(view->find(part), std::string::npos) << part << " in " << *view;
    }
}

// ------------------------------------------------------------ prepared servers

class PreparedProfiles : public ::testing::Test {
  protected:
    void SetUp() override {
        launcher_.start();
        data_ = launcher_.state().data_dir;
    }
    // Each instance folder is named after its profile id under the data folder's instances folder.
    fs::path instance(std::string_view name) const { return data_ / "instances" / name; }
    void prepare(std::string_view name, std::string_view state) const {
        write_file(instance(name) / ".zolvantia/state.json", state);
    }
    // Any file at the runtime document's path will do, even "{}", because the listing only
    // requires that it exists as a regular file.
    void install_runtime() const { write_file(data_ / kNeoForgeVersionDocument, "{}"); }
    std::vector<std::string> listed() {
        auto view = launcher_.call("bootstrap");
        EXPECT_TRUE(view) << view.error();
        std::vector<std::string> ids;
        if (!view) {
            return ids;
        }
        // 20 is the length of "preparedProfiles":[. The list ends at the next ], and each quoted
        // string in it is one id. This works because the ids tested contain no quotes or brackets.
        const auto start = view->find(R"("preparedProfiles":[)");
        const auto end = view->find(']', start);
        std::string list = view->substr(start + 20, end - start - 20);
        for (std::size_t at = 0; at < list.size();) {
            const auto open = list.find('"', at);
            if (open == std::string::npos) {
                break;
            }
            const auto close = list.find('"', open + 1);
            ids.push_back(list.substr(open + 1, close - open - 1));
            at = close + 1;
        }
        // Sorted, so the test does not depend on the order in which the launcher lists folders.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    Launcher launcher_;
    fs::path data_;
};

TEST_F(PreparedProfiles, OnlyFoldersWithAUsableSequence) {
    install_runtime();
    struct Case {
        std::string name;
        std::string state;
        bool listed;
    };
    const std::string long_name(65, 'a');
    // A sequence counts only as a positive whole number up to 18446744073709551615, the largest
    // unsigned 64-bit value. It must be the single sequence key of one JSON object with nothing
    // after it, while other keys around it are allowed. Folder names must be 1 to 64 characters of
    // lowercase letters, digits or dashes.
    const std::vector<Case> cases = {
        {"seq-7", R"({"sequence":7})", true},
        {"seq-7-more", R"( {"releaseId":"r1","sequence":7,"files":[{"a":1}]} )", true},
        {"seq-max", R"({"sequence":18446744073709551615})", true},
        {"seq-0", R"({"sequence":0})", false},
        {"seq-neg", R"({"sequence":-3})", false},
        {"seq-frac", R"({"sequence":1.5})", false},
        {"seq-exp", R"({"sequence":1e3})", false},
        {"seq-text", R"({"sequence":"7"})", false},
        {"seq-null", R"({"sequence":null})", false},
        {"seq-big", R"({"sequence":18446744073709551616})", false},
        {"seq-none", R"({"releaseId":"r1"})", false},
        {"seq-twice", R"({"sequence":7,"sequence":8})", false},
        {"seq-array", R"([7])", false},
        {"seq-trailing", R"({"sequence":7} {})", false},
        {"seq-broken", R"({"sequence":7)", false},
        {"-", R"({"sequence":1})", true},
        {"0", R"({"sequence":1})", true},
        {std::string(64, 'z'), R"({"sequence":1})", true},
        {long_name, R"({"sequence":1})", false},
        {"Upper", R"({"sequence":1})", false},
        {"under_score", R"({"sequence":1})", false},
        {"dot.ted", R"({"sequence":1})", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        prepare(c.name, c.state);
        if (c.listed) {
            expected.push_back(c.name);
        }
    }
    // A folder without a state file, a plain file and links to a prepared folder.
    fs::create_directories(instance("empty"));
    write_file(instance("plain-file"), R"({"sequence":1})");
    fs::create_directory_symlink(instance("seq-7"), instance("linked"));
    prepare("outside", R"({"sequence":1})");
    fs::rename(instance("outside"), launcher_.root() / "outside");
    fs::create_directory_symlink(launcher_.root() / "outside", instance("outside"));
    // The state file or its folder as a link.
    prepare("state-link", R"({"sequence":1})");
    // The state file itself becomes a symlink to a valid file outside, and the next case links the
    // .zolvantia folder instead. Neither is listed.
    fs::rename(instance("state-link") / ".zolvantia/state.json", launcher_.root() / "state.json");
    fs::create_symlink(launcher_.root() / "state.json",
                       instance("state-link") / ".zolvantia/state.json");
    prepare("dir-link", R"({"sequence":1})");
    fs::rename(instance("dir-link") / ".zolvantia", launcher_.root() / "zolvantia-dir");
    fs::create_directory_symlink(launcher_.root() / "zolvantia-dir",
                                 instance("dir-link") / ".zolvantia");

    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed(), expected);
}

// The state file is read under its record's limit: a longer one is no state,
// whatever it holds, and is not read whole.
TEST_F(PreparedProfiles, AStateFileBeyondItsLimitIsNoState) {
    install_runtime();
    const std::string state = R"({"sequence":7})";
    // Padding with spaces keeps the JSON valid. With the 14 bytes of {"sequence":7}, the file is
    // exactly kMaxRecordBytes long, and one more space makes it too long.
    const std::string padded_to_limit =
        state + std::string(core::kMaxRecordBytes - state.size(), ' ');
    prepare("at-limit", padded_to_limit);
    prepare("over-limit", padded_to_limit + " ");
    prepare("huge", state);
    // A sparse file of 1 GiB that begins with valid state is still refused, so the size is checked
    // before reading.
    fs::resize_file(instance("huge") / ".zolvantia/state.json", 1ull << 30);  // sparse
    EXPECT_EQ(listed(), std::vector<std::string>{"at-limit"});
}

TEST_F(PreparedProfiles, ListedOnlyWithTheRuntimeDocument) {
    prepare("main", R"({"sequence":3})");
    EXPECT_TRUE(listed().empty());
    // A folder in the document's place is not the document.
    fs::create_directories(data_ / kNeoForgeVersionDocument);
    EXPECT_TRUE(listed().empty());
    fs::remove(data_ / kNeoForgeVersionDocument);
    // A link to a regular file counts.
    write_file(launcher_.root() / "neoforge.json", "{}");
    fs::create_symlink(launcher_.root() / "neoforge.json", data_ / kNeoForgeVersionDocument);
    EXPECT_EQ(listed(), std::vector<std::string>{"main"});
}

// A state file that is a pipe is no state file: opening it would wait for a
// writer forever, with the session slot held.
TEST_F(PreparedProfiles, StateFileThatIsAPipe) {
    install_runtime();
    prepare("main", R"({"sequence":3})");
    testing::make_fifo(instance("piped") / ".zolvantia/state.json");
    // Started without waiting, so the test keeps control even if bootstrap blocks on the pipe.
    auto call = launcher_.driver().start("bootstrap");
    // No writer ever comes by itself: a reader that waited on the pipe would hold
    // the call until the wait gives up.
    const bool answered = launcher_.driver().wait(*call);
    // Lets such a reader go on, so the test can end.
    while (!call->answered()) {
        // Each release lets one waiting reader go on. Repeating it every 100 ms ends the call even
        // if the launcher opens the pipe more than once.
        testing::release_fifo(instance("piped") / ".zolvantia/state.json");
        launcher_.driver().wait(*call, 100ms);
    }
    // answered comes from the first wait, so a reply that needed a released pipe still fails the
    // test.
    ASSERT_TRUE(answered);
    ASSERT_TRUE(call->outcome()->has_value());
    EXPECT_NE(call->outcome()->value().find(R"("preparedProfiles":["main"])"), std::string::npos)
        << call->outcome()->value();
}

TEST_F(PreparedProfiles, NoInstancesFolder) {
    install_runtime();
    EXPECT_TRUE(listed().empty());
}

// ------------------------------------------------------------ rollback notice

constexpr std::string_view kNotice =
    "Новая версия не запустилась. Восстановлен предыдущий лаунчер; твои миры и настройки "
    "сохранены.";

// Builds an update result record with a fixed id and the given version and status.
std::string receipt(std::string_view version, std::string_view status) {
    return R"({"id":"6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab","version":")" + std::string(version) +
           R"(","status":")" + std::string(status) + R"("})";
}

TEST(BootstrapRecovery, RollbackNoticeShownOnce) {
    ConfigText config;
    config.portable_data = true;
    Launcher launcher(config);
    launcher.start();
    const fs::path result =
        launcher.executable().parent_path() / ".launcher-updates/last-result.json";
    // Version 0.4.1 is the launcher's own version as bootstrap shows it. Only that version with
    // status rolledBack produces the notice.
    write_file(result, receipt("0.4.1", "rolledBack"));
    auto first = launcher.call("bootstrap");
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE(first->find(R"("updateRecovery":")" + std::string(kNotice) + "\"}"),
              std::string::npos)
        << *first;
    // Showing the notice removes the record, so the second bootstrap shows nothing.
    EXPECT_FALSE(fs::exists(result));
    auto second = launcher.call("bootstrap");
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->ends_with(R"("updateRecovery":null})")) << *second;

    // Another version or status gives nothing and stays stored.
    for (auto [version, status] : {std::pair{"0.4.0", "rolledBack"}, {"0.4.1", "confirmed"}}) {
        write_file(result, receipt(version, status));
        auto view = launcher.call("bootstrap");
        ASSERT_TRUE(view) << view.error();
        EXPECT_TRUE(view->ends_with(R"("updateRecovery":null})")) << *view;
        EXPECT_TRUE(fs::exists(result));
    }
}

TEST(BootstrapRecovery, OnlyInAnInstalledConfiguration) {
    // None of these three combinations shows the notice. Only portable data without development
    // does, as the test above shows.
    for (auto [portable, development] : {std::pair{false, false}, {true, true}, {false, true}}) {
        ConfigText config;
        config.portable_data = portable;
        config.development = development;
        Launcher launcher(config);
        launcher.start();
        const fs::path result =
            launcher.executable().parent_path() / ".launcher-updates/last-result.json";
        write_file(result, receipt("0.4.1", "rolledBack"));
        // Not even the executable is looked at.
        launcher.executable_path.reset();
        auto view = launcher.call("bootstrap");
        ASSERT_TRUE(view) << view.error();
        EXPECT_TRUE(view->ends_with(R"("updateRecovery":null})")) << *view;
        EXPECT_TRUE(fs::exists(result));
    }
}

TEST(BootstrapRecovery, ExecutableUnknownInAnInstalledConfiguration) {
    ConfigText config;
    config.portable_data = true;
    Launcher launcher(config);
    launcher.start();
    // In that configuration bootstrap needs the executable's folder, so a path that cannot be read
    // fails bootstrap with the readlink error.
    launcher.executable_path.reset();
    const auto reply = shown(launcher.call("bootstrap"));
    EXPECT_TRUE(reply.starts_with("error: ")) << reply;
    EXPECT_NE(reply.find("/proc/self/exe"), std::string::npos) << reply;
}

// An executable without a folder, and an update folder reached through a link,
// stop the bootstrap with their own texts; the record stays where it was.
TEST(BootstrapRecovery, UnusableLauncherFolderFailsTheBootstrap) {
    ConfigText config;
    config.portable_data = true;
    Launcher launcher(config);
    launcher.start();
    const fs::path folder = launcher.executable().parent_path();
    const fs::path elsewhere = launcher.root() / "elsewhere";
    write_file(elsewhere / "last-result.json", receipt("0.4.1", "rolledBack"));

    // A bare file name has no parent folder.
    launcher.executable_path = "zolvantia";
    EXPECT_EQ(shown(launcher.call("bootstrap")), "error: Нет папки лаунчера");

    launcher.executable_path = launcher.executable();
    fs::remove_all(folder / ".launcher-updates");
    // The update folder becomes a symlink to a folder that holds a matching record. Bootstrap
    // refuses it, and the record there stays in place.
    fs::create_directory_symlink(elsewhere, folder / ".launcher-updates");
    EXPECT_EQ(shown(launcher.call("bootstrap")),
              "error: Ссылка в управляемой папке: установка остановлена");
    EXPECT_TRUE(fs::exists(elsewhere / "last-result.json"));
}

// ------------------------------------------------------------ stored session

// The real store, with its reads counted, and a failure of a given kind in
// place of each read while one is set.
class WatchedStore final : public platform::CredentialStore {
  public:
    // Every call is passed to the inner store, except reads while read_fails holds an error kind.
    explicit WatchedStore(std::shared_ptr<platform::CredentialStore> inner)
        : inner_(std::move(inner)) {}

    std::expected<void, platform::CredentialError> write(std::string_view service,
                                                         std::string_view user,
                                                         std::string_view secret) override {
        return inner_->write(service, user, secret);
    }
    std::expected<std::optional<std::string>, platform::CredentialError> read(
        std::string_view service, std::string_view user) override {
        // Counted before the failure check, so refused reads count too.
        ++reads;
        // Loaded once per read, so a test can switch the failure between calls from its own
        // thread.
        if (auto kind = read_fails.load()) {
            return std::unexpected(platform::CredentialError{*kind, "refused"});
        }
        return inner_->read(service, user);
    }
    std::expected<platform::RemoveOutcome, platform::CredentialError> remove(
        std::string_view service, std::string_view user) override {
        return inner_->remove(service, user);
    }

    std::atomic<int> reads{0};
    std::atomic<std::optional<platform::CredentialErrorKind>> read_fails{};

  private:
    std::shared_ptr<platform::CredentialStore> inner_;
};

class StoredSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::in_services()) {
            GTEST_SKIP() << "needs the Secret Service of scripts/with-services.sh";
        }
        // An account service of its own, so parallel runs never share an entry.
        std::random_device random;
        // A random host gives a base of its own, and the entry name below is derived from that
        // base.
        base_ = "https://id-" + std::to_string(random()) + ".zolvantia.example/";
        user_ = "game-session:" + core::sha256_hex(base_);
    }
    void TearDown() override {
        // base_ stays empty when SetUp skipped, so no store is touched then.
        if (!base_.empty()) {
            (void)store_->remove(kAppIdentifier, user_);
        }
    }
    // The start-up's work ends before the page's first call.
    Launcher& start(bool startup_work = false) {
        ConfigText config;
        config.auth_base_url = base_;
        launcher_ = std::make_unique<Launcher>(config);
        AppServices services;
        services.credentials = watched_;
        // One worker keeps the app's background work in a single order.
        launcher_->start(std::move(services), {.workers = 1});
        if (startup_work) {
            // The start-up work is begun and waited for before returning, so any store read it
            // makes is over before the test's first command.
            begin_startup_work(launcher_->app());
            testing::wait_for_startup_work(*launcher_);
        }
        return *launcher_;
    }
    void store(std::string_view text) { ASSERT_TRUE(store_->write(kAppIdentifier, user_, text)); }

    std::shared_ptr<platform::SecretServiceStore> store_ =
        std::make_shared<platform::SecretServiceStore>();
    std::shared_ptr<WatchedStore> watched_ = std::make_shared<WatchedStore>(store_);
    std::string base_;
    std::string user_;
    std::unique_ptr<Launcher> launcher_;
};

constexpr std::string_view kSession =
    R"({"accessToken":"at-1","clientToken":"ct-1",)"
    R"("selectedProfile":{"id":"0f4c9a5e2b7d4c1a9e3f5a6b7c8d9e0f","name":"Steve_01"}})";

TEST_F(StoredSession, NoneStored) {
    Launcher& launcher = start();
    auto view = launcher.call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    EXPECT_NE(view->find(R"("profile":null)"), std::string::npos) << *view;
}

TEST_F(StoredSession, ReadIntoTheSlotOnce) {
    store(kSession);
    Launcher& launcher = start();
    auto view = launcher.call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    EXPECT_NE(
        view->find(R"("profile":{"id":"0f4c9a5e2b7d4c1a9e3f5a6b7c8d9e0f","name":"Steve_01"})"),
        std::string::npos)
        << *view;
    // Bootstrap fills the session slot, and later calls use the slot.
    EXPECT_TRUE(launcher.state().session_slot.lock()->has_value());
    // With the slot filled the store is not read again: a damaged entry now
    // changes nothing.
    store("not json");
    auto again = launcher.call("bootstrap");
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->find(R"("name":"Steve_01")"), std::string::npos) << *again;
}

TEST_F(StoredSession, DamagedSessionIsReportedAndLeftInPlace) {
    // Invalid JSON and a session without clientToken are both refused as damaged.
    for (
        std::string_view text :
        {std::string_view("not json"),
         std::string_view(
             R"({"accessToken":"at","selectedProfile":{"id":"0f4c9a5e2b7d4c1a9e3f5a6b7c8d9e0f","name":"Steve"}})")}) {
        store(text);
        Launcher& launcher = start();
        // Called twice: a damaged entry keeps failing, because it is neither cached in the slot
        // nor removed from the store.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(shown(launcher.call("bootstrap")),
                      "error: Сохранённая сессия повреждена. Войди снова");
        }
        EXPECT_FALSE(launcher.state().session_slot.lock()->has_value());
        auto kept = store_->read(kAppIdentifier, user_);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->value_or(""), text);
    }
}

TEST_F(StoredSession, ProfileThatFailsTheCheck) {
    // "nope" is not a valid profile id, so the stored session is refused with the invalid-profile
    // text instead of the damaged-session text.
    store(R"({"accessToken":"at","clientToken":"ct","selectedProfile":{"id":"nope","name":"x"}})");
    Launcher& launcher = start();
    EXPECT_EQ(shown(launcher.call("bootstrap")),
              "error: Сервер авторизации вернул неверный профиль");
}

// What the page reads must not depend on whether the start-up's work ran: the
// store is read by bootstrap itself, once, as it is when the page asks. A store
// that changed after the start is seen, and one that fails (a locked entry, no
// Secret Service, one that did not answer within its deadline) is waited for
// once.
TEST_F(StoredSession, BootstrapReadsTheStoreAsItIsWhenAsked) {
    constexpr std::string_view kOtherSession =
        R"({"accessToken":"at-2","clientToken":"ct-2",)"
        R"("selectedProfile":{"id":"1a2b3c4d5e6f47a8b9c0d1e2f3a4b5c6","name":"Alex_02"}})";
    using Kind = platform::CredentialErrorKind;
    struct Case {
        const char* name;
        std::optional<std::string_view> stored;  // after the start; none: removed
        std::optional<Kind> read_fails;
        std::string expected;  // a part of the answer
    };
    // The unavailable case shows a signed-out profile, while locked and timed_out show the
    // unavailable-store text. For example, "locked" stores kSession, and bootstrap's single read
    // then fails with Kind::locked.
    const Case cases[] = {
        {"unchanged", kSession, std::nullopt, R"("name":"Steve_01")"},
        {"removed", std::nullopt, std::nullopt, R"("profile":null)"},
        {"damaged", "not json", std::nullopt, "Сохранённая сессия повреждена. Войди снова"},
        {"another account", kOtherSession, std::nullopt, R"("name":"Alex_02")"},
        {"locked", kSession, Kind::locked, "Системное хранилище аккаунтов недоступно"},
        // Nothing can have been stored without a Secret Service: signed out.
        {"no Secret Service", kSession, Kind::unavailable, R"("profile":null)"},
        {"no answer", kSession, Kind::timed_out, "Системное хранилище аккаунтов недоступно"},
    };
    // Each launcher has a data folder of its own; the rest is the same.
    const auto answer = [](Launcher& launcher) {
        // Only the first occurrence of the data folder is replaced, which is where the view's
        // dataDirectory sits.
        std::string text = shown(launcher.call("bootstrap"));
        const std::string folder = launcher.state().data_dir.string();
        if (auto at = text.find(folder); at != std::string::npos) {
            text.replace(at, folder.size(), "DATA");
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first, so the start-up work of this launcher reads the store without a failure.
        watched_->read_fails = std::nullopt;
        store(kSession);
        Launcher& launcher = start(/*startup_work=*/true);
        if (c.stored) {
            store(*c.stored);
        } else {
            ASSERT_TRUE(store_->remove(kAppIdentifier, user_));
        }
        // Set after the start, so only bootstrap's own read meets the failure.
        watched_->read_fails = c.read_fails;
        // The count is taken after the start-up work, so the difference counts only bootstrap's
        // reads, which must be exactly one.
        const int reads = watched_->reads;
        const std::string early = answer(launcher);
        EXPECT_EQ(watched_->reads - reads, 1);
        EXPECT_NE(early.find(c.expected), std::string::npos) << early;
        // A launcher without start-up work meets the same store.
        EXPECT_EQ(answer(start()), early);
    }
}

// Before the first bootstrap the session slot is empty, whatever the store
// holds: the account commands answer as signed out, and logout removes the
// stored entry without asking the service to revoke anything.
TEST_F(StoredSession, CommandsBeforeTheFirstBootstrapFindNoSession) {
    testnet::Server service;
    core::HttpClient::trust_test_authority_for_tests(service.ca().ca_pem());
    std::random_device random;
    // The base is on this test's own server, so every request the launcher sends to it is logged.
    base_ = service.url("/id-" + std::to_string(random()) + "/");
    user_ = "game-session:" + core::sha256_hex(base_);
    const std::string rules(core::kRegistrationRulesText);
    struct Case {
        const char* name;
        const char* args;
        std::string expected;  // empty: the service's own refusal, as without start-up work
    };
    const Case cases[] = {
        {"login", R"({"username":"","password":""})", "error: Введи имя аккаунта и пароль"},
        {"register_account", R"({"username":"","password":"","confirmation":""})",
         "error: " + rules},
        {"begin_discord_login", "{}", ""},
        {"renew_account", "{}", "error: Войди в аккаунт ZOLVANTIA"},
        {"get_skin", "{}", "error: Войди в аккаунт ZOLVANTIA"},
        {"logout", "{}", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Indexed by the bool: index 1 holds the run with start-up work and index 0 the run
        // without.
        std::string answers[2];
        std::vector<std::string> requests[2];
        for (bool startup_work : {true, false}) {
            // Each run starts from the same stored session and an empty request log.
            store(kSession);
            service.clear_log();
            Launcher& launcher = start(startup_work);
            answers[startup_work] = shown(launcher.call(c.name, c.args));
            for (const auto& request : service.requests()) {
                requests[startup_work].push_back(request.method + " " + request.path);
            }
            // Logout must remove the stored entry, even though the slot never held it.
            if (std::string_view(c.name) == "logout") {
                auto kept = store_->read(kAppIdentifier, user_);
                ASSERT_TRUE(kept);
                EXPECT_FALSE(kept->has_value());
            }
        }
        // Both runs must give the same answer and the same requests, so start-up work must not
        // leave a session in the slot.
        EXPECT_EQ(answers[true], answers[false]);
        EXPECT_EQ(requests[true], requests[false]);
        if (!c.expected.empty()) {
            EXPECT_EQ(answers[true], c.expected);
        }
        // No command may treat the stored session as signed in.
        EXPECT_NE(answers[true], "error: Сначала выйди из текущего аккаунта");
        for (const std::string& request : requests[true]) {
            // Logout must not ask the service to revoke the session, so no logged request may name
            // invalidate.
            EXPECT_EQ(request.find("invalidate"), std::string::npos) << request;
        }
    }
}

TEST_F(StoredSession, TwoCallsInFlightEachGetTheirReply) {
    store(kSession);
    Launcher& launcher = start();
    // Both calls are started before any waiting, so they are in flight together. Each PendingCall
    // must get its own reply, and both replies must be the same.
    auto first = launcher.driver().start("bootstrap");
    auto second = launcher.driver().start("bootstrap");
    ASSERT_TRUE(launcher.driver().wait(*first));
    ASSERT_TRUE(launcher.driver().wait(*second));
    ASSERT_TRUE(first->outcome()->has_value());
    EXPECT_EQ(*first->outcome(), *second->outcome());
}

}  // namespace
}  // namespace zolvantia::app
