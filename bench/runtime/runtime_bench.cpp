// A warm re-verify of an installed runtime, against the same files hashed by other tools.
//
//   runtime_bench WORK_DIR [ASSETS [LIBRARIES [ASSET_BYTES]]]
//
// Serves a vendor world (by default about 4,000 assets and 100 libraries, about 800 MB)
// from a loopback HTTPS server, installs it once into WORK_DIR/runtime (not timed),
// then, ZV_BENCH_RUNS times (default 5), each after a sync and with the files in the
// page cache: base_install on the up-to-date folder (every strict flag on, as the
// launcher runs it), `openssl dgst -sha1` (the processor's SHA instructions) over every
// file of the folder in one batch per core, all at once, and coreutils' sha1sum in the
// same batches (kept for reference). Prints the medians, CPU times and ours over the
// strongest peer. The install also reads its documents, asks the vendor whether the
// Java runtime's index changed and unpacks the natives; the tools only hash.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/bench_files.hpp"
#include "../support/peers.hpp"
#include "../support/vendor_installer.hpp"
#include "tessarine/download_client.hpp"
#include "tessarine/install/base/base_install.hpp"
#include "testnet/server.hpp"
#include "testnet/vendor_world.hpp"

using namespace zolvantia::bench;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: runtime_bench WORK_DIR [ASSETS [LIBRARIES [ASSET_BYTES]]]\n");
        return 2;
    }
    const std::filesystem::path work = argv[1];
    const auto options = vendor_world_options(argc, argv, 2);
    const char* runs_text = std::getenv("ZV_BENCH_RUNS");
    const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 5;

    zolvantia::testnet::Server server;
    zolvantia::testnet::VendorWorld world(server, options);
#ifdef ZV_TEST_HOOKS
    tessarine::testing::trust_extra_ca(server.ca().ca_pem());
#else
    std::fprintf(stderr, "runtime_bench needs a build with test hooks (not ZV_RELEASE)\n");
    return 2;
#endif
    tessarine::BaseInstaller installer = vendor_installer(work, world);

    tessarine::NoopBaseHandler handler;
    auto start = Clock::now();
    auto first = tessarine::base_install(installer, handler);
    if (!first) {
        std::fprintf(stderr, "first install failed: %s\n", first.error().debug().c_str());
        return 1;
    }
    std::printf("first install (downloads): %.2f s\n", seconds_since(start));

    const auto files = regular_files_below(work / "runtime");
    const auto batches = balanced_batches(files, processors());
    std::vector<Tool> tools{
        {"warm base_install (ours)", {}, {}, {}},
        {"openssl dgst -sha1", per_batch({"openssl", "dgst", "-sha1"}, batches), {}, {}},
        {"sha1sum (coreutils)", per_batch({"sha1sum"}, batches), {}, {}},
    };
    auto run = [&](Tool& tool) -> bool {
        settle_writes();
        Timed timed;
        if (tool.commands.empty()) {
            bool ok = false;
            timed = timed_here([&] {
                auto warm = tessarine::base_install(installer, handler);
                ok = warm.has_value();
                if (!warm) {
                    std::fprintf(stderr, "warm install failed: %s\n", warm.error().debug().c_str());
                }
            });
            if (!ok) {
                return false;
            }
        } else if (auto ran = run_processes(tool.commands)) {
            timed = *ran;
        } else {
            std::fprintf(stderr, "%s failed\n", tool.name);
            return false;
        }
        tool.wall.push_back(timed.wall);
        tool.cpu.push_back(timed.cpu);
        return true;
    };

    // Every side reads from the page cache: one untimed pass of each first.
    for (Tool& tool : tools) {
        if (!run(tool)) {
            return 1;
        }
        tool.wall.clear();
        tool.cpu.clear();
    }
    for (int round = 0; round < runs; ++round) {
        for (std::size_t k = 0; k < tools.size(); ++k) {
            if (!run(tools[(static_cast<std::size_t>(round) + k) % tools.size()])) {
                return 1;
            }
        }
        std::printf("run %d (load %.1f):", round + 1, load_average());
        for (const Tool& tool : tools) {
            std::printf("  %s %.3f s", tool.name, tool.wall.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("median of %d runs, %zu files in %zu batches:\n", runs, files.size(),
                batches.size());
    print_rows(tools);
    print_ours_over_strongest(tools, "runs");
    return 0;
}
