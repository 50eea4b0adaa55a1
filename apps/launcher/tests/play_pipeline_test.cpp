// The road of Play through the dispatcher: a signed catalog and build on a
// loopback content host, the game vendor's world on another, an account
// service, and a fake game that records how it was started.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "json/document.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/check_threads.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/instance_lock.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/sha256.hpp"
#include "platform/clock.hpp"
#include "tessarine/download_client.hpp"
#include "testnet/account_service.hpp"
#include "testnet/loader_installer.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"
#include "testnet/test_ca.hpp"
#include "testnet/vendor_world.hpp"
#include "testsupport/patience.hpp"

namespace zolvantia::app {
namespace {

using namespace std::chrono_literals;
using testing::Launcher;
using testing::shown;
using testsupport::patience;
namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::string_view kProfileId = "0123456789abcdef0123456789abcdef";

// Holds whoever passes until it is opened; tells when someone has come.
class Gate {
  public:
    void pass() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_entered(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Every event, and a wait for one of them; an event may be held on its way.
class Events final : public testing::RecordedEvents {
  public:
    void emit(std::string_view event, std::string_view payload) override {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mutex_);
            if (event == held_event_) {
                gate = held_gate_;
            }
        }
        // A slow delivery: the sender waits here until the test lets it go.
        if (gate) {
            gate->pass();
        }
        RecordedEvents::emit(event, payload);
    }
    // Every `event` sent from now on waits at `gate` before it is seen.
    void hold(std::string event, std::shared_ptr<Gate> gate) {
        std::lock_guard lock(mutex_);
        held_event_ = std::move(event);
        held_gate_ = std::move(gate);
    }

  private:
    std::mutex mutex_;
    std::string held_event_;
    std::shared_ptr<Gate> held_gate_;
};

// The runtime steps' standard-error lines.
class Lines {
  public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Looks until `done` holds or the (generous) time is up.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string build_file(std::string_view label) {
    std::string out;
    for (int i = 0; out.size() < 3000; ++i) {
        out += std::string(label) + std::to_string(i) + "\n";
    }
    return out;
}

class PlayRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        core::HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
        tessarine::testing::trust_extra_ca(testnet::TestCa::shared()->ca_pem());
        accounts_.add_account("steve", "secret-password", {std::string(kProfileId), "Steve"});

        // The "machine's Java" behind the vendor's Java stand-in: hands the
        // loader installer's processor to the real Java; otherwise records its
        // arguments, one a line, and ends with the code the test chose.
        game_log_ = scratch_ / "game-arguments";
        exit_code_ = scratch_ / "exit-code";
        fake_java_ = scratch_ / "fake-java";
        hold_ = scratch_ / "hold-game";
        game_fds_ = scratch_ / "game-descriptors";
        java_runs_ = scratch_ / "java-runs";
        java_hold_ = scratch_ / "hold-java";
        {
            std::ofstream out(fake_java_);
            out << "#!/bin/sh\n";
            if (check_java_) {
                // The vendor's Java's version check: recorded with the vendor's
                // Java's process id, held while the test wants it.
                out << "if [ \"$1\" = --version ]; then\n"
                    << "  echo \"$PPID\" >> '" << java_runs_.native() << "'\n"
                    << "  while [ -e '" << java_hold_.native() << "' ]; do sleep 0.05; done\n"
                    << "  exit 0\n"
                    << "fi\n";
            }
            out << "for a in \"$@\"; do if [ \"$a\" = Proc ]; then exec '"
                << fs::canonical("/usr/bin/java").native() << "' \"$@\"; fi; done\n"
                << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << game_log_.native()
                << "'\n"
                << "pwd >> '" << game_log_.native()
                << "'\n"
                // Whole when it appears under its name.
                << "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" << game_fds_.native()
                << ".part'; mv '" << game_fds_.native() << ".part' '" << game_fds_.native() << "'\n"
                << "while [ -e '" << hold_.native() << "' ]; do sleep 0.05; done\n"
                << "exit $(cat '" << exit_code_.native() << "' 2>/dev/null || echo 0)\n";
        }
        ::chmod(fake_java_.c_str(), 0755);
        testnet::VendorWorldOptions world_options;
        world_options.host_java = fake_java_;
        world_options.host_version_check = check_java_;
        world_options.account_arguments = true;
        world_options.client_mappings = true;
        world_options_ = world_options;
        world_.emplace(vendor_, std::move(world_options));
        // The loader's installer on the NeoForge repository; its document keeps
        // the game's main class.
        testnet::route_launcher_loader(vendor_);

        server_ = route_build("main", true);
        route_catalog({server_}, 1);

        testing::ConfigText config;
        config.catalog_url = content_.url("/catalog.json");
        config.download_origins = {content_.url("/")};
        config.auth_base_url = accounts_.base_url();
        config.local_client = local_client_;
        launcher_.emplace(config);
        AppServices services;
        services.events = events_;
        services.credentials = std::make_shared<testing::MemoryStore>();
        services.memory = [available = available_, fails = memory_throws_] {
            if (fails->load()) {
                throw std::runtime_error("the memory figures cannot be read");
            }
            return platform::Result<platform::MemoryFigures>(
                platform::MemoryFigures{.total = 32 * kGiB,
                                        .available = available->load(),
                                        .page_file = available->load() + 4 * kGiB});
        };
        // Generous: a loaded machine under the sanitizers is slow.
        services.catalog.fetch.timeout = 120s;
        services.account.http = {.timeout = 120s, .connect_timeout = 120s};
        services.install.http = {.connect_timeout = 120s, .request_timeout = 120s};
        if (settled_) {
            services.install.settled = *settled_;
        }
        services.runtime.mappings.http = {.connect_timeout = 120s, .request_timeout = 120s};
        services.runtime.hosts.metadata = world_->metadata_host();
        services.runtime.hosts.libraries = world_->libraries_base();
        services.runtime.hosts.resources = world_->resources_base();
        services.runtime.hosts.neoforge_maven = vendor_.url("/releases");
        services.runtime.mappings.data_host = "127.0.0.1";
        services.runtime.error_line = [lines = error_lines_](std::string_view line) {
            lines->add(std::string(line));
        };
        launcher_->start(std::move(services));
    }

    // A build of two files for the server `id`, its signed manifest routed on the
    // content host, and the catalog entry that names it.
    // `edit` changes the manifest before it is signed; the catalog entry stays
    // as for the usual one.
    core::Server route_build(const std::string& id, bool playable,
                             const std::function<void(core::Manifest&)>& edit = {}) {
        std::vector<core::PackFile> files;
        for (const char* name : {"mods/zolvantia-core.jar", "config/zolvantia.toml"}) {
            const std::string body = build_file(name);
            const std::string route = std::string("/files/") + name;
            content_.route("GET", route, testnet::Reply{.body = body});
            files.push_back(core::PackFile{.path = name,
                                           .size = body.size(),
                                           .sha256 = core::sha256_hex(body),
                                           .url = *url::Url::parse(content_.url(route)),
                                           .policy = core::FilePolicy::managed});
        }
        const auto expires = static_cast<std::uint64_t>(platform::unix_now()) + 3600;
        core::Manifest manifest{.schema = 1,
                                .server_id = id,
                                .release_id = "r1",
                                .sequence = 1,
                                .expires_at = expires,
                                .minecraft = "1.21.1",
                                .loader = "neoforge",
                                .loader_version = "21.1.77",
                                .files = files};
        if (edit) {
            edit(manifest);
        }
        const std::string manifest_body = testnet::make_envelope(
            core::write_manifest(manifest), testnet::KeyPair::from_label("catalog"));
        const std::string manifest_route = "/manifests/" + id + ".json";
        content_.route("GET", manifest_route, testnet::Reply{.body = manifest_body});
        manifests_[id] = manifest_body;
        return core::Server{.id = id,
                            .name = "Зольвантия",
                            .description = "Выживание",
                            .tag = "new",
                            .address = "play.zolvantia.example:25570",
                            .manifest_url = *url::Url::parse(content_.url(manifest_route)),
                            .manifest_sha256 = core::sha256_hex(manifest_body),
                            .release_id = "r1",
                            .playable = playable,
                            .minecraft = "1.21.1",
                            .loader_version = "21.1.77"};
    }

    // A game a failed test left waiting ends with it.
    void TearDown() override {
        std::error_code ignored;
        fs::remove(hold_, ignored);
    }

    void route_catalog(std::vector<core::Server> servers, std::uint64_t sequence) {
        core::Catalog catalog{.schema = 1,
                              .sequence = sequence,
                              .expires_at = static_cast<std::uint64_t>(platform::unix_now()) + 3600,
                              .servers = std::move(servers)};
        content_.route("GET", "/catalog.json",
                       testnet::Reply{.body = testnet::make_envelope(
                                          json::write_document(catalog),
                                          testnet::KeyPair::from_label("catalog"))});
    }

    // The build's second file waits at the gate, unanswered, until it opens.
    std::shared_ptr<Gate> hold_build_file() {
        auto gate = std::make_shared<Gate>();
        content_.route(
            "GET", "/files/config/zolvantia.toml",
            [gate, held_file = build_file("config/zolvantia.toml")](const testnet::Request&) {
                gate->pass();
                return testnet::Reply{.body = held_file};
            });
        return gate;
    }

    CommandOutcome call(std::string_view name, std::string_view args = R"({"serverId":"main"})") {
        return launcher_->driver().call(name, args);
    }

    fs::path instance(std::string_view id = "main") {
        return launcher_->state().data_dir / "instances" / id;
    }

    void sign_in() {
        ASSERT_EQ(shown(launcher_->call("acknowledge_launcher_update")), "null");
        ASSERT_EQ(
            shown(launcher_->call("login", R"({"username":"steve","password":"secret-password"})"))
                .substr(0, 1),
            "{");
    }

    // Nothing of a call is left holding: no game flag, the instance free for
    // another launcher, and the operation lock free for the next command.
    void expect_all_released(std::string_view id) {
        EXPECT_FALSE(launcher_->state().game_running->load()) << id;
        EXPECT_TRUE(core::acquire_instance_lock(instance(id)).has_value()) << id;
        EXPECT_FALSE(launcher_->state().operation_lock.held()) << id;
    }

    // What the game's open descriptors lead to; none may be a lock of ours or
    // anything else of the launcher's that would outlive it in the game.
    void expect_clean_descriptors() {
        std::ifstream in(game_fds_);
        ASSERT_TRUE(in.good());
        for (std::string target; std::getline(in, target);) {
            EXPECT_EQ(target.find(".zolvantia"), std::string::npos) << target;
            EXPECT_EQ(target.find(".lock"), std::string::npos) << target;
            EXPECT_FALSE(target.starts_with("socket:")) << target;
        }
    }

    std::vector<std::string> recorded_arguments() {
        std::ifstream in(game_log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    bool local_client_ = true;  // the configuration's
    // How long a file must have been still before what was read of it ahead is
    // trusted (the launcher's own when empty).
    std::optional<std::chrono::milliseconds> settled_;
    // Whether the vendor's Java's version check goes to the machine's Java
    // stand-in, which records it in `java_runs_`.
    bool check_java_ = false;
    // The machine's free memory, as the launcher reads it.
    std::shared_ptr<std::atomic<std::uint64_t>> available_ =
        std::make_shared<std::atomic<std::uint64_t>>(24 * kGiB);
    // Whether reading those figures throws: a fault inside a Play.
    std::shared_ptr<std::atomic<bool>> memory_throws_ = std::make_shared<std::atomic<bool>>(false);
    core::Server server_;
    testsupport::TempDir scratch_;
    fs::path game_log_, exit_code_, fake_java_, hold_, game_fds_, java_runs_, java_hold_;
    testnet::Server content_;
    testnet::Server vendor_;
    testnet::VendorWorldOptions world_options_;
    std::optional<testnet::VendorWorld> world_;
    std::map<std::string, std::string> manifests_;  // signed bodies by server
    testnet::AccountService accounts_{"/id"};
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<Lines> error_lines_ = std::make_shared<Lines>();
    std::optional<Launcher> launcher_;
};

TEST_F(PlayRoad, PrepareAgainOfflineThenLaunch) {
    const std::string expected_result =
        R"({"releaseId":"r1","repaired":2,"quarantined":0,"checked":2})";
    ASSERT_EQ(shown(call("prepare_server")), expected_result);
    EXPECT_TRUE(fs::exists(instance() / "mods/zolvantia-core.jar"));
    EXPECT_TRUE(
        fs::exists(launcher_->state().data_dir / "runtime/zolvantia/authlib-injector-1.2.8.jar"));
    std::vector<std::string> phases;
    for (const auto& [name, payload] : events_->seen()) {
        if (name == kPlayFinishedEvent) {
            continue;
        }
        ASSERT_EQ(name, "installation-progress");
        phases.push_back(payload);
    }
    ASSERT_FALSE(phases.empty());
    EXPECT_NE(phases.back().find(R"("phase":"runtime")"), std::string::npos);
    EXPECT_TRUE(std::any_of(phases.begin(), phases.end(), [](const std::string& p) {
        return p.find("Устанавливаем Java 21, Minecraft и NeoForge") != std::string::npos;
    }));
    // The loader went through its installer: its processor ran, the mappings
    // task was the launcher's, and the loader's version is in place.
    EXPECT_TRUE(std::any_of(phases.begin(), phases.end(), [](const std::string& p) {
        return p.find("Устанавливаем NeoForge") != std::string::npos &&
               p.find("Java") == std::string::npos;
    }));
    const fs::path runtime = launcher_->state().data_dir / "runtime";
    EXPECT_TRUE(fs::exists(runtime / "versions/neoforge-21.1.77/neoforge-21.1.77.json"));
    {
        std::ifstream patched(
            runtime / "libraries/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar",
            std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(patched), {}),
                  testnet::loader_patched_content());
    }
    EXPECT_TRUE(
        fs::exists(runtime / "libraries/net/minecraft/client/1.21.1/client-1.21.1-mappings.txt"));

    // Again, with both the build and the runtime in place: every file is
    // verified where it lies; nothing is downloaded (the base installer reads
    // the Java runtime index anew and the game vendor's layer its version
    // manifest, nothing else; the loader's installer is not run again).
    vendor_.clear_log();
    content_.clear_log();
    EXPECT_EQ(shown(call("prepare_server")),
              R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})");
    for (const auto& request : vendor_.requests()) {
        EXPECT_TRUE(request.path.starts_with("/v1/products/java-runtime/") ||
                    request.path == "/mc/game/version_manifest_v2.json")
            << request.path;
    }
    for (const auto& request : content_.requests()) {
        EXPECT_FALSE(request.path.starts_with("/files/")) << request.path;
    }
    // The instance lock is free after a prepare.
    EXPECT_TRUE(core::acquire_instance_lock(instance()).has_value());

    // Launch: before the start-up acknowledgement, then without a session.
    EXPECT_EQ(shown(call("launch_game")), "error: Дождись завершения запуска лаунчера");
    ASSERT_EQ(shown(launcher_->call("acknowledge_launcher_update")), "null");
    EXPECT_EQ(shown(call("launch_game")), "error: Войди в ZOLV ID перед запуском игры");
    ASSERT_EQ(
        shown(launcher_->call("login", R"({"username":"steve","password":"secret-password"})"))
            .substr(0, 1),
        "{");

    ::unlink(game_log_.c_str());
    events_->clear();
    // An event is waited for only after the command that sends it succeeded.
    ASSERT_EQ(shown(call("launch_game")),
              R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})");
    const auto exited = events_->wait_for("game-exited", patience);
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, R"({"failed":false})");
    EXPECT_EQ(events_->wait_for("client-memory", patience), R"({"ramMb":10240})");
    EXPECT_FALSE(launcher_->state().game_running->load());
    // The watcher freed the instance lock before it said the game ended.
    EXPECT_TRUE(core::acquire_instance_lock(instance()).has_value());

    const auto args = recorded_arguments();
    ASSERT_FALSE(args.empty());
    auto at = [&](std::string_view wanted) {
        return std::find_if(args.begin(), args.end(),
                            [&](const std::string& a) { return a.starts_with(wanted); }) -
               args.begin();
    };
    const auto agent = at("-javaagent:");
    const auto api = at("-Dminecraft.api.env=custom");
    const auto xmx = at("-Xmx");
    const auto main_class = at("net.minecraft.client.main.Main");
    const auto end = static_cast<long>(args.size());
    ASSERT_LT(agent, end);
    ASSERT_LT(api, end);
    ASSERT_LT(xmx, end);
    ASSERT_LT(main_class, end);
    // Agent, then account service, then memory, all before the main class.
    EXPECT_LT(agent, api);
    EXPECT_LT(api, xmx);
    EXPECT_LT(xmx, main_class);
    EXPECT_EQ(args[xmx], "-Xmx10240M");
    EXPECT_EQ(args[at("--username") + 1], "Steve");
    EXPECT_EQ(args[at("--uuid") + 1], kProfileId);
    EXPECT_EQ(args[at("--quickPlayMultiplayer") + 1], "play.zolvantia.example:25570");
    // The loader's own argument, from its version document.
    EXPECT_LT(at("--fml.neoFormVersion"), end);
    // Started in the instance folder.
    EXPECT_EQ(fs::path(args.back()), fs::canonical(instance()));

    // A game that ends badly is reported as failed.
    std::ofstream(exit_code_) << "3";
    events_->clear();
    ASSERT_TRUE(call("launch_game").has_value());
    const auto failed = events_->wait_for("game-exited", patience);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, R"({"failed":true})");
}

TEST_F(PlayRoad, CatalogAndManifestChecksComeBeforeTheInstanceLock) {
    ASSERT_EQ(shown(launcher_->call("acknowledge_launcher_update")), "null");
    core::Server mismatch = server_;
    mismatch.id = "mismatch";
    mismatch.manifest_sha256 = std::string(64, 'a');
    core::Server other_owner = server_;
    other_owner.id = "other";  // main's manifest names another server
    core::Server delivery = server_;
    delivery.id = "delivery";
    delivery.playable = false;
    route_catalog({server_, mismatch, other_owner, delivery}, 2);
    struct Case {
        std::string command, server, text;
    };
    const Case cases[] = {
        {"prepare_server", "absent", "Сервер отсутствует в каталоге"},
        {"prepare_server", "mismatch", "Манифест сборки не соответствует каталогу"},
        {"prepare_server", "other", "Манифест принадлежит другой сборке"},
        // Without a session a launch stops before any manifest is fetched.
        {"launch_game", "main", "Войди в ZOLV ID перед запуском игры"},
    };
    for (const auto& c : cases) {
        content_.clear_log();
        EXPECT_EQ(shown(call(c.command, R"({"serverId":")" + c.server + R"("})")),
                  "error: " + c.text)
            << c.command << " " << c.server;
        EXPECT_FALSE(fs::exists(launcher_->state().data_dir / "instances" / c.server));
    }
    EXPECT_TRUE(content_.requests().size() == 1);  // the catalog only
}

// A server that cannot be played yet, with the configuration's local client
// on: the same build and runtime, then the game without a server to join, with
// the offline player's old progress handed to the account.
TEST_F(PlayRoad, LocalClientPlaysTheDeliveryProfile) {
    const core::Server delivery = route_build("delivery", false);
    route_catalog({server_, delivery}, 2);
    // A single-player world with the offline player's progress.
    const std::string old_id = "a01e3843-e521-3998-958a-f459800e4d11";
    const fs::path world = instance("delivery") / "saves" / "Old World";
    testing::write_file(world / "level.dat", "level");
    testing::write_file(world / "stats" / (old_id + ".json"), R"({"stats":{"played":7}})");
    testing::write_file(world / "advancements" / (old_id + ".json"), R"({"DataVersion":3955})");
    ASSERT_NO_FATAL_FAILURE(sign_in());

    ::unlink(game_log_.c_str());
    events_->clear();
    ASSERT_EQ(shown(call("launch_game", R"({"serverId":"delivery"})")),
              R"({"releaseId":"r1","repaired":2,"quarantined":0,"checked":2})");
    const auto exited = events_->wait_for("game-exited", patience);
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, R"({"failed":false})");
    EXPECT_EQ(events_->wait_for("client-memory", patience), R"({"ramMb":10240})");
    expect_all_released("delivery");

    std::vector<std::string> messages;
    for (const auto& [name, payload] : events_->seen()) {
        if (name == "installation-progress") {
            messages.push_back(payload);
        }
    }
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& p) {
        return p.find(R"("phase":"runtime","message":"Готовим клиент Minecraft")") !=
               std::string::npos;
    }));
    EXPECT_TRUE(fs::exists(instance("delivery") / "mods/zolvantia-core.jar"));
    EXPECT_FALSE(fs::exists(instance("main")));

    const auto args = recorded_arguments();
    ASSERT_FALSE(args.empty());
    auto has = [&](std::string_view wanted) {
        return std::find(args.begin(), args.end(), wanted) != args.end();
    };
    auto after = [&](std::string_view key) -> std::string {
        const auto it = std::find(args.begin(), args.end(), key);
        return it != args.end() && it + 1 != args.end() ? *(it + 1) : "<none>";
    };
    expect_clean_descriptors();
    EXPECT_TRUE(has("--disableMultiplayer"));
    EXPECT_TRUE(has("--disableChat"));
    EXPECT_FALSE(has("--quickPlayMultiplayer"));
    EXPECT_EQ(after("--username"), "Steve");
    EXPECT_EQ(after("--uuid"), kProfileId);
    EXPECT_TRUE(std::any_of(args.begin(), args.end(),
                            [](const std::string& a) { return a.starts_with("-javaagent:"); }));
    EXPECT_TRUE(has("-Xmx10240M"));
    EXPECT_EQ(fs::path(args.back()), fs::canonical(instance("delivery")));

    // The old progress, copied under the account's name; the originals stay.
    const std::string account_file = "01234567-89ab-cdef-0123-456789abcdef.json";
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(world / "stats" / account_file), R"({"stats":{"played":7}})");
    EXPECT_EQ(read(world / "advancements" / account_file), R"({"DataVersion":3955})");
    EXPECT_TRUE(fs::exists(world / "stats" / (old_id + ".json")));
    EXPECT_EQ(read(instance("delivery") / ".zolvantia/legacy-player-owner.json"),
              R"({"schema":1,"ownerUuid":"01234567-89ab-cdef-0123-456789abcdef"})");

    // A damaged owner record stops the start after the runtime step: no game,
    // nothing held, the record left as it was.
    const std::string damaged =
        R"({"schema":2,"ownerUuid":"01234567-89ab-cdef-0123-456789abcdef"})";
    testing::write_file(instance("delivery") / ".zolvantia/legacy-player-owner.json", damaged);
    ::unlink(game_log_.c_str());
    events_->clear();
    EXPECT_EQ(shown(call("launch_game", R"({"serverId":"delivery"})")),
              "error: Повреждена привязка локального прогресса");
    EXPECT_FALSE(fs::exists(game_log_));
    EXPECT_FALSE(events_->wait_for("client-memory", 0s));
    expect_all_released("delivery");
    EXPECT_EQ(read(instance("delivery") / ".zolvantia/legacy-player-owner.json"), damaged);
}

// In automatic mode the game gets the memory resolved last, just before it
// starts: here the free memory drops while the launch is prepared.
TEST_F(PlayRoad, GameGetsTheMemoryResolvedLast) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    // Too little free memory stops a Play before the catalog is fetched.
    available_->store(3 * kGiB);
    content_.clear_log();
    EXPECT_EQ(shown(call("launch_game")),
              "error: Сейчас мало свободной памяти для игры. Закрой тяжёлые программы и нажми "
              "«Повторить запуск».");
    EXPECT_EQ(content_.request_count(), 0u);
    EXPECT_FALSE(launcher_->state().operation_lock.held());
    available_->store(24 * kGiB);

    const std::string client_token = launcher_->state().session_slot.lock()->value().client_token;
    // The account service's refreshes, answered here; the second one comes
    // after the launch command is built, and the free memory drops with it.
    std::atomic<int> refreshes{0};
    accounts_.server().route("POST", accounts_.path("auth/refresh"),
                             [&, available = available_](const testnet::Request&) {
                                 const int n = ++refreshes;
                                 if (n == 2) {
                                     available->store(10 * kGiB);
                                 }
                                 return testnet::Reply{
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = testnet::AccountService::session_json(
                                         "token-" + std::to_string(n), client_token,
                                         {std::string(kProfileId), "Steve"})};
                             });
    ::unlink(game_log_.c_str());
    events_->clear();
    ASSERT_EQ(shown(call("launch_game")).substr(0, 12), R"({"releaseId")");
    EXPECT_EQ(refreshes.load(), 2);
    const auto exited = events_->wait_for("game-exited", patience);
    ASSERT_TRUE(exited);
    EXPECT_EQ(events_->wait_for("client-memory", patience), R"({"ramMb":8192})");
    // The page hears the runtime being checked, then the game's memory, then
    // its end, in that order.
    std::vector<std::string> order;
    for (const auto& [name, payload] : events_->seen()) {
        if (name == kPlayFinishedEvent) {
            continue;
        }
        if (name != "installation-progress") {
            order.push_back(name);
        } else if (payload.find("Проверяем Java 21, Minecraft и NeoForge") != std::string::npos) {
            order.push_back("checking");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"checking", "client-memory", "game-exited"}));
    const auto args = recorded_arguments();
    EXPECT_EQ(std::count_if(args.begin(), args.end(),
                            [](const std::string& a) { return a.starts_with("-Xmx"); }),
              1);
    EXPECT_NE(std::find(args.begin(), args.end(), "-Xmx8192M"), args.end());
    // The game was started with the session of the second refresh.
    const auto token = std::find(args.begin(), args.end(), "--accessToken");
    ASSERT_NE(token, args.end());
    ASSERT_NE(token + 1, args.end());
    EXPECT_EQ(*(token + 1), "token-2");
}

// The game's Java cannot be started after everything else is ready: the page
// gets the file error, no game is reported, and nothing stays held.
TEST_F(PlayRoad, GameThatCannotStartLeavesNothingHeld) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::string client_token = launcher_->state().session_slot.lock()->value().client_token;
    const fs::path jvm = launcher_->state().data_dir / "runtime" / "jvm";
    // The second refresh comes after the launch command is built: the Java
    // it names stops being executable then.
    std::atomic<int> refreshes{0};
    accounts_.server().route("POST", accounts_.path("auth/refresh"), [&](const testnet::Request&) {
        if (++refreshes == 2) {
            for (const auto& entry : fs::recursive_directory_iterator(jvm)) {
                if (entry.path().filename() == "java" &&
                    entry.path().parent_path().filename() == "bin") {
                    fs::permissions(entry.path(), fs::perms::owner_read);
                }
            }
        }
        return testnet::Reply{.headers = {{"Content-Type", "application/json"}},
                              .body = testnet::AccountService::session_json(
                                  "token-" + std::to_string(refreshes.load()), client_token,
                                  {std::string(kProfileId), "Steve"})};
    });
    ::unlink(game_log_.c_str());
    events_->clear();
    const std::string answer = shown(call("launch_game"));
    EXPECT_TRUE(answer.starts_with("error: Ошибка файлов установки: ")) << answer;
    EXPECT_EQ(refreshes.load(), 2);
    EXPECT_FALSE(fs::exists(game_log_));
    expect_all_released("main");
    EXPECT_FALSE(events_->wait_for("client-memory", 0s));
    EXPECT_FALSE(events_->wait_for("game-exited", 1s));
}

class WithoutLocalClient : public PlayRoad {
  protected:
    WithoutLocalClient() { local_client_ = false; }
};

// Without the local client a delivery profile is only prepared: Play refuses
// it before any manifest is fetched, while prepare_server installs it whole.
TEST_F(WithoutLocalClient, DeliveryProfileIsPreparedButNotPlayed) {
    const core::Server delivery = route_build("delivery", false);
    route_catalog({server_, delivery}, 2);
    ASSERT_NO_FATAL_FAILURE(sign_in());
    content_.clear_log();
    EXPECT_EQ(shown(call("launch_game", R"({"serverId":"delivery"})")),
              "error: Это тестовый профиль доставки. Игровой сервер ещё не подключён");
    ASSERT_EQ(content_.requests().size(), 1u);
    EXPECT_EQ(content_.requests()[0].path, "/catalog.json");
    EXPECT_FALSE(fs::exists(instance("delivery")));
    EXPECT_FALSE(launcher_->state().operation_lock.held());

    EXPECT_EQ(shown(call("prepare_server", R"({"serverId":"delivery"})")),
              R"({"releaseId":"r1","repaired":2,"quarantined":0,"checked":2})");
    EXPECT_TRUE(fs::exists(instance("delivery") / "mods/zolvantia-core.jar"));
    EXPECT_TRUE(
        fs::exists(launcher_->state().data_dir / "runtime/zolvantia/authlib-injector-1.2.8.jar"));
    expect_all_released("delivery");
}

// Play pressed twice: the second press is refused at once while the first
// prepares, and refused as a running game once the first has started it; the
// first goes on untouched, and everything is free again when the game ends.
TEST_F(PlayRoad, SecondPlayWhileTheFirstRuns) {
    const core::Server other = route_build("other", true);
    route_catalog({server_, other}, 2);
    {
        // Before the start-up acknowledgement Play says so, whoever holds the
        // operation lock; a prepare has no such wait.
        auto held = launcher_->state().operation_lock.try_acquire();
        ASSERT_TRUE(held);
        EXPECT_EQ(shown(call("launch_game")), "error: Дождись завершения запуска лаунчера");
        EXPECT_EQ(shown(call("prepare_server")), "error: Сборка уже обновляется");
    }
    ASSERT_NO_FATAL_FAILURE(sign_in());

    // Another launcher on the same data folder works on this instance.
    {
        auto elsewhere = core::acquire_instance_lock(instance());
        ASSERT_TRUE(elsewhere.has_value());
        EXPECT_EQ(shown(call("prepare_server")), "error: Эта сборка уже запущена или обновляется");
        EXPECT_EQ(shown(call("launch_game")), "error: Эта сборка уже запущена или обновляется");
        EXPECT_FALSE(launcher_->state().operation_lock.held());
    }

    // The first Play waits inside its build download until the test lets it go.
    const auto gate = hold_build_file();
    // Never leaves a server thread waiting, also when the test stops early.
    const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->open(); });
    std::ofstream(hold_) << "hold";
    ::unlink(game_log_.c_str());
    events_->clear();
    auto first = launcher_->driver().start("launch_game", R"({"serverId":"main"})");
    ASSERT_TRUE(gate->wait_entered(patience));
    const std::pair<std::string, std::string> busy[] = {
        {"launch_game", "main"}, {"prepare_server", "main"}, {"launch_game", "other"}};
    for (const auto& [command, id] : busy) {
        EXPECT_EQ(shown(call(command, R"({"serverId":")" + id + R"("})")),
                  "error: Сборка уже обновляется")
            << command << " " << id;
    }
    EXPECT_EQ(shown(call("load_catalog", "{}")), "error: Дождись завершения текущей операции");
    EXPECT_FALSE(core::acquire_instance_lock(instance()).has_value());
    EXPECT_FALSE(fs::exists(instance("other")));
    gate->open();

    ASSERT_TRUE(launcher_->driver().wait(*first));
    ASSERT_EQ(shown(*first->outcome()),
              R"({"releaseId":"r1","repaired":2,"quarantined":0,"checked":2})");
    EXPECT_EQ(first->answers(), 1);
    // The game runs: every server is refused, the instance stays locked, and
    // the operation lock is free for the rest of the launcher.
    EXPECT_TRUE(launcher_->state().game_running->load());
    ASSERT_TRUE(wait_until([&] { return fs::exists(game_fds_); }, patience));
    expect_clean_descriptors();
    for (const auto& [command, id] : busy) {
        EXPECT_EQ(shown(call(command, R"({"serverId":")" + id + R"("})")),
                  "error: Игра уже запущена")
            << command << " " << id;
    }
    auto locked = core::acquire_instance_lock(instance());
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(core::error_message(std::move(locked.error())),
              "Эта сборка уже запущена или обновляется");
    EXPECT_EQ(shown(call("load_catalog", "{}")).substr(0, 1), "{");
    EXPECT_FALSE(events_->wait_for("game-exited", 0s));

    fs::remove(hold_);
    const auto exited = events_->wait_for("game-exited", patience);
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, R"({"failed":false})");
    expect_all_released("main");
    // Exactly one game was started.
    std::size_t memory_events = 0;
    for (const auto& [name, payload] : events_->seen()) {
        memory_events += name == "client-memory" ? 1 : 0;
    }
    EXPECT_EQ(memory_events, 1u);
    EXPECT_EQ(shown(call("prepare_server")),
              R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})");
}

// A page loaded while a Play runs (the page that pressed Play ended) finds the
// Play in bootstrap with the last progress sent, and learns its end from the
// event that follows it: the reply it lost, or the failure's text.
TEST_F(PlayRoad, APageLoadedDuringAPlayFindsItAndItsEnd) {
    sign_in();
    const auto bootstrap = [&] {
        auto view = launcher_->call("bootstrap");
        EXPECT_TRUE(view) << view.error();
        return Json::parse(view.value_or("{}"));
    };
    const auto finished = [&] {
        std::vector<std::string> payloads;
        for (const auto& [name, payload] : events_->seen()) {
            if (name == kPlayFinishedEvent) {
                payloads.push_back(payload);
            }
        }
        return payloads;
    };
    EXPECT_EQ(bootstrap().at("play"), nullptr);

    const auto gate = hold_build_file();
    const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->open(); });
    std::ofstream(hold_) << "hold";
    events_->clear();
    auto play = launcher_->driver().start("launch_game", R"({"serverId":"main"})");
    ASSERT_TRUE(gate->wait_entered(patience));

    const Json during = bootstrap();
    EXPECT_FALSE(during.at("running").get<bool>());
    const Json& in_flight = during.at("play");
    ASSERT_TRUE(in_flight.is_object()) << during.dump();
    EXPECT_EQ(in_flight.at("serverId"), "main");
    EXPECT_TRUE(in_flight.at("launch").get<bool>());
    // The progress is one the first page was sent; it was sent before the read.
    std::vector<Json> sent;
    for (const auto& [name, payload] : events_->seen()) {
        if (name == "installation-progress") {
            sent.push_back(Json::parse(payload));
        }
    }
    EXPECT_NE(std::find(sent.begin(), sent.end(), in_flight.at("progress")), sent.end())
        << during.dump();
    EXPECT_TRUE(finished().empty());
    gate->open();

    ASSERT_TRUE(launcher_->driver().wait(*play));
    ASSERT_TRUE(play->outcome() && *play->outcome()) << shown(*play->outcome());
    const Json after = bootstrap();
    EXPECT_EQ(after.at("play"), nullptr);
    EXPECT_TRUE(after.at("running").get<bool>());
    ASSERT_EQ(finished().size(), 1u);
    EXPECT_EQ(Json::parse(finished().front()), Json({{"serverId", "main"},
                                                     {"launch", true},
                                                     {"result", Json::parse(**play->outcome())},
                                                     {"error", nullptr}}));
    fs::remove(hold_);
    ASSERT_TRUE(events_->wait_for("game-exited", patience));

    // A Play that fails sends its text; one refused at the door is no Play.
    events_->clear();
    EXPECT_EQ(shown(call("prepare_server", R"({"serverId":"gone"})")),
              "error: Сервер отсутствует в каталоге");
    {
        auto busy = launcher_->state().operation_lock.try_acquire();
        EXPECT_EQ(shown(call("prepare_server")), "error: Сборка уже обновляется");
    }
    ASSERT_EQ(finished().size(), 1u);
    EXPECT_EQ(Json::parse(finished().front()), Json({{"serverId", "gone"},
                                                     {"launch", false},
                                                     {"result", nullptr},
                                                     {"error", "Сервер отсутствует в каталоге"}}));
    EXPECT_EQ(bootstrap().at("play"), nullptr);
}

// The Play's end is one step for a page. While the end is being sent, the
// operation lock is already free and a page's bootstrap waits for the send;
// then it finds no Play. A page that listened before it read the state either
// finds the Play or has been sent its end, and can load its catalog at once.
TEST_F(PlayRoad, APageReadingAsThePlayEndsFindsThePlayOrItsEnd) {
    const auto build = hold_build_file();
    const std::unique_ptr<Gate, void (*)(Gate*)> opener(build.get(), [](Gate* g) { g->open(); });
    const auto sending = std::make_shared<Gate>();
    const std::unique_ptr<Gate, void (*)(Gate*)> sent(sending.get(), [](Gate* g) { g->open(); });
    events_->hold(std::string(kPlayFinishedEvent), sending);
    const auto play_of = [](const CommandOutcome& view) {
        EXPECT_TRUE(view) << view.error();
        return Json::parse(view.value_or("{}")).at("play");
    };

    auto play = launcher_->driver().start("prepare_server", R"({"serverId":"main"})");
    ASSERT_TRUE(build->wait_entered(patience));
    EXPECT_TRUE(play_of(launcher_->call("bootstrap")).is_object());
    build->open();

    ASSERT_TRUE(sending->wait_entered(patience));
    EXPECT_FALSE(launcher_->state().operation_lock.held());
    EXPECT_EQ(shown(launcher_->call("load_catalog")).substr(0, 1), "{");
    auto read = launcher_->driver().start("bootstrap");
    // Never answered while the end is on its way; a slow machine only makes
    // this check weaker, never wrong.
    EXPECT_FALSE(launcher_->driver().wait(*read, 300ms));
    EXPECT_FALSE(events_->wait_for(kPlayFinishedEvent, 0s));
    sending->open();

    ASSERT_TRUE(launcher_->driver().wait(*read));
    ASSERT_TRUE(events_->wait_for(kPlayFinishedEvent, 0s));
    EXPECT_EQ(play_of(*read->outcome()), nullptr);
    ASSERT_TRUE(launcher_->driver().wait(*play));
    EXPECT_EQ(shown(*play->outcome()),
              R"({"releaseId":"r1","repaired":2,"quarantined":0,"checked":2})");
}

// A Play that throws is ended as one that fails: its reply and its end carry
// the launcher's internal-failure text, and nothing of it stays held or on record.
TEST_F(PlayRoad, APlayThatThrowsSendsItsEnd) {
    sign_in();
    events_->clear();
    memory_throws_->store(true);
    EXPECT_EQ(shown(call("launch_game")), "error: Внутренняя ошибка лаунчера. Повтори попытку");
    const auto end = events_->wait_for(kPlayFinishedEvent, 0s);
    ASSERT_TRUE(end);
    EXPECT_EQ(Json::parse(*end), Json({{"serverId", "main"},
                                       {"launch", true},
                                       {"result", nullptr},
                                       {"error", "Внутренняя ошибка лаунчера. Повтори попытку"}}));
    expect_all_released("main");
    auto view = launcher_->call("bootstrap");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(Json::parse(*view).at("play"), nullptr);

    memory_throws_->store(false);
    EXPECT_EQ(shown(call("prepare_server")).substr(0, 1), "{");
}

// Every text the road of Play answers when a service fails, as the page gets
// it, in the order the road meets them; after each, nothing is left held.
TEST_F(PlayRoad, ServiceFailuresReachThePageAsTheirTexts) {
    const core::Server delivery = route_build("delivery", false);
    std::uint64_t sequence = 2;
    route_catalog({server_, delivery}, sequence);
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::string retry = ". Проверь интернет и нажми «Повторить запуск».";
    const std::string held_path = "/files/config/zolvantia.toml";
    const std::string held_file = build_file("config/zolvantia.toml");
    const std::string java_index =
        "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
    auto broken = [](std::size_t sent) {
        // The connection drops part-way through the body.
        return testnet::Reply{.body = std::string(4096, 'x'),
                              .fault = testnet::Fault::close_after(sent)};
    };
    auto mend_catalog = [&] { route_catalog({server_, delivery}, ++sequence); };
    auto mend_manifest = [&] {
        content_.route("GET", "/manifests/main.json", testnet::Reply{.body = manifests_["main"]});
    };
    auto mend_file = [&] { content_.route("GET", held_path, testnet::Reply{.body = held_file}); };
    auto vendor_offline = [&] {
        vendor_.route("GET", "/mc/game/version_manifest_v2.json", broken(0));
        vendor_.route("GET", java_index, broken(0));
    };
    auto nothing = [] {};

    struct Case {
        std::string what;
        std::function<void()> fault;
        std::string command, server, text;
        std::function<void()> mend;
        std::size_t error_lines = 0;  // runtime failure lines it writes
    };
    const std::vector<Case> cases = {
        {"catalog unreachable", [&] { content_.route("GET", "/catalog.json", broken(10)); },
         "launch_game", "main",
         "Не удалось получить каталог сборок. Файловый сервис недоступен" + retry, mend_catalog},
        {"catalog service down",
         [&] { content_.route("GET", "/catalog.json", testnet::Reply{.status = 503}); },
         "prepare_server", "main",
         "Не удалось получить каталог сборок. Файловый сервис недоступен" + retry, mend_catalog},
        {"manifest unreachable",
         [&] { content_.route("GET", "/manifests/main.json", broken(100)); }, "prepare_server",
         "main", "Не удалось получить список файлов сборки" + retry, mend_manifest},
        {"manifest missing",
         [&] { content_.route("GET", "/manifests/main.json", testnet::Reply{.status = 404}); },
         "launch_game", "main", "Не удалось получить список файлов сборки" + retry, mend_manifest},
        {"manifest too large",
         [&] {
             content_.route("GET", "/manifests/main.json",
                            testnet::Reply{.body = std::string(2 * 1024 * 1024 + 1, ' ')});
         },
         "prepare_server", "main", "Слишком большой ответ сервера", mend_manifest},
        {"build file breaks off",
         [&] {
             // The announced length is right; the body stops short.
             content_.route(
                 "GET", held_path,
                 testnet::Reply{.body = held_file, .fault = testnet::Fault::close_after(1000)});
         },
         "launch_game", "main",
         "Не удалось скачать файлы сборки. Уже скачанные файлы сохранены" + retry, mend_file},
        {"build file service down",
         [&] { content_.route("GET", held_path, testnet::Reply{.status = 503}); }, "launch_game",
         "main", "Сервер вернул неверный размер файла", mend_file},
        {"build file missing",
         [&] { content_.route("GET", held_path, testnet::Reply{.status = 404}); }, "prepare_server",
         "main", "Сервер вернул неверный размер файла", mend_file},
        {"build file altered",
         [&] {
             std::string altered = held_file;
             altered[10] ^= 1;
             content_.route("GET", held_path, testnet::Reply{.body = altered});
         },
         "prepare_server", "main", "Файл повреждён или подменён. Попробуй загрузить снова",
         mend_file},
        {"build file longer than listed",
         [&] {
             content_.route("GET", held_path,
                            testnet::Reply{.body = held_file + "!",
                                           .fault = testnet::Fault::slow_chunks(1024, 0ms)});
         },
         "launch_game", "main", "Получен слишком большой файл", mend_file},
        // The game vendor offline while nothing of the runtime is installed.
        {"vendor offline, prepare", vendor_offline, "prepare_server", "main",
         "Не удалось подготовить Minecraft, Java или NeoForge. Проверь соединение", nothing, 1},
        {"vendor offline, server launch", nothing, "launch_game", "main",
         "Не удалось подготовить Minecraft, Java или NeoForge. Повтори попытку", nothing},
        {"vendor offline, local client", nothing, "launch_game", "delivery",
         "Не удалось подготовить локальный клиент",
         [&] { world_.emplace(vendor_, world_options_); }},
        // The account service at the launch's session refresh.
        {"account service unreachable", [&] { accounts_.script("auth/refresh", {broken(10)}); },
         "launch_game", "main", "Не удалось проверить вход в ZOLV ID" + retry, nothing},
        {"account service down",
         [&] { accounts_.script("auth/refresh", {testnet::Reply{.status = 503}}); }, "launch_game",
         "main", "Сервис ZOLV ID временно недоступен. Повтори попытку через минуту", nothing},
        {"session expired",
         [&] { accounts_.script("auth/refresh", {testnet::Reply{.status = 401}}); }, "launch_game",
         "delivery", "Вход в ZOLV ID истёк. Открой аккаунт и войди снова", nothing},
    };
    content_.clear_log();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault();
        const std::size_t lines_before = error_lines_->all().size();
        ::unlink(game_log_.c_str());
        events_->clear();
        EXPECT_EQ(shown(call(c.command, R"({"serverId":")" + c.server + R"("})")),
                  "error: " + c.text);
        EXPECT_EQ(error_lines_->all().size(), lines_before + c.error_lines);
        EXPECT_FALSE(fs::exists(game_log_));
        expect_all_released(c.server);
        c.mend();
    }
    // The one failure line of the prepare carries the install library's details.
    const auto lines = error_lines_->all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("ZOLVANTIA_RUNTIME_INSTALL_ERROR ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("\n"));
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\n'), 1);

    // A file finished before a failure was kept: the build of "main" failed on
    // its second file six times, and its first was fetched once (and once for
    // "delivery"); now both builds are whole and nothing more is fetched.
    std::size_t first_file_fetches = 0;
    for (const auto& request : content_.requests()) {
        first_file_fetches += request.path == "/files/mods/zolvantia-core.jar" ? 1 : 0;
    }
    EXPECT_EQ(first_file_fetches, 2u);
    content_.clear_log();
    EXPECT_EQ(shown(call("prepare_server")).substr(0, 12), R"({"releaseId")");
    for (const auto& request : content_.requests()) {
        EXPECT_FALSE(request.path.starts_with("/files/")) << request.path;
    }

    // The second refresh, just before the game starts, fails: no game.
    const auto current = launcher_->state().session_slot.lock()->value();
    accounts_.script("auth/refresh", {testnet::Reply{.body = testnet::AccountService::session_json(
                                                         "renewed-token", current.client_token,
                                                         {std::string(kProfileId), "Steve"})},
                                      broken(10)});
    ::unlink(game_log_.c_str());
    events_->clear();
    EXPECT_EQ(shown(call("launch_game")), "error: Не удалось проверить вход в ZOLV ID" + retry);
    EXPECT_FALSE(fs::exists(game_log_));
    EXPECT_FALSE(events_->wait_for("client-memory", 0s));
    expect_all_released("main");
}

// Files read ahead of their checks are trusted at once: the runtime installed a
// moment ago is judged by what the Play's threads read of it.
class TrustedAtOnce : public PlayRoad {
  protected:
    TrustedAtOnce() { settled_ = 0ms; }
};

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the launcher's process has open below `folder`.
std::vector<std::string> open_below(const fs::path& folder) {
    std::vector<std::string> out;
    const std::string prefix = fs::canonical(folder).native() + "/";
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        const auto target = fs::read_symlink(fd.path(), ec);
        if (!ec && target.native().starts_with(prefix)) {
            out.push_back(target.native());
        }
    }
    return out;
}

// A runtime file damaged after it was installed is read ahead as it now is,
// found wrong by its check and fetched again, by either command.
TEST_F(TrustedAtOnce, DamagedRuntimeFilesAreFetchedAgain) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_EQ(shown(call("prepare_server")).substr(0, 12), R"({"releaseId")");
    const fs::path runtime = launcher_->state().data_dir / "runtime";
    const std::string hash = world_->asset_objects().front().sha1;
    const fs::path asset = runtime / "assets/objects" / hash.substr(0, 2) / hash;
    const fs::path library = runtime / "libraries" / world_->linux_library_paths().front();
    auto flip = [](const fs::path& file) {
        std::string text = file_text(file);
        ASSERT_FALSE(text.empty());
        text[text.size() / 2] ^= 1;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    };
    auto shorten = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); };
    auto remove = [](const fs::path& file) { fs::remove(file); };
    const struct {
        const char* command;
        fs::path file;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"prepare_server", asset, flip},
        {"launch_game", asset, flip},
        {"prepare_server", library, shorten},
        {"launch_game", library, remove},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.file.filename().native());
        const std::string whole = file_text(c.file);
        c.damage(c.file);
        vendor_.clear_log();
        events_->clear();
        ASSERT_EQ(shown(call(c.command)),
                  R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})");
        EXPECT_EQ(file_text(c.file), whole);
        std::size_t fetched = 0;
        for (const auto& request : vendor_.requests()) {
            fetched += request.path.ends_with(c.file.filename().native()) ? 1 : 0;
        }
        EXPECT_EQ(fetched, 1u);
        if (std::string_view(c.command) == "launch_game") {
            ASSERT_EQ(events_->wait_for("game-exited", patience), R"({"failed":false})");
        }
        expect_all_released("main");
    }
}

// A build check that fails ends the Play with its own text while the runtime
// is being read ahead: the runtime step never starts and nothing of the
// runtime is still open once the command has answered.
TEST_F(TrustedAtOnce, AFailedBuildCheckEndsTheReadingAhead) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_EQ(shown(call("prepare_server")).substr(0, 12), R"({"releaseId")");
    const std::string held_path = "/files/config/zolvantia.toml";
    const std::string held = build_file("config/zolvantia.toml");
    std::string altered = held;
    altered[10] ^= 1;
    const fs::path runtime = launcher_->state().data_dir / "runtime";
    const struct {
        const char* command;
        testnet::Reply reply;
        std::string text;
    } cases[] = {
        {"launch_game", testnet::Reply{.status = 404}, "Сервер вернул неверный размер файла"},
        // An altered body that pauses half-way: the runtime is read meanwhile.
        {"prepare_server",
         testnet::Reply{.body = altered, .fault = testnet::Fault::stall_mid_body(1000, 300ms)},
         "Файл повреждён или подменён. Попробуй загрузить снова"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(instance() / "config/zolvantia.toml");
        fs::remove(instance() / ".zolvantia/cache" / core::sha256_hex(held));
        content_.route("GET", held_path, c.reply);
        vendor_.clear_log();
        events_->clear();
        ::unlink(game_log_.c_str());
        EXPECT_EQ(shown(call(c.command)), "error: " + c.text);
        EXPECT_EQ(open_below(runtime), std::vector<std::string>{});
        EXPECT_TRUE(vendor_.requests().empty());
        for (const auto& [name, payload] : events_->seen()) {
            EXPECT_EQ(payload.find(R"("phase":"runtime")"), std::string::npos) << payload;
        }
        EXPECT_FALSE(fs::exists(game_log_));
        expect_all_released("main");
    }
    content_.route("GET", held_path, testnet::Reply{.body = held});
    EXPECT_EQ(shown(call("prepare_server")),
              R"({"releaseId":"r1","repaired":1,"quarantined":0,"checked":2})");
}

// The vendor's Java's version check recorded, on a runtime trusted at once.
class JavaChecked : public TrustedAtOnce {
  protected:
    JavaChecked() { check_java_ = true; }

    std::vector<std::string> java_runs() const {
        std::vector<std::string> runs;
        std::ifstream in(java_runs_);
        for (std::string line; std::getline(in, line);) {
            runs.push_back(line);
        }
        return runs;
    }
};

// A prepare checks the Java in its runtime step, once; a launch runs no check.
TEST_F(JavaChecked, APrepareChecksItsJavaOnceAndALaunchNever) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_EQ(shown(call("prepare_server")).substr(0, 12), R"({"releaseId")");
    EXPECT_EQ(java_runs().size(), 1u);
    EXPECT_EQ(shown(call("prepare_server")),
              R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})");
    EXPECT_EQ(java_runs().size(), 2u);
    ASSERT_EQ(shown(call("launch_game")),
              R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})");
    ASSERT_EQ(events_->wait_for("game-exited", patience), R"({"failed":false})");
    EXPECT_EQ(java_runs().size(), 2u);
    expect_all_released("main");
}

// A Java that does not end holds the prepare for as long as it runs (no limit
// calls it wrong); the launcher closing ends the prepare at once, its Java
// killed and collected, and nothing of it left holding.
TEST_F(JavaChecked, AJavaStillRunningEndsWithTheLauncher) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_EQ(shown(call("prepare_server")).substr(0, 12), R"({"releaseId")");
    std::ofstream(java_hold_) << "";
    auto prepared = std::async(std::launch::async, [&] { return shown(call("prepare_server")); });
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (java_runs().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(java_runs().size(), 2u);
    EXPECT_EQ(prepared.wait_for(1s), std::future_status::timeout);
    EXPECT_TRUE(launcher_->app().end_child_waits(patience));
    const int gone = ::kill(std::stoi(java_runs().back()), 0);
    const int error = errno;
    EXPECT_EQ(gone, -1);
    EXPECT_EQ(error, ESRCH);
    EXPECT_EQ(prepared.get(), "error: Подготовка клиента прервана");
    fs::remove(java_hold_);
    expect_all_released("main");
}

// Manifests refused after the Play's threads have their work: every job is
// held until the Play's end and then runs, so that one reading what the Play
// no longer keeps shows under the sanitizers; each answer is the refusal's own.
TEST_F(PlayRoad, RefusedManifestsLeaveNoJobReadingThePlay) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    server_ = route_build("main", true, [](core::Manifest& m) { m.sequence = 5; });
    std::uint64_t catalog_sequence = 2;
    route_catalog({server_}, catalog_sequence);
    ASSERT_EQ(shown(call("prepare_server")).substr(0, 12), R"({"releaseId")");
    const auto now = static_cast<std::uint64_t>(platform::unix_now());
    const struct {
        const char* what;
        std::function<void(core::Manifest&)> edit;
        const char* text;
    } cases[] = {
        {"expired", [&](core::Manifest& m) { m.expires_at = now - 10; },
         "Манифест устарел или не поддерживается. Проверь время на компьютере"},
        {"refused by its rules", [](core::Manifest& m) { m.minecraft = "1.21.2"; },
         "Версия игры или формат сборки не поддерживается"},
        {"older than the installed build", [](core::Manifest& m) { m.sequence = 4; },
         "Сервер предложил устаревшую или изменённую версию сборки"},
        {"of another release", [](core::Manifest& m) { m.release_id = "r2"; },
         "Манифест принадлежит другой сборке"},
    };
    for (const char* command : {"prepare_server", "launch_game"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + ", " + c.what);
            const auto edit = c.edit;
            route_catalog({route_build("main", true,
                                       [&](core::Manifest& m) {
                                           m.sequence = 5;
                                           // Longer than a string keeps in place: a job
                                           // reading a freed manifest reads freed heap.
                                           m.loader_version = "21.1.77.0000000000000000000000";
                                           edit(m);
                                       })},
                          ++catalog_sequence);
            {
                core::HoldCheckJobs held;
                EXPECT_EQ(shown(call(command)), std::string("error: ") + c.text);
            }
            expect_all_released("main");
        }
    }
}

}  // namespace
}  // namespace zolvantia::app
