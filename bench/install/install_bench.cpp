// A whole cold install against curl fetching the same files.
//
//   install_bench WORK_DIR [RUNS [ASSETS [LIBRARIES [ASSET_BYTES]]]]
//
// Serves a vendor world (by default about 4,000 assets and 100 libraries, about 800 MB)
// from a loopback HTTPS server. Each run installs it with base_install into an empty
// runtime folder (every strict flag on, as the launcher runs it), then fetches every file
// that install asked the server for into empty folders with `curl --parallel
// --parallel-max 40`, and with eight curl processes at once, each over an eighth of the
// list with `--parallel-max 5` (40 connections in all, and every core busy). A sync comes
// before each tool, so that none pays for the writeback of the one before, and each run
// starts with another tool. Prints each run's times and the medians, and ours over the
// strongest peer. curl only fetches; the install also reads the documents, checks every
// size and SHA-1, unpacks the natives and writes its own files.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/bench_files.hpp"
#include "../support/peers.hpp"
#include "../support/vendor_installer.hpp"
#include "tessarine/download_client.hpp"
#include "tessarine/install/base/base_install.hpp"
#include "testnet/server.hpp"
#include "testnet/vendor_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zolvantia::bench;

constexpr std::size_t kCurls = 8;

// A curl configuration per part: the addresses, split by turns into `parts` lists,
// each file into its own name below `out`.
std::vector<fs::path> curl_configs(const std::vector<std::string>& addresses, const fs::path& dir,
                                   const fs::path& out, std::size_t parts, std::size_t& files) {
    std::vector<std::ofstream> streams;
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < parts; ++i) {
        paths.push_back(dir / ("curl-" + std::to_string(parts) + "-" + std::to_string(i) + ".txt"));
        streams.emplace_back(paths.back());
    }
    files = 0;
    for (const auto& address : addresses) {
        streams[files % parts] << "url = \"" << address << "\"\n"
                               << "output = \"" << (out / std::to_string(files)).native() << "\"\n";
        ++files;
    }
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: install_bench WORK_DIR [RUNS [ASSETS [LIBRARIES [ASSET_BYTES]]]]\n");
        return 2;
    }
    const fs::path work = argv[1];
    const std::size_t runs = argc > 2 ? std::stoul(argv[2]) : 3;
    const auto options = vendor_world_options(argc, argv, 3);

    zolvantia::testnet::Server server;
    zolvantia::testnet::VendorWorld world(server, options);
#ifdef ZV_TEST_HOOKS
    tessarine::testing::trust_extra_ca(server.ca().ca_pem());
#else
    std::fprintf(stderr, "install_bench needs a build with test hooks (not ZV_RELEASE)\n");
    return 2;
#endif
    fs::create_directories(work);
    const fs::path ca = work / "ca.pem";
    server.ca().write_ca_pem(ca);

    const char* names[] = {"cold base_install (ours)", "curl --parallel",
                           "8 x curl --parallel (eighths)"};
    // The addresses an install asks for, known from one install into a folder of its own.
    std::vector<std::string> requested;
    {
        const fs::path probe = work / "probe";
        tessarine::BaseInstaller probing = vendor_installer(probe, world);
        server.clear_log();
        tessarine::NoopBaseHandler handler;
        if (!tessarine::base_install(probing, handler)) {
            std::fprintf(stderr, "the first install failed\n");
            return 1;
        }
        for (const auto& request : server.requests()) {
            if (request.method == "GET") {
                requested.push_back(server.base_url() + request.target);
            }
        }
        fs::remove_all(probe);
    }

    std::vector<double> wall[3];
    std::vector<double> cpu[3];
    for (std::size_t run = 1; run <= runs; ++run) {
        const fs::path dir = work / ("run-" + std::to_string(run));
        fs::remove_all(dir);
        tessarine::BaseInstaller installer = vendor_installer(dir, world);

        std::size_t files = 0;
        const auto one = curl_configs(requested, dir, dir / "curl-1", 1, files);
        const auto eight = curl_configs(requested, dir, dir / "curl-8", kCurls, files);
        fs::create_directories(dir / "curl-1");
        fs::create_directories(dir / "curl-8");
        auto curl = [&](const fs::path& config, int parallel) {
            return std::vector<std::string>{"curl",
                                            "--parallel",
                                            "--parallel-max",
                                            std::to_string(parallel),
                                            "--no-progress-meter",
                                            "-s",
                                            "--fail",
                                            "--cacert",
                                            ca.native(),
                                            "-K",
                                            config.native()};
        };
        std::vector<std::vector<std::string>> eight_commands;
        for (const auto& config : eight) {
            eight_commands.push_back(curl(config, static_cast<int>(40 / kCurls)));
        }

        const double load = load_average();
        Timed timed[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t tool = (run - 1 + k) % 3;
            settle_writes();
            if (tool == 0) {
                bool ok = false;
                tessarine::NoopBaseHandler handler;
                timed[0] = timed_here([&] {
                    auto installed = tessarine::base_install(installer, handler);
                    ok = installed.has_value();
                    if (!installed) {
                        std::fprintf(stderr, "install failed: %s\n",
                                     installed.error().debug().c_str());
                    }
                });
                if (!ok) {
                    return 1;
                }
            } else {
                auto ran =
                    tool == 1 ? run_processes({curl(one[0], 40)}) : run_processes(eight_commands);
                if (!ran) {
                    std::fprintf(stderr, "%s failed\n", names[tool]);
                    return 1;
                }
                timed[tool] = *ran;
            }
        }
        std::printf("run %zu (load %.1f), %zu files:", run, load, files);
        for (std::size_t tool = 0; tool < 3; ++tool) {
            std::printf("  %s %.3f s (CPU %.2f s)", names[tool], timed[tool].wall, timed[tool].cpu);
            wall[tool].push_back(timed[tool].wall);
            cpu[tool].push_back(timed[tool].cpu);
        }
        std::printf("\n");
        std::fflush(stdout);
        fs::remove_all(dir);
    }
    std::printf("median of %zu runs:\n", runs);
    for (std::size_t tool = 0; tool < 3; ++tool) {
        std::printf("  %-30s %.3f s  CPU %.2f s\n", names[tool], median(wall[tool]),
                    median(cpu[tool]));
    }
    const auto strongest = ours_over_strongest(wall[0], {wall[1], wall[2]});
    std::printf(
        "ours / strongest peer: %.2f (%s; median of the runs' ratios; curl checks "
        "nothing)\n",
        strongest.ratio, names[1 + strongest.peer]);
    return 0;
}
