// The transaction killed at every step that changes a file, each time in a
// child process of its own, and then run again to the end.

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "install_fixture.hpp"
#include "platform/executable.hpp"
#include "platform/fault_point.hpp"
#include "platform/process.hpp"

namespace zolvantia::core::test {
namespace {

// Marks a run of this test binary as the crash child; it must come first, with the job folder as
// the next argument.
constexpr const char* kChildFlag = "--install-crash-child";

std::vector<std::string> own_arguments() {
    // /proc/self/cmdline holds the arguments separated by NUL bytes, so they can be read before
    // main or gtest has parsed them.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> out;
    std::string argument;
    while (std::getline(in, argument, '\0')) {
        out.push_back(argument);
    }
    return out;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The child: runs the transaction described in its job folder with the crash
// point armed and writes how it ended to "result".
[[noreturn]] void run_child(const fs::path& job) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child is a fresh run of the program and shares no fixture state, so it rebuilds its
    // trust and configuration from the files its parent wrote.
    HttpClient::trust_test_authority_for_tests(read_text(job / "ca.pem"));
    const std::string origin = read_text(job / "origin");
    LauncherConfig config{.catalog_url = *url::Url::parse(origin + "/catalog.json"),
                          .auth_base_url = *url::Url::parse("https://id.zolvantia.example/"),
                          .public_key = testnet::KeyPair::from_label("catalog").public_key_base64(),
                          .download_origins = {*url::Url::parse(origin)}};
    auto manifest = read_manifest(read_text(job / "manifest.json"));
    auto root = open_instance_root(job / "instance");
    if (!manifest || !root) {
        // A setup failure exits with 3; the parent accepts only 0 or a kill, so this fails the
        // test.
        std::_Exit(3);
    }
    RecordingEvents events;
    InstallOptions options;
    options.hash_threads = 2;
    std::string outcome;
    std::uint64_t operations = 0;
    {
        // The crash point is armed with k from the job folder; point.count() is read inside the
        // scope, while it is still live.
        platform::MutationCrashPoint point(std::stoull(read_text(job / "crash_at")));
        auto report =
            apply_server_build(manifest_hash(*manifest), *root, config, *manifest, events, options);
        operations = point.count();
        outcome = report ? "ok" : report.error().debug();
    }
    std::ofstream(job / "result") << outcome << "\n" << operations << "\n";
    // _Exit ends the child at once, without running static destructors or gtest; status 0 tells
    // the parent to read "result".
    std::_Exit(0);
}

// Runs before main in every run of the binary; only when the first argument is the child flag does
// it divert into run_child, which never returns, and otherwise the tests run as usual.
[[maybe_unused]] const bool kChildRan = [] {
    const auto arguments = own_arguments();
    if (arguments.size() >= 3 && arguments[1] == kChildFlag) {
        run_child(arguments[2]);
    }
    return false;
}();

class CrashAtEveryStep : public InstallFixture {
  protected:
    // Every file in the cache is the file its name promises.
    void expect_cache_verified(const fs::path& instance, std::uint64_t k) {
        // Cache files are named by the SHA-256 of their contents, so a crash must never leave a
        // partial file under a final name.
        for (const auto& [name, body] : tree(instance / ".zolvantia" / "cache")) {
            EXPECT_EQ(sha256_hex(body), name) << "after a crash at operation " << k;
        }
    }
};

TEST_F(CrashAtEveryStep, ARerunAfterAnyCrashLeavesTheNewBuild) {
    const PackFile keep = serve("mods/keep.jar", content("keep"));
    const PackFile change_old = serve("mods/change.jar", content("change v1"));
    const PackFile remove = serve("config/remove.toml", content("remove", 3000));
    const PackFile seed = serve("config/seed.toml", "default seed", FilePolicy::seed);
    const Manifest old_build = make_manifest(1, {keep, change_old, remove, seed});
    auto installed = install(old_build);
    ASSERT_TRUE(installed) << installed.error().debug();
    // What the player did since.
    put(folder() / "mods" / "player.jar", "player's own jar");
    put(folder() / "config" / "seed.toml", "edited by the player");
    put(folder() / "config" / "mine.toml", "player's config");
    put(folder() / "saves" / "world" / "level.dat", "a world");

    const PackFile change_new = serve("mods/change.jar", content("change v2", 60'000));
    const PackFile added = serve("config/added.toml", content("added", 5000));
    const PackFile new_seed = serve("config/new-seed.toml", "new seed", FilePolicy::seed);
    const Manifest new_build = make_manifest(2, {keep, change_new, seed, added, new_seed});
    const std::string new_hash = manifest_hash(new_build);

    // The only files the new build may displace, expected in quarantine across the crashed run and
    // the rerun together.
    const std::multimap<std::string, std::string> displaced = {
        {"mods/change.jar", content("change v1")},
        {"config/remove.toml", content("remove", 3000)},
        {"mods/player.jar", "player's own jar"}};
    const Installed new_state{2, new_hash, managed_file_paths(new_build.files)};

    // The job folder is how the child is told what to do: authority, origin and manifest are
    // written once, while the instance and crash_at are rewritten for each k.
    const fs::path job = temp_ / "job";
    fs::create_directories(job);
    std::ofstream(job / "ca.pem") << server_.ca().ca_pem();
    std::ofstream(job / "origin") << server_.base_url();
    std::ofstream(job / "manifest.json") << write_manifest(new_build);
    const auto program = platform::executable_path();
    ASSERT_TRUE(program);

    bool completed = false;
    std::uint64_t k = 1;
    // A loopback transfer that fails on a very busy machine is not what this
    // test is about: such a run is repeated, a few times at most.
    int transport_retries = 0;
    // Each pass kills the child at its k-th file-changing operation; the loop stops once a child
    // finishes before reaching k.
    for (; k < 5000 && !completed; ++k) {
        SCOPED_TRACE("crash at operation " + std::to_string(k));
        fs::remove_all(job / "instance");
        fs::remove(job / "result");
        // Every pass starts from the same copy of the installed old build.
        fs::copy(folder(), job / "instance", fs::copy_options::recursive);
        std::ofstream(job / "crash_at") << k;

        auto child = platform::spawn_process(*program, {.arguments = {kChildFlag, job.string()}});
        ASSERT_TRUE(child) << child.error().message();
        auto code = child->wait();
        ASSERT_TRUE(code);
        if (*code == 0) {
            std::istringstream result(read_text(job / "result"));
            std::string outcome;
            std::uint64_t operations = 0;
            result >> outcome >> operations;
            if (outcome.starts_with("Network(") && ++transport_retries <= 5) {
                // A network failure is retried at the same k: --k undoes the loop's ++k. The five
                // retries are shared by the whole test, reruns included.
                --k;
                continue;
            }
            ASSERT_EQ(outcome, "ok");
            // operations below k means the whole transaction fit before the crash point, so k has
            // passed every operation.
            ASSERT_LT(operations, k) << "the child ended normally before its crash point";
            completed = true;
        } else {
            // Any other exit must be the kill from the crash point.
            ASSERT_EQ(*code, 128 + SIGKILL);
        }
        const fs::path instance = job / "instance";
        expect_cache_verified(instance, k);

        // The clean rerun.
        auto root = open_instance_root(instance);
        ASSERT_TRUE(root);
        RecordingEvents events;
        // The rerun happens in this process, with ordinary options and no crash point.
        auto report = apply_server_build(new_hash, *root, config_, new_build, events, options());
        while (!report && report.error().kind() == CoreError::Kind::Network &&
               ++transport_retries <= 5) {
            report = apply_server_build(new_hash, *root, config_, new_build, events, options());
        }
        ASSERT_TRUE(report) << report.error().debug();

        for (const auto& file : new_build.files) {
            if (file.policy == FilePolicy::managed) {
                EXPECT_TRUE(verify_installed_file(*root, file, file.path).value_or(false))
                    << file.path;
            }
        }
        EXPECT_EQ(read_text(instance / "config" / "seed.toml"), "edited by the player");
        EXPECT_EQ(read_text(instance / "config" / "new-seed.toml"), "new seed");
        EXPECT_EQ(read_text(instance / "config" / "mine.toml"), "player's config");
        EXPECT_EQ(read_text(instance / "saves" / "world" / "level.dat"), "a world");
        EXPECT_FALSE(fs::exists(instance / "config" / "remove.toml"));
        EXPECT_FALSE(fs::exists(instance / "mods" / "player.jar"));
        EXPECT_EQ(read_text(instance / ".zolvantia" / "state.json"), write_installed(new_state));
        EXPECT_FALSE(fs::exists(instance / ".zolvantia" / "journal.json"));
        EXPECT_TRUE(tree(instance / ".zolvantia" / "pending").empty());
        expect_cache_verified(instance, k);

        std::multimap<std::string, std::string> kept;
        // Quarantine holds one folder per transaction; their contents are merged so that what the
        // crashed run and the rerun displaced is compared together.
        for (const auto& entry : fs::directory_iterator(instance / ".zolvantia" / "quarantine")) {
            ASSERT_TRUE(entry.is_directory()) << entry.path();
            for (const auto& [path, body] : tree(entry.path())) {
                kept.emplace(path, body);
            }
        }
        EXPECT_EQ(kept, displaced);
        // Stops at the first failing k rather than repeating the same failures for thousands of
        // passes.
        if (HasFailure()) {
            break;
        }
    }
    // After the last pass the loop's ++k has run once more, so k - 1 is the last crash point
    // tried.
    RecordProperty("crash_points", static_cast<int>(k - 1));
    EXPECT_TRUE(completed) << "no run got to the end";
    EXPECT_GT(k, 20u) << "too few operations were counted to test anything";
}

}  // namespace
}  // namespace zolvantia::core::test
