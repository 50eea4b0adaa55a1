#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher-core/config.hpp"
#include "launcher-core/updater/installation.hpp"
#include "launcher_main.hpp"
#include "shell/host.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::launcher {
namespace {

// A start that fails while a test drives the window ends at once with 101: no
// dialog waits for an answer nobody will give. Here a first launcher holds the
// installation lock of the folder.
TEST(LauncherWindow, AFailedStartEndsWithoutADialog) {
    testsupport::TempDir folder;
    auto first = core::acquire_installation_lock(folder.path());
    ASSERT_TRUE(first) << first.error().debug();

    std::ifstream in(std::filesystem::path(ZV_DEMO_DIR) / "launcher-config.json");
    std::string config{std::istreambuf_iterator<char>(in), {}};
    const std::string portable = "\"portableData\": false";
    const auto at = config.find(portable);
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, portable.size(), "\"portableData\": true");

    LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust()};
    environment.launcher_config = config;
    environment.executable_path = folder / "zolvantia-launcher";
    bool shown = false;
    environment.on_window_shown = [&](shell::Host& host) {
        shown = true;
        host.close();
    };
    const char* args[] = {"zolvantia-launcher"};
    EXPECT_EQ(launcher_main(args, environment), 101);
    EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace zolvantia::launcher
