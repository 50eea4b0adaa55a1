// Re-verifies a prepared instance with apply_server_build (every file matches,
// so the transaction only hashes) against the same files hashed by
// `openssl dgst -sha256` (the processor's SHA instructions) in one batch per
// core, all at once, and by coreutils' sha256sum in the same batches (kept for
// reference). Each round runs the three in turn, each after a sync, with the
// files in the page cache; prints the medians, CPU times and ours over the
// strongest peer.
//
//   bench_instance [--files N] [--total-mib N] [--folder DIR] [--rounds N]
//
// The instance (300 files, 2 GiB in all by default; sizes vary around the mean)
// is written into a fresh folder below DIR (the system's temporary folder by
// default) and removed at the end.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/bench_files.hpp"
#include "../support/peers.hpp"
#include "launcher-core/install.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zolvantia;
using namespace zolvantia::bench;

class NoEvents final : public core::EventSender {
  public:
    core::Result<void> send(std::string_view, std::string_view) override { return {}; }
};

url::Url parse(const std::string& text) {
    auto parsed = url::Url::parse(text);
    if (!parsed) {
        std::fprintf(stderr, "bad address %s\n", text.c_str());
        std::exit(1);
    }
    return *parsed;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 300;
    std::uint64_t total_mib = 2048;
    int rounds = 5;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files") {
            files = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (option == "--total-mib") {
            total_mib = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (option == "--folder") {
            base = argv[i + 1];
        } else if (option == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (files == 0 || rounds <= 0) {
        std::fprintf(stderr, "nothing to measure\n");
        return 2;
    }

    std::string pattern = (base / "zv-install-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const fs::path instance = folder / "instance";
    int exit_code = 0;

    auto root = core::open_instance_root(instance);
    if (!root) {
        std::fprintf(stderr, "%s\n", root.error().debug().c_str());
        return 1;
    }
    fs::create_directories(instance / "mods");
    fs::create_directories(instance / "config");

    // Sizes from half to one and a half times the mean, adding up to the total.
    const std::uint64_t total = total_mib * 1024 * 1024;
    const std::uint64_t mean = total / files;
    std::vector<std::uint64_t> sizes(files);
    std::uint64_t left = total;
    for (std::size_t i = 0; i < files; ++i) {
        sizes[i] = i + 1 == files ? left : mean / 2 + (mean * ((i * 7919) % files)) / files;
        sizes[i] = std::min(sizes[i], left);
        left -= sizes[i];
    }

    std::printf("writing %zu files, %llu MiB, to %s\n", files,
                static_cast<unsigned long long>(total_mib), instance.c_str());
    core::Manifest manifest{.schema = 1,
                            .server_id = "bench",
                            .release_id = "bench-1",
                            .sequence = 1,
                            .expires_at = 4'000'000'000,
                            .minecraft = "1.21.1",
                            .loader = "neoforge",
                            .loader_version = "21.1.77",
                            .files = {}};
    std::vector<SizedFile> listed;
    for (std::size_t i = 0; i < files; ++i) {
        // Jars in mods and larger packs in config, as a real build has them.
        const std::string path = i % 3 == 0 ? "config/pack" + std::to_string(i) + ".bin"
                                            : "mods/m" + std::to_string(i) + ".jar";
        if (!bench::write_random_file(instance / path, sizes[i], i)) {
            std::perror("write");
            return 1;
        }
        int fd = ::open((instance / path).c_str(), O_RDONLY | O_CLOEXEC);
        auto digest = core::sha256_hex(platform::UniqueFd(fd));
        if (fd < 0 || !digest) {
            std::fprintf(stderr, "cannot hash %s\n", path.c_str());
            return 1;
        }
        manifest.files.push_back(
            core::PackFile{.path = path,
                           .size = sizes[i],
                           .sha256 = *digest,
                           .url = parse("https://cdn.zolvantia.example/files/" + *digest),
                           .policy = core::FilePolicy::managed});
        listed.push_back(SizedFile{path, sizes[i]});
    }
    settle_writes();

    core::LauncherConfig config{.catalog_url = parse("https://cdn.zolvantia.example/catalog.json"),
                                .auth_base_url = parse("https://id.zolvantia.example/"),
                                // Any point of the curve serves: nothing here is signed.
                                .public_key = "7Wy/j6JiwHDaCqkqtoi+USSDpjfnkDeObGzoA6JG7c8=",
                                .download_origins = {parse("https://cdn.zolvantia.example")}};
    const std::string hash(64, 'b');
    NoEvents events;

    const auto batches = balanced_batches(listed, processors());
    std::vector<Tool> tools{
        {"apply_server_build (ours)", {}, {}, {}},
        {"openssl dgst -sha256", per_batch({"openssl", "dgst", "-sha256"}, batches), {}, {}},
        {"sha256sum (coreutils)", per_batch({"sha256sum"}, batches), {}, {}},
    };

    // The first transaction records the state; every later one only verifies.
    auto first = core::apply_server_build(hash, *root, config, manifest, events);
    if (!first || first->repaired != 0) {
        std::fprintf(stderr, "the prepared instance did not verify: %s\n",
                     first ? "files repaired" : first.error().debug().c_str());
        exit_code = 1;
    }
    for (int round = 0; round < rounds && exit_code == 0; ++round) {
        // Each round starts with another tool, so that none always meets the machine first.
        for (std::size_t k = 0; k < tools.size() && exit_code == 0; ++k) {
            Tool& tool = tools[(static_cast<std::size_t>(round) + k) % tools.size()];
            settle_writes();
            Timed timed;
            if (tool.commands.empty()) {
                timed = timed_here([&] {
                    auto again = core::apply_server_build(hash, *root, config, manifest, events);
                    if (!again || again->repaired != 0) {
                        std::fprintf(stderr, "re-verify failed\n");
                        exit_code = 1;
                    }
                });
            } else if (auto ran = run_processes(tool.commands, instance)) {
                timed = *ran;
            } else {
                std::fprintf(stderr, "%s failed\n", tool.name);
                exit_code = 1;
            }
            tool.wall.push_back(timed.wall);
            tool.cpu.push_back(timed.cpu);
        }
    }
    if (exit_code == 0) {
        std::printf("median of %d rounds, %zu files in %zu batches, load average %.1f:\n", rounds,
                    files, batches.size(), load_average());
        print_rows(tools, static_cast<double>(total_mib));
        print_ours_over_strongest(tools, "rounds");
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return exit_code;
}
