// A warm re-verify of an installed runtime, against a plain parallel hash of its files.
//
//   runtime_bench WORK_DIR [ASSETS [LIBRARIES [ASSET_BYTES]]]
//
// Serves a vendor world (by default about 4,000 assets and 100 libraries, about 800 MB)
// from a loopback HTTPS server, installs it once into WORK_DIR/runtime (not timed),
// then times base_install on the up-to-date folder (every strict flag on, as the
// launcher runs it) and `find ... -type f | xargs -P$(nproc) sha1sum` over the same
// folder, and prints both and their ratio. Target: ours / peer <= 1.0.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/bench_files.hpp"
#include "../support/vendor_installer.hpp"
#include "tessarine/download_client.hpp"
#include "tessarine/install/base/base_install.hpp"
#include "testnet/server.hpp"
#include "testnet/vendor_world.hpp"

using zolvantia::bench::Clock;
using zolvantia::bench::seconds_since;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: runtime_bench WORK_DIR [ASSETS [LIBRARIES [ASSET_BYTES]]]\n");
        return 2;
    }
    const std::filesystem::path work = argv[1];
    const auto options = zolvantia::bench::vendor_world_options(argc, argv, 2);

    zolvantia::testnet::Server server;
    zolvantia::testnet::VendorWorld world(server, options);
#ifdef ZV_TEST_HOOKS
    tessarine::testing::trust_extra_ca(server.ca().ca_pem());
#else
    std::fprintf(stderr, "runtime_bench needs a build with test hooks (not ZV_RELEASE)\n");
    return 2;
#endif
    tessarine::BaseInstaller installer = zolvantia::bench::vendor_installer(work, world);

    tessarine::NoopBaseHandler handler;
    auto start = Clock::now();
    auto first = tessarine::base_install(installer, handler);
    if (!first) {
        std::fprintf(stderr, "first install failed: %s\n", first.error().debug().c_str());
        return 1;
    }
    std::printf("first install (downloads): %.2f s\n", seconds_since(start));

    // Both sides read from the page cache: one untimed pass of each first.
    const std::string peer = "find '" + (work / "runtime").native() +
                             "' -type f -print0 | xargs -0 -P\"$(nproc)\" -n 64 sha1sum >/dev/null";
    if (std::system(peer.c_str()) != 0 || !tessarine::base_install(installer, handler)) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }

    start = Clock::now();
    auto warm = tessarine::base_install(installer, handler);
    const double ours = seconds_since(start);
    if (!warm) {
        std::fprintf(stderr, "warm install failed: %s\n", warm.error().debug().c_str());
        return 1;
    }
    start = Clock::now();
    if (std::system(peer.c_str()) != 0) {
        std::fprintf(stderr, "sha1sum failed\n");
        return 1;
    }
    const double theirs = seconds_since(start);
    std::printf("warm base_install: %.3f s\n", ours);
    std::printf("find | xargs -P sha1sum: %.3f s\n", theirs);
    std::printf("ours/peer: %.2f (target <= 1.0)\n", ours / theirs);
    return 0;
}
