#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "demo-network/demo_network.hpp"
#include "launcher-core/config.hpp"
#include "launcher_main.hpp"
#include "shell/host.hpp"

namespace zolvantia::launcher {
namespace {

using namespace std::chrono_literals;

// The launcher as a player starts it, against the demo network its build is
// configured for: the page's start-up reaches the back end, the catalog loads
// through the whole trust chain, and closing the window ends the run with 0.
TEST(LauncherWindow, StartsAgainstTheDemoNetworkAndClosesWithZero) {
    demo::DemoNetwork network(demo::DemoOptions{.dir = ZV_DEMO_DIR, .port = ZV_DEMO_PORT});

    bool checked = false;
    LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust()};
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
