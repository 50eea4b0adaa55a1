// Play on a warm instance: prepare_server and launch_game through the
// dispatcher's test entry, on a build and a runtime that are already up to
// date, against hashing the same files with the system's tools.
//
//   play_bench WORK_DIR [--runs N] [--build-files N] [--build-mib N]
//              [--assets N] [--libraries N] [--asset-bytes N] [--settled-ms N]
//
// The whole road runs against loopback services: a content host with the signed
// catalog and build manifest, the game vendor's world (by default about 4,000
// assets and 100 libraries, about 800 MB) with the loader's installer, and the
// account service. The build (300 files, 2 GiB by default) is written straight
// into the instance folder; the runtime is installed once through a first
// prepare_server (not timed). The vendor answers the launcher's questions about
// its cached version list and Java index with 304 Not Modified, as the vendor's
// servers do. The runtime's Java checks its version with the machine's own Java
// (`java --version`, as a real Java 21 would answer it) and then answers as
// Java 21; the game is a script that ends at once.
//
// Each run times, after a sync and with the files in the page cache, each run
// starting with another of them:
//   - the peers: `openssl dgst -sha256` over the build's files and `openssl
//     dgst -sha1` over every file of the runtime folder (the processor's SHA
//     instructions), each in one batch per core, all batches at once and the
//     build's batches before the runtime's; the faster of the two is the
//     strongest peer;
//   - for reference, coreutils' sha256sum and sha1sum in the same batches, all
//     at once;
//   - prepare_server, from the command to its answer;
//   - launch_game, from the command to its answer (the game process started).
// It prints the medians with the CPU times (ours: the whole process, the
// loopback services included), ours over the strongest peer, ours over the
// machine's hashing limit (OpenSSL's single-core SHA-256 and SHA-1 rates over the
// same bytes, spread over every core), and for each run
// when the commands' progress phases began. --settled-ms sets how long a build
// file must have been still before its check ahead is trusted when the journal
// is applied; a huge value reads every file twice, as older builds did.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/bench_files.hpp"
#include "../support/peers.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher/app.hpp"
#include "launcher/command_driver.hpp"
#include "launcher/setup.hpp"
#include "platform/clock.hpp"
#include "platform/unique_fd.hpp"
#include "tessarine/download_client.hpp"
#include "testnet/account_service.hpp"
#include "testnet/loader_installer.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"
#include "testnet/test_ca.hpp"
#include "testnet/vendor_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zolvantia;
using bench::Clock;
using bench::seconds_since;
using bench::Timed;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::string_view kProfileId = "0123456789abcdef0123456789abcdef";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "play_bench: %s\n", what.c_str());
    std::exit(1);
}

// The shared writer makes only new files: a rerun in the same WORK_DIR
// replaces the build from before.
void write_build_file(const fs::path& path, std::uint64_t bytes, std::uint64_t seed) {
    fs::create_directories(path.parent_path());
    std::error_code ignored;
    fs::remove(path, ignored);
    if (!bench::write_random_file(path, bytes, seed)) {
        die("cannot write " + path.string());
    }
}

class MemoryStore final : public platform::CredentialStore {
  public:
    std::expected<void, platform::CredentialError> write(std::string_view service,
                                                         std::string_view user,
                                                         std::string_view secret) override {
        std::lock_guard lock(mutex_);
        entries_[{std::string(service), std::string(user)}] = std::string(secret);
        return {};
    }
    std::expected<std::optional<std::string>, platform::CredentialError> read(
        std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        auto found = entries_.find({std::string(service), std::string(user)});
        if (found == entries_.end()) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(found->second);
    }
    std::expected<platform::RemoveOutcome, platform::CredentialError> remove(
        std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        return entries_.erase({std::string(service), std::string(user)}) != 0
                   ? platform::RemoveOutcome::removed
                   : platform::RemoveOutcome::not_found;
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Counts the game's ends, so a run can wait for one, and notes when the
// progress phases of the last command began.
class Events final : public app::EventSink {
  public:
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        if (event == "game-exited") {
            exits_.emplace_back(payload);
            changed_.notify_all();
        } else if (event == "installation-progress") {
            constexpr std::string_view key = R"("phase":")";
            const auto at = payload.find(key);
            if (at == std::string_view::npos) {
                return;
            }
            const auto from = at + key.size();
            std::string phase(payload.substr(from, payload.find('"', from) - from));
            if (phases_.empty() || phases_.back().second != phase) {
                phases_.emplace_back(Clock::now(), std::move(phase));
            }
        }
    }
    std::optional<std::string> wait_exit(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return exits_.size() >= count; })) {
            return std::nullopt;
        }
        return exits_[count - 1];
    }
    // Each phase change since the last call, as "phase@seconds" after `start`.
    std::string take_phases(Clock::time_point start) {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& [at, phase] : phases_) {
            char line[96];
            std::snprintf(line, sizeof line, " %s@%.3f", phase.c_str(),
                          std::chrono::duration<double>(at - start).count());
            out += line;
        }
        phases_.clear();
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> exits_;
    std::vector<std::pair<Clock::time_point, std::string>> phases_;
};

std::string config_text(const std::string& catalog_url, const std::string& auth_base_url,
                        const std::string& origin) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("catalogUrl");
    w.string(catalog_url);
    w.key("authBaseUrl");
    w.string(auth_base_url);
    w.key("publicKey");
    w.string(testnet::KeyPair::from_label("catalog").public_key_base64());
    w.key("downloadOrigins");
    w.begin_array();
    w.string(origin);
    w.end_array();
    w.key("development");
    w.boolean(false);
    w.key("portableData");
    w.boolean(false);
    w.key("localClient");
    w.boolean(false);
    w.end_object();
    return out;
}

// Bytes this process has read through read(2) and its kind so far: how much of
// the files one command read (the loopback services' few reads included).
std::uint64_t bytes_read_here() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

std::string shown(const app::CommandOutcome& outcome) {
    return outcome ? *outcome : "error: " + outcome.error();
}

struct Options {
    fs::path work;
    int runs = 5;
    std::size_t build_files = 300;
    std::uint64_t build_mib = 2048;
    std::size_t assets = 4000;
    std::size_t libraries = 100;
    std::size_t asset_bytes = 190 * 1024;
    std::optional<std::chrono::milliseconds> settled;
};

Options parse_options(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: play_bench WORK_DIR [--runs N] [--build-files N] [--build-mib N]\n"
                     "                  [--assets N] [--libraries N] [--asset-bytes N]\n"
                     "                  [--settled-ms N]\n");
        std::exit(2);
    }
    Options options;
    options.work = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--runs") {
            options.runs = static_cast<int>(value);
        } else if (option == "--build-files") {
            options.build_files = value;
        } else if (option == "--build-mib") {
            options.build_mib = value;
        } else if (option == "--assets") {
            options.assets = value;
        } else if (option == "--libraries") {
            options.libraries = value;
        } else if (option == "--asset-bytes") {
            options.asset_bytes = value;
        } else if (option == "--settled-ms") {
            options.settled = std::chrono::milliseconds(value);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    if (options.runs <= 0 || options.build_files == 0) {
        std::fprintf(stderr, "nothing to measure\n");
        std::exit(2);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef ZV_TEST_HOOKS
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "play_bench needs a build with test hooks (not ZV_RELEASE)\n");
    return 2;
#else
    const Options options = parse_options(argc, argv);
    const fs::path work = options.work;
    fs::create_directories(work / "user");
    fs::create_directories(work / "bin");
    std::ofstream(work / "bin/zolvantia") << "launcher";
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);

    core::HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
    tessarine::testing::trust_extra_ca(testnet::TestCa::shared()->ca_pem());

    // The machine's Java behind the vendor's Java stand-in: the version check
    // and the loader installer's processor go to the real Java; the game ends
    // at once.
    const fs::path fake_java = work / "fake-java";
    {
        const std::string real_java = fs::canonical("/usr/bin/java").native();
        std::ofstream out(fake_java);
        out << "#!/bin/sh\n"
            << "if [ \"$1\" = --version ]; then exec '" << real_java
            << "' -XX:-UsePerfData --version; fi\n"
            << "for a in \"$@\"; do if [ \"$a\" = Proc ]; then exec '" << real_java
            << "' -XX:-UsePerfData \"$@\"; fi; done\n"
            << "exit 0\n";
    }
    ::chmod(fake_java.c_str(), 0755);

    testnet::Server content;
    testnet::Server vendor;
    testnet::VendorWorldOptions world_options;
    world_options.host_java = fake_java;
    world_options.host_version_check = true;
    world_options.account_arguments = true;
    world_options.client_mappings = true;
    world_options.asset_count = options.assets;
    world_options.asset_size = options.asset_bytes;
    world_options.extra_libraries = options.libraries;
    world_options.library_size = 400 * 1024;
    world_options.validators = true;
    std::printf("bench: making the vendor world (%zu assets, %zu libraries)\n", options.assets,
                options.libraries);
    std::fflush(stdout);
    testnet::VendorWorld world(vendor, world_options);
    testnet::route_launcher_loader(vendor);
    testnet::AccountService accounts("/id");
    accounts.add_account("steve", "secret-password", {std::string(kProfileId), "Steve"});

    // The launcher, set up as a windowed start would be.
    app::SetupOptions setup;
    setup.launcher_config =
        config_text(content.url("/catalog.json"), accounts.base_url(), content.url("/"));
    setup.executable_path = [&]() -> platform::Result<fs::path> { return work / "bin/zolvantia"; };
    setup.user_data_dir = [&]() -> platform::Result<fs::path> { return work / "user"; };
    auto state = app::setup_app(core::UpdaterTrust{}, setup);
    if (!state) {
        die("setup failed: " + state.error());
    }
    const fs::path data_dir = (*state)->data_dir;
    const fs::path instance = data_dir / "instances" / "main";
    const fs::path runtime = data_dir / "runtime";

    // The build, written where the instance keeps it: the first prepare finds
    // every file in place and only records it.
    std::printf("bench: writing the build, %zu files, %llu MiB\n", options.build_files,
                static_cast<unsigned long long>(options.build_mib));
    std::fflush(stdout);
    const std::uint64_t total = options.build_mib * 1024 * 1024;
    const std::uint64_t mean = total / options.build_files;
    std::vector<core::PackFile> files;
    std::vector<bench::SizedFile> build_files;
    std::uint64_t left = total;
    for (std::size_t i = 0; i < options.build_files; ++i) {
        // Sizes from half to one and a half times the mean; jars in mods and
        // larger packs in config, as a real build has them.
        std::uint64_t size =
            i + 1 == options.build_files
                ? left
                : mean / 2 + (mean * ((i * 7919) % options.build_files)) / options.build_files;
        size = std::min(size, left);
        left -= size;
        const std::string path = i % 3 == 0 ? "config/pack" + std::to_string(i) + ".bin"
                                            : "mods/m" + std::to_string(i) + ".jar";
        write_build_file(instance / path, size, i);
        const int fd = ::open((instance / path).c_str(), O_RDONLY | O_CLOEXEC);
        auto digest = core::sha256_hex(platform::UniqueFd(fd));
        if (fd < 0 || !digest) {
            die("cannot hash " + path);
        }
        files.push_back(core::PackFile{.path = path,
                                       .size = size,
                                       .sha256 = *digest,
                                       .url = *url::Url::parse(content.url("/files/" + *digest)),
                                       .policy = core::FilePolicy::managed});
        build_files.push_back(bench::SizedFile{(instance / path).native(), size});
    }

    core::Manifest manifest{.schema = 1,
                            .server_id = "main",
                            .release_id = "r1",
                            .sequence = 1,
                            .expires_at = static_cast<std::uint64_t>(platform::unix_now()) + 86400,
                            .minecraft = "1.21.1",
                            .loader = "neoforge",
                            .loader_version = "21.1.77",
                            .files = std::move(files)};
    const std::string manifest_body = testnet::make_envelope(
        core::write_manifest(manifest), testnet::KeyPair::from_label("catalog"));
    content.route("GET", "/manifests/main.json", testnet::Reply{.body = manifest_body});
    core::Server server{.id = "main",
                        .name = "Зольвантия",
                        .description = "Выживание",
                        .tag = "new",
                        .address = "play.zolvantia.example:25570",
                        .manifest_url = *url::Url::parse(content.url("/manifests/main.json")),
                        .manifest_sha256 = core::sha256_hex(manifest_body),
                        .release_id = "r1",
                        .playable = true,
                        .minecraft = "1.21.1",
                        .loader_version = "21.1.77"};
    core::Catalog catalog{.schema = 1,
                          .sequence = 1,
                          .expires_at = static_cast<std::uint64_t>(platform::unix_now()) + 86400,
                          .servers = {server}};
    content.route(
        "GET", "/catalog.json",
        testnet::Reply{.body = testnet::make_envelope(json::write_document(catalog),
                                                      testnet::KeyPair::from_label("catalog"))});

    auto events = std::make_shared<Events>();
    app::AppServices services;
    services.events = events;
    services.credentials = std::make_shared<MemoryStore>();
    services.executable_path = setup.executable_path;
    services.memory = [] {
        return platform::Result<platform::MemoryFigures>(platform::MemoryFigures{
            .total = 32 * kGiB, .available = 24 * kGiB, .page_file = 28 * kGiB});
    };
    if (options.settled) {
        services.install.settled = *options.settled;
    }
    services.runtime.hosts.metadata = world.metadata_host();
    services.runtime.hosts.libraries = world.libraries_base();
    services.runtime.hosts.resources = world.resources_base();
    services.runtime.hosts.neoforge_maven = vendor.url("/releases");
    services.runtime.mappings.data_host = "127.0.0.1";
    app::PlainLoop loop;
    auto application = std::make_unique<app::App>(std::move(*state), std::move(services), loop);
    auto driver = std::make_unique<app::CommandDriver>(*application, loop);
    auto call = [&](std::string_view name, std::string_view args = R"({"serverId":"main"})") {
        return driver->call(name, args, 1800s);
    };

    if (auto ack = call("acknowledge_launcher_update", "{}"); !ack) {
        die("acknowledge_launcher_update: " + ack.error());
    }
    if (auto login = call("login", R"({"username":"steve","password":"secret-password"})");
        !login) {
        die("login: " + login.error());
    }

    std::printf("bench: installing the runtime (first prepare_server, not timed)\n");
    std::fflush(stdout);
    auto start = Clock::now();
    auto first = call("prepare_server");
    if (!first) {
        die("first prepare_server: " + first.error());
    }
    std::printf("first prepare_server: %.2f s  %s\n", seconds_since(start), first->c_str());
    std::fflush(stdout);

    // One batch per core of the build's files and one of the runtime's, all at once.
    const auto build_batches = bench::balanced_batches(build_files, bench::processors());
    const auto runtime_batches =
        bench::balanced_batches(bench::regular_files_below(runtime), bench::processors());
    const auto openssl_build = bench::per_batch({"openssl", "dgst", "-sha256"}, build_batches);
    const auto openssl_runtime = bench::per_batch({"openssl", "dgst", "-sha1"}, runtime_batches);
    auto together = [](std::vector<std::vector<std::string>> a,
                       const std::vector<std::vector<std::string>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A peer: groups of processes, each group started at once after the one before.
    using Peer = std::vector<std::vector<std::vector<std::string>>>;
    const Peer openssl_at_once{together(openssl_build, openssl_runtime)};
    const Peer openssl_in_turn{openssl_build, openssl_runtime};
    const Peer coreutils_at_once{together(bench::per_batch({"sha256sum"}, build_batches),
                                          bench::per_batch({"sha1sum"}, runtime_batches))};
    const std::string warm_reply = R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":)" +
                                   std::to_string(options.build_files) + "}";

    std::size_t launches = 0;
    std::string last_phases;
    std::uint64_t last_read = 0;
    auto launch = [&]() -> Timed {
        events->take_phases(Clock::now());
        const auto at = Clock::now();
        std::optional<app::CommandOutcome> reply;
        const std::uint64_t read_before = bytes_read_here();
        const Timed took = bench::timed_here([&] { reply = call("launch_game"); });
        last_read = bytes_read_here() - read_before;
        last_phases = events->take_phases(at);
        if (!*reply || **reply != warm_reply) {
            die("launch_game: " + shown(*reply));
        }
        // The instance stays locked until the game has ended.
        auto exited = events->wait_exit(++launches, 120s);
        if (!exited || *exited != R"({"failed":false})") {
            die("the game did not end well");
        }
        return took;
    };
    auto prepare = [&]() -> Timed {
        events->take_phases(Clock::now());
        const auto at = Clock::now();
        std::optional<app::CommandOutcome> reply;
        const std::uint64_t read_before = bytes_read_here();
        const Timed took = bench::timed_here([&] { reply = call("prepare_server"); });
        last_read = bytes_read_here() - read_before;
        last_phases = events->take_phases(at);
        if (!*reply || **reply != warm_reply) {
            die("prepare_server: " + shown(*reply));
        }
        return took;
    };
    auto peer = [&](const Peer& groups) -> Timed {
        Timed all;
        for (const auto& group : groups) {
            auto ran = bench::run_processes(group);
            if (!ran) {
                die("the peer's hashing failed");
            }
            all.wall += ran->wall;
            all.cpu += ran->cpu;
        }
        return all;
    };

    // Everything in the page cache before the timed runs.
    peer(openssl_at_once);
    peer(coreutils_at_once);
    prepare();
    launch();

    struct Tool {
        Tool(const char* name, std::function<Timed()> run) : name(name), run(std::move(run)) {}
        const char* name;
        std::function<Timed()> run;
        std::vector<double> wall;
        std::vector<double> cpu;
        std::string phases;
        std::uint64_t read = 0;
    };
    std::vector<Tool> tools{
        {"openssl dgst, all batches at once", [&] { return peer(openssl_at_once); }},
        {"openssl dgst, build then runtime", [&] { return peer(openssl_in_turn); }},
        {"sha256sum + sha1sum (coreutils)", [&] { return peer(coreutils_at_once); }},
        {"prepare_server", prepare},
        {"launch_game", launch},
    };
    constexpr std::size_t kPeers = 3;
    const std::size_t kPrepare = 3;
    const std::size_t kLaunch = 4;
    for (int run = 0; run < options.runs; ++run) {
        const double load = bench::load_average();
        for (std::size_t k = 0; k < tools.size(); ++k) {
            Tool& tool = tools[(static_cast<std::size_t>(run) + k) % tools.size()];
            bench::settle_writes();
            last_phases.clear();
            last_read = 0;
            const Timed took = tool.run();
            tool.phases = last_phases;
            tool.read = last_read;
            tool.wall.push_back(took.wall);
            tool.cpu.push_back(took.cpu);
        }
        std::printf("run %d (load %.1f):", run + 1, load);
        for (const Tool& tool : tools) {
            std::printf("  %s %.3f s", tool.name, tool.wall.back());
        }
        // Where the time went: when each progress phase began, and how much was read.
        for (std::size_t i : {kPrepare, kLaunch}) {
            std::printf("\n  %s phases:%s; read %.2f GB", tools[i].name, tools[i].phases.c_str(),
                        static_cast<double>(tools[i].read) / 1e9);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::uint64_t build_bytes = 0;
    for (const auto& file : build_files) {
        build_bytes += file.size;
    }
    std::uint64_t runtime_bytes = 0;
    for (const auto& file : bench::regular_files_below(runtime)) {
        runtime_bytes += file.size;
    }
    std::printf(
        "median of %d runs (%zu build batches and %zu runtime batches; the build holds "
        "%.2f GB, the runtime folder %.2f GB):\n",
        options.runs, build_batches.size(), runtime_batches.size(),
        static_cast<double>(build_bytes) / 1e9, static_cast<double>(runtime_bytes) / 1e9);
    for (const Tool& tool : tools) {
        std::printf("  %-34s %.3f s  CPU %.3f s\n", tool.name, bench::median(tool.wall),
                    bench::median(tool.cpu));
    }
    // The machine's limit: every byte of the build through SHA-256 and of the runtime
    // through SHA-1 at OpenSSL's single-core rate, spread over every core. A ratio
    // to a peer moves with the peer; this one moves only with the machine's load.
    const auto sha256_rate = bench::digest_bytes_per_second("sha256");
    const auto sha1_rate = bench::digest_bytes_per_second("sha1");
    if (sha256_rate && sha1_rate) {
        const double cores = bench::processors();
        const double limit = (static_cast<double>(build_bytes) / *sha256_rate +
                              static_cast<double>(runtime_bytes) / *sha1_rate) /
                             cores;
        std::printf(
            "ours / hashing limit: %.2f (launch_game; prepare_server %.2f; the limit %.3f s: "
            "SHA-256 %.2f GB/s and SHA-1 %.2f GB/s a core, `openssl speed -evp`, x %.0f cores, "
            "load %.1f)\n",
            bench::median(tools[kLaunch].wall) / limit, bench::median(tools[kPrepare].wall) / limit,
            limit, *sha256_rate / 1e9, *sha1_rate / 1e9, cores, bench::load_average());
    } else {
        std::printf("ours / hashing limit: openssl speed did not answer\n");
    }

    std::vector<std::vector<double>> peers;
    for (std::size_t i = 0; i < kPeers; ++i) {
        peers.push_back(tools[i].wall);
    }
    const auto prepared = bench::ours_over_strongest(tools[kPrepare].wall, peers);
    const auto launched = bench::ours_over_strongest(tools[kLaunch].wall, peers);
    std::printf(
        "ours / strongest peer: %.2f (launch_game; prepare_server %.2f; %s; medians of "
        "the runs' ratios)\n",
        launched.ratio, prepared.ratio, tools[launched.peer].name);

    driver.reset();
    application.reset();
    return 0;
#endif
}
