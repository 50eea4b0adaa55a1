/*
 * Tests the demo network end to end through the launcher core's own clients: the signed catalog,
 * manifests and their files, release metadata, sign-in, registration, skins and the Discord flow,
 * the refusal of bad keys and a taken port, and the executable run as a child process. The suite's
 * keys are made once by the build's script in a temporary folder, and the HTTP client is made to
 * trust their CA. Each test starts a DemoNetwork on port 0 and builds a LauncherConfig from its
 * base URL. One plain test checks that the embedded development configuration names the default
 * port, and skips when the build embeds another configuration.
 */
#include "demo-network/demo_network.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "json/base64.hpp"
#include "launcher-core/account/account_actions.hpp"
#include "launcher-core/account/account_request.hpp"
#include "launcher-core/account/discord.hpp"
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/account/skin.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/envelope.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/release.hpp"
#include "platform/clock.hpp"
#include "testsupport/temp_dir.hpp"

extern char** environ;

namespace zolvantia::demo {
namespace {

using namespace std::chrono_literals;

// Reads the file as raw bytes into a string, the form in which keys and embedded configurations
// are compared.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Throws instead of returning an error, so it can be used directly inside the designated
// initializers of config_for and trust_for.
url::Url parse(const std::string& text) {
    auto parsed = url::Url::parse(text);
    if (!parsed) {
        throw std::runtime_error("bad address " + text);
    }
    return *parsed;
}

// Stores nothing; the demo's Discord poll here never gets as far as storing.
class NoStore final : public platform::CredentialStore {
  public:
    std::expected<void, platform::CredentialError> write(std::string_view, std::string_view,
                                                         std::string_view) override {
        return {};
    }
    std::expected<std::optional<std::string>, platform::CredentialError> read(
        std::string_view, std::string_view) override {
        return std::optional<std::string>();
    }
    std::expected<platform::RemoveOutcome, platform::CredentialError> remove(
        std::string_view, std::string_view) override {
        return platform::RemoveOutcome::not_found;
    }
};

// Keys made by the build's own script, once for the whole binary, in a
// temporary folder; the launcher's client trusts their CA from then on.
class DemoNetworkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Kept behind a static pointer so the one key folder lives across every test of the suite
        // and is removed only in TearDownTestSuite.
        keys_ = new testsupport::TempDir();
        // Both paths are single-quoted for the shell; the script gets the folder it should write
        // the keys into.
        const std::string command =
            std::string("'") + ZV_DEMO_MAKE_KEYS + "' '" + (*keys_ / "keys").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // This trust applies process-wide, so every client created afterward, including those
        // inside core calls, accepts the demo server's certificate.
        core::HttpClient::trust_test_authority_for_tests(read_file(keys() / "ca.pem"));
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    static std::filesystem::path keys() { return *keys_ / "keys"; }

    static std::uint64_t now() { return static_cast<std::uint64_t>(platform::unix_now()); }

    // The development configuration, as the build renders it, for a network on `base`.
    static core::LauncherConfig config_for(const std::string& base) {
        return core::LauncherConfig{.catalog_url = parse(base + "/catalog.json"),
                                    .auth_base_url = parse(base + "/"),
                                    .public_key = read_file(keys() / "catalog-pub.b64"),
                                    .download_origins = {parse(base + "/")},
                                    .development = false,
                                    .portable_data = false,
                                    .local_client = true};
    }

    // A new client for each request; a failure to build one is returned as the same error type as
    // a failed fetch.
    static core::Result<std::string> get(const std::string& address) {
        auto client = core::new_http_client();
        if (!client) {
            return std::unexpected(client.error());
        }
        return core::fetch_json_bounded(*client, address);
    }

    // A separate data folder for each test, so cached catalogs never carry over between tests.
    testsupport::TempDir data_;

  private:
    static inline testsupport::TempDir* keys_ = nullptr;
};

TEST_F(DemoNetworkTest, ServesACatalogTheLauncherAccepts) {
    const std::uint64_t start = now();
    // Port 0 takes a free port, and now fixes the clock the catalog is stamped with: the sequence
    // must equal start and the expiry must lie more than 29 days later.
    DemoNetwork network({.dir = keys(), .port = 0, .now = start});
    EXPECT_EQ(network.base_url(), "https://127.0.0.1:" + std::to_string(network.port()));

    auto catalog = core::load_catalog_verified(config_for(network.base_url()), data_.path());
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(catalog->sequence, start);
    EXPECT_GT(catalog->expires_at, start + 29 * 24 * 3600);
    ASSERT_EQ(catalog->servers.size(), 2u);
    EXPECT_TRUE(catalog->servers[0].playable);
    EXPECT_FALSE(catalog->servers[1].playable);
    EXPECT_TRUE(core::validate_catalog(*catalog, config_for(network.base_url())));

    // A later run publishes a later catalog: the same data folder takes it.
    network.stop();
    // Stamped 5 seconds later, this catalog has a higher sequence, so the data folder that kept
    // the first one accepts it.
    DemoNetwork later({.dir = keys(), .port = 0, .now = start + 5});
    auto next = core::load_catalog_verified(config_for(later.base_url()), data_.path());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->sequence, start + 5);
}

TEST_F(DemoNetworkTest, EveryManifestAndFileMatchesTheCatalog) {
    DemoNetwork network({.dir = keys(), .port = 0, .now = now()});
    const core::LauncherConfig config = config_for(network.base_url());
    auto catalog = core::load_catalog_verified(config, data_.path());
    ASSERT_TRUE(catalog) << catalog.error();

    for (const core::Server& server : catalog->servers) {
        SCOPED_TRACE(server.id);
        auto body = get(server.manifest_url.href());
        ASSERT_TRUE(body) << body.error().debug();
        // The manifest bytes must match the catalog's digest before the signature is even checked.
        EXPECT_EQ(core::sha256_hex(*body), server.manifest_sha256);

        auto manifest =
            core::verify_signed_envelope<core::Manifest>(*body, config, &core::read_manifest);
        ASSERT_TRUE(manifest) << manifest.error().debug();
        EXPECT_TRUE(core::validate_manifest(*manifest, config));
        EXPECT_EQ(manifest->server_id, server.id);
        EXPECT_EQ(manifest->release_id, server.release_id);
        EXPECT_EQ(manifest->minecraft, server.minecraft);
        EXPECT_EQ(manifest->loader_version, server.loader_version);
        EXPECT_GT(manifest->expires_at, now());
        ASSERT_FALSE(manifest->files.empty());

        // The files are there, as large and with the digest the manifest says.
        for (const core::PackFile& file : manifest->files) {
            auto content = get(file.url.href());
            ASSERT_TRUE(content) << file.path << ": " << content.error().debug();
            EXPECT_EQ(content->size(), file.size) << file.path;
            EXPECT_EQ(core::sha256_hex(*content), file.sha256) << file.path;
        }
    }
}

TEST_F(DemoNetworkTest, ReleaseMetadataOffersNothingNewer) {
    const std::uint64_t start = now();
    auto trust_for = [](const std::string& base) {
        // Only the metadata address and public key are replaced; the installed sequence stays the
        // embedded one.
        auto embedded = core::read_updater_trust(core::embedded_updater_trust());
        return core::UpdaterTrust{.metadata_url = parse(base + "/launcher/latest.json"),
                                  .public_key = read_file(keys() / "release-pub.b64"),
                                  .installed_sequence = embedded->installed_sequence};
    };

    std::string earlier_document;
    {
        // Scoped so the earlier network is destroyed before the second one starts, and its
        // document is kept as a previously seen highest one.
        DemoNetwork earlier({.dir = keys(), .port = 0, .now = start - 60});
        auto body = get(earlier.base_url() + "/launcher/latest.json");
        ASSERT_TRUE(body) << body.error().debug();
        earlier_document = *body;
    }

    DemoNetwork network({.dir = keys(), .port = 0, .now = start});
    const core::UpdaterTrust trust = trust_for(network.base_url());
    auto body = get(trust.metadata_url.href());
    ASSERT_TRUE(body) << body.error().debug();

    // This very version: accepted on a first check, and after an earlier run's
    // document was kept as the highest one.
    for (const std::optional<std::string_view> highest :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{earlier_document}}) {
        auto release = core::accept_release(trust, *body, core::kLauncherVersion, highest);
        ASSERT_TRUE(release) << release.error().debug();
        EXPECT_EQ(release->version, core::kLauncherVersion);
    }
    auto release = core::accept_release(trust, *body, core::kLauncherVersion, std::nullopt);
    ASSERT_TRUE(release);
    auto file = get(release->url.href());
    ASSERT_TRUE(file) << file.error().debug();
    EXPECT_EQ(file->size(), release->size);
    EXPECT_EQ(core::sha256_hex(*file), release->sha256);
}

TEST_F(DemoNetworkTest, TheLauncherSignsInWithTheDemoAccount) {
    DemoNetwork network({.dir = keys(), .port = 0, .now = now()});
    const core::LauncherConfig config = config_for(network.base_url());

    // Signs in with the demo account's fixed credentials, then refreshes and invalidates that
    // session.
    auto session = core::authenticate(config, core::kAuthenticatePath,
                                      core::sign_in_body("client-1", kDemoUsername, kDemoPassword));
    ASSERT_TRUE(session) << session.error().debug();
    EXPECT_EQ(session->selected_profile.name, kDemoUsername);
    EXPECT_EQ(session->client_token, "client-1");

    auto refreshed = core::authenticate(config, core::kRefreshPath, core::refresh_body(*session));
    ASSERT_TRUE(refreshed) << refreshed.error().debug();
    EXPECT_EQ(refreshed->selected_profile, session->selected_profile);
    EXPECT_TRUE(core::invalidate_session(config, *refreshed));

    auto refused = core::authenticate(config, core::kAuthenticatePath,
                                      core::sign_in_body("client-1", kDemoUsername, "wrong"));
    ASSERT_FALSE(refused);
    // A wrong password must come back as Kind::Invalid and not as a transport failure.
    EXPECT_EQ(refused.error().kind(), core::CoreError::Kind::Invalid);
}

// Opens nothing; keeps the address it was given.
class KeptAddress final : public platform::Opener {
  public:
    platform::Result<void> open_folder(const std::filesystem::path&) override { return {}; }
    platform::Result<void> open_address(std::string_view address) override {
        opened = address;
        return {};
    }
    std::string opened;
};

TEST_F(DemoNetworkTest, ServesRegistrationDiscordAndSkins) {
    DemoNetwork network({.dir = keys(), .port = 0, .now = now()});
    const core::LauncherConfig config = config_for(network.base_url());

    EXPECT_EQ(core::fetch_capabilities(config), (core::Capabilities{1, true, true}));
    auto created = core::register_new_account(config, "Alex_Z", "another-password");
    ASSERT_TRUE(created) << created.error().debug();
    EXPECT_EQ(created->name, "Alex_Z");
    auto session = core::authenticate(config, core::kAuthenticatePath,
                                      core::sign_in_body("client-2", "Alex_Z", "another-password"));
    ASSERT_TRUE(session) << session.error().debug();

    // A 64-byte buffer, padded with zeros by resize; the preview must return these exact bytes as
    // a base64 data URL.
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR\0\0\0\x40\0\0\0\x40", 16);
    png.resize(64, '\0');
    auto body = core::skin_upload_body(json::base64_encode(png), "slim");
    ASSERT_TRUE(body);
    auto view = core::skin_request(config, *session, core::SkinMethod::post, *body);
    ASSERT_TRUE(view) << view.error().debug();
    EXPECT_TRUE(view->has_skin);
    EXPECT_EQ(view->preview_data_url, "data:image/png;base64," + json::base64_encode(png));

    // The Discord flow starts and its page is the network's own.
    std::optional<core::DiscordFlow> flow;
    KeptAddress browser;
    ASSERT_TRUE(core::start_discord_flow(config, flow, &browser));
    EXPECT_TRUE(browser.opened.starts_with(network.base_url() + "/launcher/discord/start?flow="));
    core::SessionSlot sessions;
    NoStore store;
    // The first poll succeeds but reports no sign-in yet (false), so NoStore is never asked to
    // save anything.
    auto polled = core::poll_discord_flow(config, flow, sessions, store);
    ASSERT_TRUE(polled) << polled.error().debug();
    EXPECT_FALSE(*polled);
    EXPECT_TRUE(core::cancel_discord_sign_in(config, flow));
}

// The configuration this build embeds names exactly this server's routes and keys,
// so the launcher built beside the demo network finds it.
TEST(DemoNetworkConfig, TheBuildsDevelopmentConfigurationPointsHere) {
    const std::filesystem::path dir = std::filesystem::path(ZV_BINARY_DIR) / "demo-network";
    // Compares the embedded texts with the files the build rendered; any difference means another
    // configuration was built in, so the test is skipped.
    if (core::embedded_launcher_config() != read_file(dir / "launcher-config.json") ||
        core::embedded_updater_trust() != read_file(dir / "updater-trust.json")) {
        GTEST_SKIP() << "this build embeds a configuration of its own";
    }
    const std::string base = "https://127.0.0.1:" ZV_DEMO_DEFAULT_PORT;
    auto config = core::read_launcher_config(core::embedded_launcher_config());
    ASSERT_TRUE(config) << config.error().debug();
    EXPECT_EQ(config->catalog_url.href(), base + "/catalog.json");
    EXPECT_EQ(config->auth_base_url.href(), base + "/");
    ASSERT_EQ(config->download_origins.size(), 1u);
    EXPECT_EQ(config->download_origins[0].href(), base + "/");
    EXPECT_EQ(config->public_key, read_file(dir / "catalog-pub.b64"));
    EXPECT_FALSE(config->development);

    auto trust = core::read_updater_trust(core::embedded_updater_trust());
    ASSERT_TRUE(trust) << trust.error().debug();
    EXPECT_EQ(trust->metadata_url.href(), base + "/launcher/latest.json");
    EXPECT_EQ(trust->public_key, read_file(dir / "release-pub.b64"));
}

TEST_F(DemoNetworkTest, RefusesMissingOrWrongKeysAndATakenPort) {
    testsupport::TempDir empty;
    // A folder without keys must make the constructor throw.
    EXPECT_THROW(DemoNetwork({.dir = empty.path()}), std::runtime_error);

    // A catalog key that is not Ed25519 (the CA's P-256 key).
    testsupport::TempDir wrong;
    // Copies the good keys, then overwrites the catalog key with the CA's key, so only that one
    // file is wrong and the error must name it.
    std::filesystem::copy(keys(), wrong.path(), std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(keys() / "ca-key.pem", wrong / "catalog-key.pem",
                               std::filesystem::copy_options::overwrite_existing);
    try {
        DemoNetwork network({.dir = wrong.path()});
        ADD_FAILURE() << "a P-256 key signed the catalog";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("catalog-key.pem is not an Ed25519"),
                  std::string::npos)
            << e.what();
    }

    // Keeps the first network running so its port is still taken when the second one tries to bind
    // it.
    DemoNetwork first({.dir = keys()});
    EXPECT_THROW(DemoNetwork({.dir = keys(), .port = first.port()}), std::runtime_error);
}

// The executable as the run script starts it: a ready line, then service until
// a stop signal, then a clean exit.
TEST_F(DemoNetworkTest, ExecutableServesUntilAStopSignal) {
    // Both stop signals must lead to a clean exit with status 0.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Child child({ZV_DEMO_EXECUTABLE, "--dir", keys().string(), "--port", "0"});
        const auto ready = child.wait_for_line("demo network on ");
        ASSERT_TRUE(ready);
        // The base URL is whatever follows the ready prefix, so the free port the child picked is
        // read from its own output.
        const std::string base = ready->substr(std::string_view("demo network on ").size());
        ASSERT_TRUE(base.starts_with("https://127.0.0.1:")) << base;

        testsupport::TempDir data;
        auto catalog = core::load_catalog_verified(config_for(base), data.path());
        ASSERT_TRUE(catalog) << catalog.error();
        EXPECT_EQ(catalog->servers.size(), 2u);

        EXPECT_EQ(child.stop_with(signal), 0);
    }
}

TEST_F(DemoNetworkTest, ExecutableRefusesBadArguments) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Argument errors must exit with 2 before any server starts; a missing key folder passes
    // parsing and fails at startup with 1.
    const Case cases[] = {
        {{"--port", "65536"}, 2},
        {{"--port", "80x"}, 2},
        {{"--port"}, 2},
        {{"--what"}, 2},
        {{"--dir", "/nonexistent/demo-network", "--port", "0"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {ZV_DEMO_EXECUTABLE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(args);
        // No ready line may appear: the child exits, its output ends and the search returns
        // nothing.
        EXPECT_FALSE(child.wait_for_line("demo network on ")) << c.args.front();
        // Signal 0 only waits, so the status is the one the child chose for itself.
        EXPECT_EQ(child.stop_with(0), c.status) << c.args.front();
    }
}

}  // namespace
}  // namespace zolvantia::demo
