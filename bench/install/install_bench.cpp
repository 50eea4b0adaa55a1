// A whole cold install against curl fetching the same files.
//
//   install_bench WORK_DIR [RUNS [ASSETS [LIBRARIES [ASSET_BYTES]]]]
//
// Serves a vendor world (by default about 4,000 assets and 100 libraries, about 800 MB)
// from a loopback HTTPS server. Each run installs it with base_install into an empty
// runtime folder (every strict flag on, as the launcher runs it), then fetches every file
// that install asked the server for with `curl --parallel --parallel-max 40` into an
// empty folder. Prints both times and their ratio for each run, and the medians.
// curl only fetches; the install also reads the documents, checks every size and SHA-1,
// unpacks the natives and writes its own files.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/bench_files.hpp"
#include "../support/vendor_installer.hpp"
#include "tessarine/download_client.hpp"
#include "tessarine/install/base/base_install.hpp"
#include "testnet/server.hpp"
#include "testnet/vendor_world.hpp"

namespace {

using zolvantia::bench::Clock;
using zolvantia::bench::seconds_since;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// CPU seconds of the children that have ended (curl).
double children_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: install_bench WORK_DIR [RUNS [ASSETS [LIBRARIES [ASSET_BYTES]]]]\n");
        return 2;
    }
    const std::filesystem::path work = argv[1];
    const std::size_t runs = argc > 2 ? std::stoul(argv[2]) : 3;
    const auto options = zolvantia::bench::vendor_world_options(argc, argv, 3);

    zolvantia::testnet::Server server;
    zolvantia::testnet::VendorWorld world(server, options);
#ifdef ZV_TEST_HOOKS
    tessarine::testing::trust_extra_ca(server.ca().ca_pem());
#else
    std::fprintf(stderr, "install_bench needs a build with test hooks (not ZV_RELEASE)\n");
    return 2;
#endif
    std::filesystem::create_directories(work);
    const std::filesystem::path ca = work / "ca.pem";
    server.ca().write_ca_pem(ca);

    std::vector<double> ours_times;
    std::vector<double> curl_times;
    std::vector<double> ratios;
    for (std::size_t run = 1; run <= runs; ++run) {
        const std::filesystem::path dir = work / ("run-" + std::to_string(run));
        std::filesystem::remove_all(dir);
        tessarine::BaseInstaller installer = zolvantia::bench::vendor_installer(dir, world);

        server.clear_log();
        const double load = load_average();
        tessarine::NoopBaseHandler handler;
        auto start = Clock::now();
        auto installed = tessarine::base_install(installer, handler);
        const double ours = seconds_since(start);
        if (!installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().debug().c_str());
            return 1;
        }

        // The same files, as the install asked for them, into an empty folder.
        const std::filesystem::path out = dir / "curl";
        std::filesystem::create_directories(out);
        const std::filesystem::path config = dir / "curl.txt";
        std::size_t files = 0;
        {
            std::ofstream cfg(config);
            for (const auto& request : server.requests()) {
                if (request.method != "GET") {
                    continue;
                }
                cfg << "url = \"" << server.base_url() << request.target << "\"\n"
                    << "output = \"" << (out / std::to_string(files)).native() << "\"\n";
                ++files;
            }
        }
        const std::string curl =
            "curl --parallel --parallel-max 40 --no-progress-meter -s "
            "--fail --cacert '" +
            ca.native() + "' -K '" + config.native() + "'";
        const double cpu_before = children_cpu();
        start = Clock::now();
        if (std::system(curl.c_str()) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        const double theirs = seconds_since(start);
        const double curl_cpu = children_cpu() - cpu_before;
        std::printf(
            "run %zu (load %.1f): cold base_install %.3f s; curl --parallel, %zu files, %.3f s "
            "(CPU %.2f s); ours/curl %.2f\n",
            run, load, ours, files, theirs, curl_cpu, ours / theirs);
        std::fflush(stdout);
        ours_times.push_back(ours);
        curl_times.push_back(theirs);
        ratios.push_back(ours / theirs);
        std::filesystem::remove_all(dir);
    }
    std::printf("median of %zu runs: cold base_install %.3f s, curl %.3f s, ours/curl %.2f\n", runs,
                median(ours_times), median(curl_times), median(ratios));
    return 0;
}
