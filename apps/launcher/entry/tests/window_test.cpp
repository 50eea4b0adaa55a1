#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "demo-network/demo_network.hpp"
#include "launcher-core/config.hpp"
#include "launcher_main.hpp"
#include "shell/host.hpp"

namespace zolvantia::launcher {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The launcher as a player starts it, against the demo network its build is
// configured for: the page's start-up reaches the back end, the catalog loads
// through the whole trust chain, and closing the window ends the run with 0.
TEST(LauncherWindow, StartsAgainstTheDemoNetworkAndClosesWithZero) {
    // A port of its own, so that a demo network started by hand does not stand in
    // the way; the build's configuration is pointed at it.
    demo::DemoNetwork network(demo::DemoOptions{.dir = ZV_DEMO_DIR, .port = 0});
    std::string config = read_text(std::filesystem::path(ZV_DEMO_DIR) / "launcher-config.json");
    const std::string from = ":" + std::to_string(ZV_DEMO_PORT) + "/";
    const std::string to = ":" + std::to_string(network.port()) + "/";
    for (auto at = config.find(from); at != std::string::npos; at = config.find(from, at)) {
        config.replace(at, from.size(), to);
        at += to.size();
    }

    bool checked = false;
    LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust()};
    environment.launcher_config = config;
    auto drive = [&](shell::Host& host) {
        ASSERT_TRUE(host.test_wait_loaded(20s));
        const auto bootstrap = host.test_call(
            "return await window.__ZOLVANTIA_BRIDGE__.invoke('bootstrap', {});", 20s);
        ASSERT_TRUE(bootstrap) << bootstrap.error();
        EXPECT_NE(bootstrap->find("\"version\":\"0.4.1\""), std::string::npos) << *bootstrap;

        // The page lists the demo servers once its own catalog load is done.
        EXPECT_TRUE(host.test_wait(
            [&] {
                auto text = host.test_call("return document.body.innerText;", 5s);
                return text && text->find("demo") != std::string::npos;
            },
            30s));
        const auto catalog = host.test_call(
            "return await window.__ZOLVANTIA_BRIDGE__.invoke('load_catalog', {});", 20s);
        ASSERT_TRUE(catalog) << catalog.error();
        EXPECT_NE(catalog->find("\"demo-survival\""), std::string::npos) << *catalog;
        EXPECT_NE(catalog->find("\"offline\":false"), std::string::npos) << *catalog;

        const auto folder = std::filesystem::path(ZV_BINARY_DIR) / "launcher-screenshots";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(host.test_snapshot((folder / "demo-home.png").string(), 10s));
        checked = true;
    };
    environment.on_window_shown = [&](shell::Host& host) {
        drive(host);
        // Closed whatever the checks found, so the run always ends.
        host.close();
    };
    const char* args[] = {"zolvantia-launcher"};
    EXPECT_EQ(launcher_main(args, environment), 0);
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace zolvantia::launcher
