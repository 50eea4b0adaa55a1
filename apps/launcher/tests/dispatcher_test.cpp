// The dispatcher through its test entry: names, argument refusals, guards, the
// start-up gate, and load_catalog against the loopback content host.
#include "launcher/dispatcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "json/document.hpp"
#include "launcher-core/account/discord.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher/startup_work.hpp"
#include "platform/clock.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"

namespace zolvantia::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConfigText;
using testing::Launcher;
using testing::shown;
using testsupport::patience;

TEST(Dispatcher, KnowsExactlyTheTwentyTwoNames) {
    Launcher launcher;
    launcher.start();
    for (std::string_view name : kCommandNames) {
        auto call = launcher.driver().start(name, "{}");
        EXPECT_TRUE(call->handled()) << name;
        ASSERT_TRUE(launcher.driver().wait(*call)) << name;
    }
    for (std::string_view name :
         {"Login", "login ", " login", "LOAD_CATALOG", "load-catalog", "bootstrap\n", "",
          "acknowledge_launcher_updat", "acknowledge_launcher_updates", "open_client_folde"}) {
        EXPECT_FALSE(launcher.driver().start(name, "{}")->handled()) << "[" << name << "]";
    }
}

TEST(Dispatcher, EveryCallIsAnsweredOnce) {
    Launcher launcher;
    launcher.start();
    std::vector<std::shared_ptr<PendingCall>> calls;
    for (int round = 0; round < 3; ++round) {
        for (std::string_view name : kCommandNames) {
            calls.push_back(launcher.driver().start(name, R"({"serverId":"main","logs":false})"));
        }
    }
    for (const auto& call : calls) {
        ASSERT_TRUE(launcher.driver().wait(*call));
    }
    // A late second answer would arrive through the loop: give it the chance.
    launcher.loop().run_until([] { return false; }, 200ms);
    for (const auto& call : calls) {
        EXPECT_EQ(call->answers(), 1);
    }
}

TEST(Dispatcher, RamMbOfTheWrongKindIsRefusedBeforeTheLock) {
    Launcher launcher;
    launcher.start();
    // The test holds the operation lock: a refusal that named the lock would
    // show that the arguments were read too late.
    auto held = launcher.state().operation_lock.try_acquire();
    ASSERT_TRUE(held);
    const std::string prefix = "error: invalid args `ramMb` for command `save_preferences`: ";
    struct Case {
        std::string ram;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"2048.5", "invalid type: floating point `2048.5`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"null", "invalid type: null, expected u32"},
        {"\"2048\"", "invalid type: string \"2048\", expected u32"},
        {"2048.0", "invalid type: floating point `2048.0`, expected u32"},
        {"2e3", "invalid type: floating point `2000.0`, expected u32"},
    };
    for (const auto& c : cases) {
        auto reply = shown(launcher.call("save_preferences",
                                         R"({"ramMb":)" + c.ram + R"(,"automaticMemory":false})"));
        EXPECT_TRUE(reply.starts_with(prefix)) << c.ram << ": " << reply;
        EXPECT_EQ(reply, prefix + c.reason) << c.ram;
    }
    held.reset();
    EXPECT_FALSE(launcher.state().operation_lock.held());
    // A well-formed call reaches the command and the lock is free again after it.
    EXPECT_EQ(shown(launcher.call("save_preferences", R"({"ramMb":4096,"automaticMemory":true})")),
              "null");
    EXPECT_FALSE(launcher.state().operation_lock.held());
    auto prefs = launcher.state().preferences_slot.lock();
    EXPECT_EQ(*prefs, (Preferences{.ram_mb = 4096, .automatic_memory = true}));
}

TEST(Dispatcher, MissingAndMalformedArgumentsNameCommandAndKey) {
    Launcher launcher;
    launcher.start();
    struct Case {
        std::string_view command;
        std::string args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"login", "{}", "command login missing required key username"},
        {"login", R"({"username":"steve"})", "command login missing required key password"},
        {"login", R"({"password":"x","username":5})",
         "invalid args `username` for command `login`: invalid type: integer `5`, expected a "
         "string"},
        {"open_client_folder", R"({"serverId":"main"})",
         "command open_client_folder missing required key logs"},
        {"open_client_folder", R"({"serverId":"main","logs":0})",
         "invalid args `logs` for command `open_client_folder`: invalid type: integer `0`, "
         "expected a boolean"},
        {"open_client_folder", R"({"serverId":null,"logs":false})",
         "invalid args `serverId` for command `open_client_folder`: invalid type: null, "
         "expected a string"},
        {"launch_game", "[]", "command launch_game missing required key serverId"},
        {"launch_game", "not json", "command launch_game missing required key serverId"},
        {"prepare_server", R"({"serverId":["main"]})",
         "invalid args `serverId` for command `prepare_server`: invalid type: sequence, "
         "expected a string"},
        {"register_account", R"({"username":"a","password":"b"})",
         "command register_account missing required key confirmation"},
        {"upload_skin", R"({"image":"aGk=","variant":{}})",
         "invalid args `variant` for command `upload_skin`: invalid type: map, expected a "
         "string"},
        {"save_preferences", R"({"ramMb":4096})",
         "command save_preferences missing required key automaticMemory"},
        {"save_preferences", R"({"automaticMemory":"yes"})",
         "command save_preferences missing required key ramMb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(launcher.call(c.command, c.args)), "error: " + c.expected)
            << c.command << " " << c.args;
    }
    // Keys a command does not take are ignored, and so is the body of a command
    // without keyed arguments.
    EXPECT_TRUE(launcher.call("bootstrap", R"({"serverId":"main"})").has_value());
    EXPECT_TRUE(launcher.call("bootstrap", "not json").has_value());
    EXPECT_EQ(shown(launcher.call("open_client_folder",
                                  R"({"serverId":"main","logs":true,"extra":[1,2]})")),
              "error: Сначала установи сборку");
}

TEST(Dispatcher, LaunchWaitsForTheAcknowledgement) {
    Launcher launcher;
    launcher.start();
    const std::string pending = "error: " + std::string(kStartupPendingText);
    EXPECT_EQ(shown(launcher.call("launch_game", R"({"serverId":"main"})")), pending);
    EXPECT_EQ(shown(launcher.call("install_launcher_update")), pending);
    // Nothing else is held back by it.
    EXPECT_NE(shown(launcher.call("prepare_server", R"({"serverId":"main"})")), pending);

    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    EXPECT_TRUE(launcher.state().startup_acknowledged.load());
    EXPECT_NE(shown(launcher.call("launch_game", R"({"serverId":"main"})")), pending);
    // A later confirmation runs again and keeps the gate open.
    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Обновление доступно только в установленном лаунчере");
}

TEST(Dispatcher, AcknowledgementAnswersOnTheCallingThread) {
    Launcher launcher;
    launcher.start();
    std::optional<CommandOutcome> seen;
    EXPECT_TRUE(dispatch_command(launcher.app(), "acknowledge_launcher_update", "{}",
                                 [&](CommandOutcome outcome) { seen = std::move(outcome); }));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(shown(*seen), "null");
}

TEST(Dispatcher, FailedAcknowledgementKeepsTheGateClosed) {
    Launcher launcher;
    launcher.start();
    launcher.executable_path.reset();
    const auto failed = shown(launcher.call("acknowledge_launcher_update"));
    EXPECT_TRUE(failed.starts_with("error: ")) << failed;
    EXPECT_NE(failed.find("/proc/self/exe"), std::string::npos) << failed;
    EXPECT_FALSE(launcher.state().startup_acknowledged.load());
    const std::string pending = "error: " + std::string(kStartupPendingText);
    EXPECT_EQ(shown(launcher.call("launch_game", R"({"serverId":"main"})")), pending);
    EXPECT_EQ(shown(launcher.call("install_launcher_update")), pending);

    // Once a later call succeeds the gate opens.
    launcher.executable_path = launcher.executable();
    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    EXPECT_NE(shown(launcher.call("launch_game", R"({"serverId":"main"})")), pending);
}

// A pending record that does not read is set aside and opens the gate; one that
// reads but names no transaction keeps it closed with its own text.
TEST(Dispatcher, DamagedPendingUpdateIsSetAsideButAForeignOneKeepsTheGateClosed) {
    const std::string pending = "error: " + std::string(kStartupPendingText);
    // A record that does not read, and a folder or a pipe in the record's place.
    for (int damage = 0; damage < 3; ++damage) {
        SCOPED_TRACE(damage);
        Launcher launcher;
        launcher.start();
        const auto updates = launcher.executable().parent_path() / ".launcher-updates";
        if (damage == 0) {
            testing::write_file(updates / "pending.json", "{\"not\":\"a job\"}");
        } else if (damage == 1) {
            testing::write_file(updates / "pending.json" / "inner", "x");
        } else {
            fs::create_directories(updates);
            ASSERT_EQ(::mkfifo((updates / "pending.json").c_str(), 0644), 0);
        }
        EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
        EXPECT_TRUE(launcher.state().startup_acknowledged.load());
        EXPECT_FALSE(fs::exists(updates / "pending.json"));
        EXPECT_NE(shown(launcher.call("launch_game", R"({"serverId":"main"})")), pending);
    }
    {
        Launcher launcher;
        launcher.start();
        testing::write_file(launcher.executable().parent_path() / ".launcher-updates/pending.json",
                            R"({"id":"not-a-uuid","target":"zolvantia","parentPid":1,)"
                            R"("oldVersion":"0.4.0","oldSha256":"a","newVersion":"0.4.1"})");
        EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")),
                  "error: Неверное состояние обновления");
        EXPECT_FALSE(launcher.state().startup_acknowledged.load());
        EXPECT_EQ(shown(launcher.call("launch_game", R"({"serverId":"main"})")), pending);
    }
}

TEST(Dispatcher, GuardsWhileAnOperationRuns) {
    Launcher launcher;
    launcher.start();
    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    auto held = launcher.state().operation_lock.try_acquire();
    ASSERT_TRUE(held);
    struct Case {
        std::string_view command;
        std::string args;
        std::string expected;
    };
    const std::string busy = "error: " + std::string(kBusyText);
    const std::string build = "error: " + std::string(kBuildBusyText);
    const std::vector<Case> cases = {
        {"login", R"({"username":"a","password":"b"})", busy},
        {"logout", "{}", busy},
        {"get_skin", "{}", busy},
        {"reset_skin", "{}", busy},
        {"upload_skin", R"({"image":"","variant":"classic"})", busy},
        {"launch_game", R"({"serverId":"main"})", build},
        {"load_catalog", "{}", busy},
        {"renew_account", "{}", busy},
        {"prepare_server", R"({"serverId":"main"})", build},
        {"register_account", R"({"username":"a","password":"b","confirmation":"b"})", busy},
        {"save_preferences", R"({"ramMb":4096,"automaticMemory":false})", busy},
        {"poll_discord_login", "{}", busy},
        {"begin_discord_login", "{}", busy},
        {"cancel_discord_login", "{}", busy},
        {"install_launcher_update", "{}", busy},
        // These never take it.
        // Empty: anything but the busy text.
        {"auth_capabilities", "{}", ""},
        {"open_registration", "{}", ""},
        {"open_client_folder", R"({"serverId":"main","logs":false})",
         "error: Сначала установи сборку"},
        {"check_launcher_update", "{}",
         "error: Автообновление доступно в установленном лаунчере Linux"},
        {"acknowledge_launcher_update", "{}", "null"},
    };
    for (const auto& c : cases) {
        if (c.expected.empty()) {
            EXPECT_NE(shown(launcher.call(c.command, c.args)), busy) << c.command;
            continue;
        }
        EXPECT_EQ(shown(launcher.call(c.command, c.args)), c.expected) << c.command;
    }
    EXPECT_TRUE(launcher.call("bootstrap").has_value());
    EXPECT_TRUE(launcher.call("memory_status").has_value());
}

// Each command checks its guards in its own order: the update install looks at
// the operation lock before the start-up and the game.
TEST(Dispatcher, GuardsComeInEachCommandsOwnOrder) {
    Launcher launcher;
    launcher.start();
    launcher.state().game_running->store(true);
    const std::string busy = "error: " + std::string(kBusyText);
    const std::string pending = "error: " + std::string(kStartupPendingText);
    {
        auto held = launcher.state().operation_lock.try_acquire();
        ASSERT_TRUE(held);
        EXPECT_EQ(shown(launcher.call("install_launcher_update")), busy);
        EXPECT_EQ(shown(launcher.call("launch_game", R"({"serverId":"main"})")), pending);
    }
    EXPECT_EQ(shown(launcher.call("install_launcher_update")), pending);
    EXPECT_FALSE(launcher.state().operation_lock.held());
    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Закрой Minecraft перед обновлением лаунчера");
    EXPECT_FALSE(launcher.state().operation_lock.held());
    launcher.state().game_running->store(false);
    // A pending Discord sign-in comes next, then the configuration.
    auto listener = core::start_loopback_listener();
    ASSERT_TRUE(listener);
    launcher.state().discord_flow.lock()->emplace(
        core::DiscordFlow{.id = {},
                          .verifier = {},
                          .client_token = {},
                          .authorization_url = {},
                          .listener = std::move(*listener),
                          .deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3)});
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Заверши вход через Discord перед обновлением");
    launcher.state().discord_flow.lock()->reset();
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Обновление доступно только в установленном лаунчере");
    EXPECT_FALSE(launcher.state().operation_lock.held());
}

TEST(Dispatcher, GuardsWhileAGameRuns) {
    Launcher launcher;
    launcher.start();
    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    launcher.state().game_running->store(true);
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"login", "Заверши игру перед сменой аккаунта"},
        {"register_account", "Заверши игру перед сменой аккаунта"},
        {"begin_discord_login", "Заверши игру перед сменой аккаунта"},
        {"poll_discord_login", "Заверши игру перед сменой аккаунта"},
        {"renew_account", "Заверши игру перед обновлением сессии"},
        {"logout", "Заверши игру перед выходом из аккаунта"},
        {"get_skin", "Заверши Minecraft перед изменением скина"},
        {"upload_skin", "Заверши Minecraft перед изменением скина"},
        {"reset_skin", "Заверши Minecraft перед изменением скина"},
        {"install_launcher_update", "Закрой Minecraft перед обновлением лаунчера"},
        {"prepare_server", "Игра уже запущена"},
        {"launch_game", "Игра уже запущена"},
    };
    const std::string args =
        R"({"username":"a","password":"b","confirmation":"b","image":"","variant":"slim",)"
        R"("serverId":"main","ramMb":4096,"automaticMemory":false})";
    for (const auto& [command, text] : cases) {
        EXPECT_EQ(shown(launcher.call(command, args)), "error: " + text) << command;
        EXPECT_FALSE(launcher.state().operation_lock.held()) << command;
    }
    EXPECT_EQ(shown(launcher.call("save_preferences", args)), "null");
    EXPECT_TRUE(launcher.call("memory_status").has_value());
    // Cancelling a Discord sign-in works while a game runs.
    EXPECT_EQ(shown(launcher.call("cancel_discord_login")), "null");
    auto view = launcher.call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    EXPECT_NE(view->find(R"("running":true)"), std::string::npos) << *view;
    launcher.state().game_running->store(false);
    view = launcher.call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    EXPECT_NE(view->find(R"("running":false)"), std::string::npos) << *view;
}

// ------------------------------------------------------------- load_catalog

constexpr std::string_view kCatalogKeyLabel = "catalog";

class LoadCatalog : public ::testing::Test {
  protected:
    void SetUp() override {
        core::HttpClient::trust_test_authority_for_tests(server_.ca().ca_pem());
        launcher_ = started();
    }

    // A launcher of its own, with a data folder of its own, against the server.
    // A fetch ends by its time-out only when it is stuck: answers below are held
    // back until the test's checks are done.
    std::unique_ptr<Launcher> started(RunnerOptions runner = {},
                                      std::chrono::milliseconds timeout = patience) const {
        ConfigText config;
        config.catalog_url = server_.url("/catalog.json");
        config.download_origins = {server_.url("/")};
        auto launcher = std::make_unique<Launcher>(config);
        AppServices services;
        services.catalog.fetch.timeout = timeout;
        services.catalog.fetch.retry_pause = 10ms;
        launcher->start(std::move(services), runner);
        return launcher;
    }

    // A catalog of one server, valid for an hour unless said otherwise, signed by
    // the configuration's key unless another is named.
    std::string signed_catalog(std::uint64_t sequence, std::chrono::seconds valid_for = 1h,
                               std::string_view key_label = kCatalogKeyLabel) const {
        core::Server server{.id = "main",
                            .name = "Зольвантия",
                            .description = "Выживание",
                            .tag = "new",
                            .address = "play.zolvantia.example:25565",
                            .manifest_url = *url::Url::parse(server_.url("/manifests/main.json")),
                            .manifest_sha256 = std::string(64, 'c'),
                            .release_id = "r1",
                            .playable = true,
                            .minecraft = "1.21.1",
                            .loader_version = "21.1.252"};
        core::Catalog catalog{
            .schema = 1,
            .sequence = sequence,
            .expires_at = static_cast<std::uint64_t>(platform::unix_now() + valid_for.count()),
            .servers = {server}};
        return testnet::make_envelope(json::write_document(catalog),
                                      testnet::KeyPair::from_label(key_label));
    }

    testnet::Server server_;
    std::unique_ptr<Launcher> launcher_;
};

TEST_F(LoadCatalog, AnswersTheVerifiedView) {
    server_.route("GET", "/catalog.json", testnet::Reply{.body = signed_catalog(4)});
    auto view = launcher_->call("load_catalog");
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->starts_with(R"({"schema":1,"sequence":4,"expiresAt":)")) << *view;
    EXPECT_NE(view->find(R"("servers":[{"id":"main","name":"Зольвантия")"), std::string::npos);
    EXPECT_TRUE(view->ends_with(R"(,"offline":false})")) << *view;
    EXPECT_TRUE(fs::exists(launcher_->state().data_dir / ".zolvantia" / "catalog-state.json"));
    EXPECT_FALSE(launcher_->state().operation_lock.held());

    // An older catalog afterwards is refused with the loader's own text.
    server_.route("GET", "/catalog.json", testnet::Reply{.body = signed_catalog(3)});
    EXPECT_EQ(shown(launcher_->call("load_catalog")),
              "error: Каталог серверов устарел или был изменён");
}

TEST_F(LoadCatalog, SecondLoadIsRefusedWhileTheFirstRuns) {
    // The first load's answer waits until the checks below are done, however long
    // they take on a busy machine.
    std::promise<void> checked;
    std::shared_future<void> release = checked.get_future().share();
    server_.route("GET", "/catalog.json",
                  testnet::Handler([release, body = signed_catalog(1)](const testnet::Request&) {
                      release.wait();
                      return testnet::Reply{.body = body};
                  }));
    auto first = launcher_->driver().start("load_catalog");
    ASSERT_TRUE(server_.wait_for_requests(1, patience));
    EXPECT_TRUE(launcher_->state().operation_lock.held());

    EXPECT_EQ(shown(launcher_->call("load_catalog")), "error: " + std::string(kBusyText));
    EXPECT_EQ(
        shown(launcher_->call("save_preferences", R"({"ramMb":4096,"automaticMemory":true})")),
        "error: " + std::string(kBusyText));
    // Commands without the lock still answer meanwhile.
    EXPECT_TRUE(launcher_->call("bootstrap").has_value());
    EXPECT_TRUE(launcher_->call("memory_status").has_value());
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_FALSE(first->answered());

    checked.set_value();
    ASSERT_TRUE(launcher_->driver().wait(*first));
    ASSERT_TRUE(first->outcome()->has_value()) << first->outcome()->error();
    EXPECT_FALSE(launcher_->state().operation_lock.held());
    server_.route("GET", "/catalog.json", testnet::Reply{.body = signed_catalog(2)});
    EXPECT_TRUE(launcher_->call("load_catalog").has_value());
}

TEST_F(LoadCatalog, NetworkFailureHasTheCatalogsOwnWords) {
    server_.route("GET", "/catalog.json", testnet::Reply{.status = 503});
    EXPECT_EQ(shown(launcher_->call("load_catalog")),
              "error: Не удалось получить каталог сборок. Файловый сервис недоступен. Проверь "
              "интернет и нажми «Повторить запуск».");
    EXPECT_FALSE(launcher_->state().operation_lock.held());
}

// A route whose answer is held back until the test releases it; released at the
// latest when it goes, so that a failed check never leaves a fetch stuck.
class HeldBack {
  public:
    ~HeldBack() { release(); }

    // Notes the request's arrival, then answers `reply` once released.
    testnet::Handler handler(testnet::Reply reply) const {
        return [arrival = arrival_, released = released_,
                reply = std::move(reply)](const testnet::Request&) {
            std::call_once(arrival->once, [&] { arrival->arrived.set_value(); });
            released.wait();
            return reply;
        };
    }
    // Whether a request reached the handler: the server logs a request before it
    // finds its route, so the log alone does not say which route answers it.
    bool arrived() const { return arrived_.wait_for(patience) == std::future_status::ready; }
    void release() {
        if (!done_) {
            done_ = true;
            release_.set_value();
        }
    }

  private:
    struct Arrival {
        std::once_flag once;
        std::promise<void> arrived;
    };
    std::shared_ptr<Arrival> arrival_ = std::make_shared<Arrival>();
    std::shared_future<void> arrived_ = arrival_->arrived.get_future().share();
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    bool done_ = false;
};

std::string state_record(Launcher& launcher) {
    std::ifstream file(launcher.state().data_dir / ".zolvantia" / "catalog-state.json");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The start-up's fetch is a head start, never an answer of its own: whatever the
// service answered it, the page's first load answers what a launcher without
// start-up work answers, and leaves the same anti-rollback record for the load
// after it. The one difference: a document that the start-up's fetch has
// brought, and that passes every check of the call against the record as it is
// at the call, stands in for the call's own request, as the answer of a load
// made at that moment. After a failure, no answer yet, or a document the call
// refuses, the call fetches itself at once; a fetch still waiting is called off.
TEST_F(LoadCatalog, TheFirstLoadAnswersAsALoadWithoutStartupWork) {
    const std::string seq4 = signed_catalog(4);
    const std::string seq5 = signed_catalog(5);
    const std::string seq6 = signed_catalog(6);
    // Above every sequence here, so that one check alone refuses each.
    const std::string expired = signed_catalog(7, -1min);
    const std::string foreign = signed_catalog(7, 1h, "another key");
    const std::string record5 =
        core::write_catalog_state({.sequence = 5, .digest = core::sha256_hex(seq5)});
    struct Start {
        const char* name;
        std::optional<testnet::Reply> reply;  // none: no answer until the test releases it
        // The anti-rollback record that the call finds, written after the
        // start-up's fetch has ended; none: a fresh data folder.
        std::optional<std::string> record;
        bool stands_in = false;
    };
    const Start starts[] = {
        // A route's reply is repeated: the fetch's retry meets the second 503.
        {"503 twice", testnet::Reply{.status = 503}, std::nullopt},
        {"404", testnet::Reply{.status = 404}, std::nullopt},
        {"a body over the limit", testnet::Reply{.body = std::string(2'097'153, ' ')},
         std::nullopt},
        {"no answer", std::nullopt, std::nullopt},
        {"a good document", testnet::Reply{.body = seq4}, std::nullopt, true},
        {"a rollback, seq 4 with the record at 5", testnet::Reply{.body = seq4}, record5},
        {"an expired document", testnet::Reply{.body = expired}, std::nullopt},
        {"a document signed by another key", testnet::Reply{.body = foreign}, std::nullopt},
    };
    struct Call {
        const char* name;
        testnet::Reply reply;
    };
    const Call calls[] = {
        {"seq 5", testnet::Reply{.body = seq5}},
        {"seq 6", testnet::Reply{.body = seq6}},
        {"503", testnet::Reply{.status = 503}},
    };
    const std::string record_path = ".zolvantia/catalog-state.json";
    // The first load's answer and record, then the second's, as one text.
    const auto two_loads = [&](Launcher& launcher, const testnet::Reply& second) {
        std::string seen = shown(launcher.call("load_catalog"));
        seen += "\nrecord " + state_record(launcher);
        server_.route("GET", "/catalog.json", second);
        seen += "\n" + shown(launcher.call("load_catalog"));
        seen += "\nrecord " + state_record(launcher);
        return seen;
    };
    for (const Start& start : starts) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string("at start ") + start.name + ", at the call " + call.name);

            // A launcher without start-up work, with a data folder of its own,
            // meets the service as the call does: with the start's document
            // where that stands in, else with the call's answer.
            auto plain = started();
            if (start.record) {
                testing::write_file(plain->state().data_dir / record_path, *start.record);
            }
            server_.route("GET", "/catalog.json", start.stands_in ? *start.reply : call.reply);
            const std::string expected = two_loads(*plain, call.reply);

            // A fetch that hangs does not give up before the test's patience: a
            // call that waited for it would never be answered.
            auto early = start.reply ? started() : started(RunnerOptions{}, 2 * patience);
            HeldBack held;
            if (start.reply) {
                server_.route("GET", "/catalog.json", *start.reply);
            } else {
                // The service answers well once the start-up's request is let go.
                server_.route("GET", "/catalog.json", held.handler(testnet::Reply{.body = seq4}));
            }
            begin_startup_work(early->app());
            if (start.reply) {
                testing::wait_for_startup_work(*early);
            } else {
                ASSERT_TRUE(held.arrived());
            }
            if (start.record) {
                testing::write_file(early->state().data_dir / record_path, *start.record);
            }
            server_.route("GET", "/catalog.json", call.reply);
            const std::size_t at_call = server_.request_count();
            // Answered while the start-up's request is still held back.
            const std::string first = shown(early->call("load_catalog"));
            EXPECT_EQ(server_.request_count() > at_call, !start.stands_in);
            if (!start.reply) {
                // Called off by the call, although its answer is still held back.
                testing::wait_for_startup_work(*early);
            }
            server_.route("GET", "/catalog.json", call.reply);
            std::string seen = first + "\nrecord " + state_record(*early);
            seen += "\n" + shown(early->call("load_catalog"));
            seen += "\nrecord " + state_record(*early);
            EXPECT_EQ(seen, expected);
            EXPECT_FALSE(early->state().operation_lock.held());
        }
    }
}

// The start-up's fetch never takes a worker from the commands: with the pool at
// its floor of four, and the start-up's fetch and three account requests waiting
// on a network that never answers, the commands that need no network answer
// still, and so does the page's first catalog load, which fetches itself.
TEST(StartupWork, AHungNetworkHoldsNoWorkerOfTheCommands) {
    testnet::Server network;
    core::HttpClient::trust_test_authority_for_tests(network.ca().ca_pem());
    HeldBack catalog;
    HeldBack account;
    network.route("GET", "/catalog.json", catalog.handler(testnet::Reply{.status = 404}));
    network.route("GET", "/launcher/capabilities", account.handler(testnet::Reply{.status = 404}));
    ConfigText config;
    config.catalog_url = network.url("/catalog.json");
    config.auth_base_url = network.url("/");
    config.download_origins = {network.url("/")};
    Launcher launcher(config);
    AppServices services;
    // No request gives up before the test is done with it.
    services.catalog.fetch.timeout = 2 * patience;
    services.account.http.timeout = 2 * patience;
    launcher.start(std::move(services), {.workers = 4});
    begin_startup_work(launcher.app());
    ASSERT_TRUE(catalog.arrived());

    std::vector<std::shared_ptr<PendingCall>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(launcher.driver().start("auth_capabilities"));
    }
    ASSERT_TRUE(network.wait_for_requests(4, patience));
    EXPECT_TRUE(launcher.call("memory_status").has_value());
    EXPECT_TRUE(launcher.call("bootstrap").has_value());
    EXPECT_EQ(shown(launcher.call("save_preferences", R"({"ramMb":4096,"automaticMemory":true})")),
              "null");
    EXPECT_EQ(shown(launcher.call("open_client_folder", R"({"serverId":"main","logs":false})")),
              "error: Сначала установи сборку");
    waiting.push_back(launcher.driver().start("load_catalog"));
    EXPECT_TRUE(network.wait_for_requests(5, patience));
    testing::wait_for_startup_work(launcher);
    for (const auto& call : waiting) {
        EXPECT_FALSE(call->answered());
    }

    catalog.release();
    account.release();
    for (const auto& call : waiting) {
        ASSERT_TRUE(launcher.driver().wait(*call));
        EXPECT_FALSE(call->outcome()->has_value());
    }
}

// A first load refused while another command holds the lock leaves the start-up's
// document to the load after it.
TEST_F(LoadCatalog, ARefusedLoadLeavesTheStartupFetch) {
    server_.route("GET", "/catalog.json", testnet::Reply{.body = signed_catalog(2)});
    auto launcher = started();
    begin_startup_work(launcher->app());
    testing::wait_for_startup_work(*launcher);
    {
        auto held = launcher->state().operation_lock.try_acquire();
        ASSERT_TRUE(held);
        EXPECT_EQ(shown(launcher->call("load_catalog")), "error: " + std::string(kBusyText));
    }
    auto view = launcher->call("load_catalog");
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->starts_with(R"({"schema":1,"sequence":2,)")) << *view;
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST(LoadCatalogDevelopment, RefusedBeforeAnyRequest) {
    testnet::Server server;
    ConfigText config;
    config.development = true;
    config.catalog_url = server.url("/catalog.json");
    for (bool startup_work : {false, true}) {
        Launcher launcher(config);
        launcher.start();
        if (startup_work) {
            begin_startup_work(launcher.app());
            testing::wait_for_startup_work(launcher);
        }
        EXPECT_EQ(shown(launcher.call("load_catalog")),
                  "error: Этот файл настроек предназначен только для разработки");
        EXPECT_EQ(server.request_count(), 0u);
    }
}

}  // namespace
}  // namespace zolvantia::app
