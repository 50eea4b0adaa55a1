/*
 * Builds a loopback HTTPS network from the keys in the build folder. The constructor reads two
 * Ed25519 signing keys and the TLS files, then starts an account service. That service's server
 * carries every other route on the same origin: the signed catalog and manifests, each build file,
 * the launcher's release metadata and file, the vendor world and an optional loader installer.
 * Every sequence and expiry comes from one start time. The catalog route and the build-file routes
 * pass through shared RequestGate objects, so the hold and release calls park or free the server's
 * handler threads. stop opens both gates before it stops the server, and the destructor calls
 * stop.
 */
#include "demo-network/demo_network.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "json/document.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher-core/updater/target_platform.hpp"
#include "launcher-core/vendor_hosts.hpp"
#include "platform/clock.hpp"
#include "testnet/account_service.hpp"
#include "testnet/digest.hpp"
#include "testnet/loader_installer.hpp"
#include "testnet/release.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"
#include "testnet/test_ca.hpp"
#include "testnet/vendor_world.hpp"

namespace zolvantia::demo {
namespace {

// Reads a whole file as bytes; an unopenable file throws with a hint about where the keys come
// from.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string() +
                                 " (the build makes the demo keys when it is configured)");
    }
    std::ostringstream text;
    text << in.rdbuf();
    // After copying the buffer, a stream that failed without reaching end of file is treated as a
    // read error rather than returned as short text.
    if (!in && !in.eof()) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return text.str();
}

// An Ed25519 key as `openssl genpkey` writes it (PKCS#8 PEM), as a signing pair.
testnet::KeyPair read_signing_key(const std::filesystem::path& file) {
    // The PEM is parsed from memory. A failed BIO yields a null key, and the type check below
    // rejects that case along with unparsable or non-Ed25519 files.
    const std::string pem = read_file(file);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
        &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        throw std::runtime_error(file.string() + " is not an Ed25519 private key");
    }
    // An Ed25519 raw private key is its 32-byte seed. The call must succeed and report exactly 32
    // bytes, or the key is refused.
    std::array<std::uint8_t, 32> seed{};
    std::size_t length = seed.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 ||
        length != seed.size()) {
        // The seed is wiped on the failure path here and after building the pair below, so no copy
        // is left on the stack on either path.
        OPENSSL_cleanse(seed.data(), seed.size());
        throw std::runtime_error("cannot read the key in " + file.string());
    }
    testnet::KeyPair pair = testnet::KeyPair::from_seed(seed);
    OPENSSL_cleanse(seed.data(), seed.size());
    return pair;
}

// Throws instead of returning an error, so a bad address aborts the constructor with a readable
// reason.
url::Url parse_url(const std::string& text) {
    auto parsed = url::Url::parse(text);
    if (!parsed) {
        throw std::runtime_error("demo network: not an address: " + text);
    }
    return *std::move(parsed);
}

testnet::Reply json_reply(std::string body) {
    return testnet::Reply{.headers = {{"Content-Type", "application/json"}},
                          .body = std::move(body)};
}

// Carries no Content-Type, unlike json_reply.
testnet::Reply file_reply(std::string body) {
    return testnet::Reply{.body = std::move(body)};
}

// One file of a demo build.
struct DemoFile {
    std::string path;
    core::FilePolicy policy;
    std::string content;
};

// One server of the demo catalog with its build.
struct DemoServer {
    std::string id;
    std::string name;
    std::string description;
    std::string tag;
    std::string address;
    bool playable;
};

// Every demo server shares this release id, game version and loader version. They appear in both
// the manifests and the catalog entries.
constexpr std::string_view kReleaseId = "demo-1";
constexpr std::string_view kMinecraft = "1.21.1";
constexpr std::string_view kLoaderVersion = "21.1.252";

const std::vector<DemoServer>& demo_servers() {
    // A function-local static, built once on first call and shared by every later call.
    static const std::vector<DemoServer> servers = {
        {.id = "demo-survival",
         .name = "Demo Survival",
         .description = "Демонстрационный сервер: каталог, сборка и вход работают на этом "
                        "компьютере, игрового сервера за ним нет.",
         .tag = "DEMO",
         .address = "127.0.0.1:25565",
         .playable = true},
        {.id = "demo-sandbox",
         .name = "Demo Sandbox",
         .description = "Сборка без игрового сервера: запускается только как локальный клиент.",
         .tag = "LOCAL",
         .address = "127.0.0.1",
         .playable = false},
    };
    return servers;
}

// A few tiny files that every installer step accepts. No mods or shader packs: a
// fake jar or archive would break the game that the build is installed for.
std::vector<DemoFile> demo_files(const DemoServer& server) {
    // Each file's text names the server, so the two servers' builds differ in content and digest
    // even though their paths are the same.
    return {
        {"config/zolvantia-demo.toml", core::FilePolicy::managed,
         "# ZOLVANTIA demo network\nserver = \"" + server.id + "\"\nrelease = \"" +
             std::string(kReleaseId) + "\"\n"},
        {"defaultconfigs/zolvantia-demo-defaults.toml", core::FilePolicy::seed,
         "# Placed once; the player's own changes are kept.\nshowWelcome = true\n"},
        {"kubejs/README.txt", core::FilePolicy::managed,
         "Files of the " + server.name + " build, served by the ZOLVANTIA demo network.\n"},
    };
}

// Stands in for the release file: the metadata names its exact size and digest,
// and the size must be a believable one.
std::string release_file_bytes() {
    // The text is padded with dots to exactly 4096 bytes. The metadata's size and SHA-256 are
    // computed from these same bytes, so the served file matches them.
    std::string bytes = "ZOLVANTIA demo network: placeholder of a launcher release.\n";
    bytes.resize(4096, '.');
    return bytes;
}

// The release metadata of this launcher's own version. Written here because the
// launcher only ever reads it.
std::string release_json(const std::string& base, std::uint64_t sequence, std::uint64_t expires_at,
                         const std::string& file_sha256, std::size_t file_size) {
    // The release URL is the base plus a path keyed by version and digest. The constructor
    // registers a route at that same path.
    const std::string version(core::kLauncherVersion);
    return testnet::release_json(
        {.version = version,
         .sequence = sequence,
         .expires_at = expires_at,
         .url = base + testnet::release_path(version, file_sha256),
         .size = file_size,
         .sha256 = file_sha256,
         .notes = "Демонстрационная сеть: установлена текущая версия лаунчера.",
         .platform = std::string(core::kReleasePlatform)});
}

// Reads the trust record embedded in the build; an unreadable record throws with its debug reason.
std::uint64_t installed_release_sequence() {
    auto trust = core::read_updater_trust(core::embedded_updater_trust());
    if (!trust) {
        throw std::runtime_error("the build's update trust record does not read: " +
                                 trust.error().debug());
    }
    return trust->installed_sequence;
}

// Where the requests of one kind (the builds' files, the catalog) wait while
// they are held.
class RequestGate {
  public:
    // waiting_ is raised before blocking and lowered after, so waiting() counts exactly the
    // callers parked here. When not held, the wait returns at once.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        opened_.wait(lock, [&] { return !held_; });
        --waiting_;
    }
    // Affects only later pass() calls; requests that already went through are not recalled.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // The flag is cleared under the lock and every waiter is woken after it is released. Waiters
    // recheck held_, so a hold() that lands first parks them again.
    void open() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        opened_.notify_all();
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool held_ = false;
    std::size_t waiting_ = 0;
};

}  // namespace

struct DemoNetwork::Impl {
    std::unique_ptr<testnet::AccountService> service;
    std::unique_ptr<testnet::VendorWorld> vendor;
    // Shared so that route handlers can capture their own reference. A gate then outlives any
    // handler still using it, whatever order destruction takes.
    std::shared_ptr<RequestGate> builds = std::make_shared<RequestGate>();
    std::shared_ptr<RequestGate> catalog = std::make_shared<RequestGate>();
};

std::string DemoNetwork::loader_installer_path() {
    const std::string version(kLoaderVersion);
    return "/maven/neoforged/net/neoforged/neoforge/" + version + "/neoforge-" + version +
           "-installer.jar";
}

// All three key files and the TLS files are read before the service is created, so a missing or
// wrong file throws before any port is bound.
DemoNetwork::DemoNetwork(const DemoOptions& options, const DemoGameFiles& game)
    : impl_(std::make_unique<Impl>()) {
    const auto& dir = options.dir;
    const testnet::KeyPair catalog_key = read_signing_key(dir / "catalog-key.pem");
    const testnet::KeyPair release_key = read_signing_key(dir / "release-key.pem");
    auto tls = std::make_shared<const testnet::TestCa>(
        read_file(dir / "ca.pem"), read_file(dir / "leaf.pem"), read_file(dir / "leaf-key.pem"));

    // The account service owns the server; everything else shares its origin.
    impl_->service = std::make_unique<testnet::AccountService>("", tls, options.port);
    impl_->service->add_account(std::string(kDemoUsername), std::string(kDemoPassword),
                                {"5f8e2a0c7d4b4e1a9c3b6d2e8f0a1b7c", std::string(kDemoUsername)});
    testnet::Server& server = impl_->service->server();
    const std::string base = server.base_url();

    // A zero start takes the clock, clamped to at least 1 so that no sequence is 0. Example: now
    // 1000 gives expires_at 1000 + 2592000 = 2593000.
    std::uint64_t now = options.now;
    if (now == 0) {
        now = static_cast<std::uint64_t>(std::max<std::int64_t>(platform::unix_now(), 1));
    }
    const std::uint64_t expires_at = now + kDemoValiditySeconds;

    core::Catalog catalog{.schema = 1, .sequence = now, .expires_at = expires_at, .servers = {}};
    for (const DemoServer& entry : demo_servers()) {
        const std::string build_path = "/builds/" + entry.id + "/" + std::string(kReleaseId) + "/";
        core::Manifest manifest{.schema = 1,
                                .server_id = entry.id,
                                .release_id = std::string(kReleaseId),
                                .sequence = now,
                                .expires_at = expires_at,
                                .minecraft = std::string(kMinecraft),
                                .loader = "neoforge",
                                .loader_version = std::string(kLoaderVersion),
                                .files = {}};
        // Size and digest are taken from file.content before the content is moved into the
        // handler's reply. Reversing these two steps would hash an emptied string.
        for (DemoFile& file : demo_files(entry)) {
            const std::string route = build_path + file.path;
            manifest.files.push_back(core::PackFile{.path = file.path,
                                                    .size = file.content.size(),
                                                    .sha256 = core::sha256_hex(file.content),
                                                    .url = parse_url(base + route),
                                                    .policy = file.policy});
            server.route("GET", route,
                         [gate = impl_->builds,
                          reply = file_reply(std::move(file.content))](const testnet::Request&) {
                             gate->pass();
                             return reply;
                         });
        }
        const std::string manifest_path = "/manifests/" + entry.id + ".json";
        // The body is built and signed once. The catalog entry carries the digest of exactly this
        // text and the route serves the same text, so the two stay in step.
        const std::string manifest_body =
            testnet::make_envelope(core::write_manifest(manifest), catalog_key);
        catalog.servers.push_back(core::Server{.id = entry.id,
                                               .name = entry.name,
                                               .description = entry.description,
                                               .tag = entry.tag,
                                               .address = entry.address,
                                               .manifest_url = parse_url(base + manifest_path),
                                               .manifest_sha256 = core::sha256_hex(manifest_body),
                                               .release_id = std::string(kReleaseId),
                                               .playable = entry.playable,
                                               .minecraft = std::string(kMinecraft),
                                               .loader_version = std::string(kLoaderVersion)});
        server.route("GET", manifest_path, json_reply(manifest_body));
    }
    // Registered after the loop because the catalog must list every server. The signed reply is
    // built once and copied on each request after the gate lets it through.
    server.route("GET", "/catalog.json",
                 [gate = impl_->catalog,
                  reply = json_reply(testnet::make_envelope(
                      json::write_document(catalog), catalog_key))](const testnet::Request&) {
                     gate->pass();
                     return reply;
                 });

    // This very version, at a sequence that only grows from run to run: an update
    // check finds nothing newer, and a launcher that kept an earlier run's document
    // sees no rollback.
    const std::string release_file = release_file_bytes();
    const std::string release_sha256 = core::sha256_hex(release_file);
    // Example: with installed sequence 5 and now 1000 the sequence is 1000. If now were 3, it
    // would be 5, so it never falls below the build's own record.
    const std::uint64_t release_sequence = std::max(installed_release_sequence(), now);
    server.route("GET", testnet::release_path(core::kLauncherVersion, release_sha256),
                 file_reply(release_file));
    server.route(
        "GET", "/launcher/latest.json",
        json_reply(testnet::make_envelope(
            release_json(base, release_sequence, expires_at, release_sha256, release_file.size()),
            release_key)));

    // The game vendor's world on the same origin, with the demo game as its client.
    testnet::VendorWorldOptions vendor;
    vendor.version_id = std::string(kMinecraft);
    // The account and quick-play arguments, so the demo game knows who plays where.
    vendor.account_arguments = true;
    // The loader's install asks for the client mappings, which the launcher fetches.
    vendor.client_mappings = true;
    // Without a game jar, the vendor world keeps its own client jar and main class.
    if (!game.game_jar.empty()) {
        vendor.client_jar = read_file(game.game_jar);
        vendor.main_class = std::string(kDemoGameMainClass);
    }
    impl_->vendor = std::make_unique<testnet::VendorWorld>(server, std::move(vendor));
    // The vendor world must sit at the hosts the launcher derives from this base; otherwise the
    // constructor throws instead of serving unreachable paths.
    if (impl_->vendor->metadata_host() != core::demo_vendor_hosts(base).metadata ||
        impl_->vendor->libraries_base() != core::demo_vendor_hosts(base).libraries ||
        impl_->vendor->resources_base() != core::demo_vendor_hosts(base).resources) {
        throw std::runtime_error("the demo vendor world is not where the build's hosts point");
    }
    // With the demo game and no installer jar of its own, the demo serves a
    // NeoForge-style installer that the test network builds (its processor compiled
    // with the machine's JDK); its document keeps the demo game as the main class.
    if (!game.loader_installer.empty() || !game.game_jar.empty()) {
        std::string installer =
            game.loader_installer.empty()
                ? testnet::loader_installer_jar({.loader_version = std::string(kLoaderVersion),
                                                 .game_version = std::string(kMinecraft),
                                                 .mode = "copy",
                                                 .main_class = "",
                                                 .mcp_layout = true})
                : read_file(game.loader_installer);
        // The .sha1 route is registered from the installer bytes before they are moved into the
        // jar's route.
        server.route("GET", loader_installer_path() + ".sha1",
                     file_reply(testnet::sha1_hex(installer)));
        server.route("GET", loader_installer_path(), file_reply(std::move(installer)));
    }
}

// Runs stop, so held requests are freed before the server shuts down.
DemoNetwork::~DemoNetwork() {
    stop();
}

// Read from the running server, so it reflects the port actually taken when the options asked for
// 0.
int DemoNetwork::port() const {
    return impl_->service->server().port();
}

std::string DemoNetwork::base_url() const {
    return impl_->service->server().base_url();
}

void DemoNetwork::hold_builds() {
    impl_->builds->hold();
}

std::size_t DemoNetwork::held_build_requests() const {
    return impl_->builds->waiting();
}

void DemoNetwork::release_builds() {
    impl_->builds->open();
}

void DemoNetwork::hold_catalog() {
    impl_->catalog->hold();
}

std::size_t DemoNetwork::held_catalog_requests() const {
    return impl_->catalog->waiting();
}

void DemoNetwork::release_catalog() {
    impl_->catalog->open();
}

// The gates stay open afterwards, so held request counts drop to zero once the freed handlers
// return.
void DemoNetwork::stop() {
    // The server waits for its handlers: none may be left waiting at a gate.
    impl_->builds->open();
    impl_->catalog->open();
    impl_->service->server().stop();
}

}  // namespace zolvantia::demo
