// The road of Play through the dispatcher: a signed catalog and build on a
// loopback content host, the game vendor's world on another, an account
// service, and a fake game that records how it was started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "json/document.hpp"
#include "launcher-core/catalog.hpp"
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

namespace zolvantia::app {
namespace {

using namespace std::chrono_literals;
using testing::Launcher;
using testing::shown;
namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::string_view kProfileId = "0123456789abcdef0123456789abcdef";

// Every event, and a wait for one of them.
class Events final : public EventSink {
  public:
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(std::string(event), std::string(payload));
        changed_.notify_all();
    }
    std::vector<std::pair<std::string, std::string>> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    std::optional<std::string> wait_for(std::string_view event, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& [name, payload] : seen_) {
                if (name == event) {
                    found = payload;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> seen_;
};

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
        {
            std::ofstream out(fake_java_);
            out << "#!/bin/sh\n"
                << "for a in \"$@\"; do if [ \"$a\" = Proc ]; then exec '"
                << fs::canonical("/usr/bin/java").native() << "' \"$@\"; fi; done\n"
                << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << game_log_.native()
                << "'\n"
                << "pwd >> '" << game_log_.native() << "'\n"
                << "exit $(cat '" << exit_code_.native() << "' 2>/dev/null || echo 0)\n";
        }
        ::chmod(fake_java_.c_str(), 0755);
        testnet::VendorWorldOptions world_options;
        world_options.host_java = fake_java_;
        world_options.account_arguments = true;
        world_options.client_mappings = true;
        world_.emplace(vendor_, std::move(world_options));
        // The loader's installer on the NeoForge repository; its document keeps
        // the game's main class.
        vendor_.route(
            "GET", "/releases" + testnet::neoforge_installer_path("21.1.77"),
            testnet::Reply{.body = testnet::loader_installer_jar({.loader_version = "21.1.77",
                                                                  .game_version = "1.21.1",
                                                                  .main_class = "",
                                                                  .mcp_layout = true})});

        // The build: two files, routed on the content host.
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
                                .server_id = "main",
                                .release_id = "r1",
                                .sequence = 1,
                                .expires_at = expires,
                                .minecraft = "1.21.1",
                                .loader = "neoforge",
                                .loader_version = "21.1.77",
                                .files = files};
        const std::string manifest_body = testnet::make_envelope(
            core::write_manifest(manifest), testnet::KeyPair::from_label("catalog"));
        content_.route("GET", "/manifests/main.json", testnet::Reply{.body = manifest_body});
        core::Server server{.id = "main",
                            .name = "Зольвантия",
                            .description = "Выживание",
                            .tag = "new",
                            .address = "play.zolvantia.example:25570",
                            .manifest_url = *url::Url::parse(content_.url("/manifests/main.json")),
                            .manifest_sha256 = core::sha256_hex(manifest_body),
                            .release_id = "r1",
                            .playable = true,
                            .minecraft = "1.21.1",
                            .loader_version = "21.1.77"};
        server_ = server;
        route_catalog({server}, 1);

        testing::ConfigText config;
        config.catalog_url = content_.url("/catalog.json");
        config.download_origins = {content_.url("/")};
        config.auth_base_url = accounts_.base_url();
        launcher_.emplace(config);
        AppServices services;
        services.events = events_;
        services.credentials = std::make_shared<testing::MemoryStore>();
        services.memory = [] {
            return platform::Result<platform::MemoryFigures>(platform::MemoryFigures{
                .total = 32 * kGiB, .available = 24 * kGiB, .page_file = 28 * kGiB});
        };
        // Generous: a loaded machine under the sanitizers is slow.
        services.catalog.fetch.timeout = 120s;
        services.account.http = {.timeout = 120s, .connect_timeout = 120s};
        services.install.http = {.connect_timeout = 120s, .request_timeout = 120s};
        services.runtime.mappings.http = {.connect_timeout = 120s, .request_timeout = 120s};
        services.runtime.hosts.metadata = world_->metadata_host();
        services.runtime.hosts.libraries = world_->libraries_base();
        services.runtime.hosts.resources = world_->resources_base();
        services.runtime.hosts.neoforge_maven = vendor_.url("/releases");
        services.runtime.mappings.data_host = "127.0.0.1";
        services.runtime.java_check_limit = 120s;
        launcher_->start(std::move(services));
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

    CommandOutcome call(std::string_view name, std::string_view args = R"({"serverId":"main"})") {
        return launcher_->driver().call(name, args, 600s);
    }

    fs::path instance() { return launcher_->state().data_dir / "instances" / "main"; }

    std::vector<std::string> recorded_arguments() {
        std::ifstream in(game_log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    core::Server server_;
    testsupport::TempDir scratch_;
    fs::path game_log_, exit_code_, fake_java_;
    testnet::Server content_;
    testnet::Server vendor_;
    std::optional<testnet::VendorWorld> world_;
    testnet::AccountService accounts_{"/id"};
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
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
    EXPECT_EQ(shown(call("launch_game")),
              R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})");
    const auto exited = events_->wait_for("game-exited", 120s);
    ASSERT_TRUE(exited);
    EXPECT_EQ(*exited, R"({"failed":false})");
    EXPECT_EQ(events_->wait_for("client-memory", 1s), R"({"ramMb":10240})");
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
    EXPECT_TRUE(call("launch_game").has_value());
    const auto failed = events_->wait_for("game-exited", 120s);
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

}  // namespace
}  // namespace zolvantia::app
