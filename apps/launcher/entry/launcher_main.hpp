#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zolvantia::shell {
class Host;
}

namespace zolvantia::launcher {

// What a run of the launcher takes from outside besides its arguments.
struct LaunchEnvironment {
    // The embedded update trust text.
    std::string_view updater_trust{};
    // The build's version text.
    std::string_view version = "0.4.1";
#ifdef ZV_TEST_HOOKS
    // Called once the window is shown; tests drive the page through it and
    // close the window. Not present in a release build.
    std::function<void(shell::Host&)> on_window_shown{};
    // A configuration text in place of the embedded one, so that a test can point
    // the launcher at a server on a port of its own.
    std::optional<std::string> launcher_config{};
    // The origin ("https://127.0.0.1:PORT") of a demo network whose game vendor
    // world the installs use in place of the build's, for a network on a port of
    // the test's.
    std::optional<std::string> vendor_origin{};
    // How long a build file's download may stand still before it fails, in place
    // of the install's own minute, for a test that holds a download longer.
    std::optional<std::chrono::seconds> build_stall_limit{};
    // How long the launcher's own requests to the content host and the account
    // service may take to connect and to be answered, in place of their designed
    // limits, for a test whose network never answers: no request then gives up
    // in the middle of its run.
    std::optional<std::chrono::milliseconds> request_time_limit{};
    // The launcher's executable in place of this process's, so that an installed
    // configuration keeps its data and its installation lock in a test's folder.
    std::optional<std::filesystem::path> executable_path{};
    // Runs in place of the window, with the trust and this environment; a
    // build for the update tests starts its launcher without a display.
    std::function<int(std::string_view updater_trust, const LaunchEnvironment&)> window{};
#endif
};

// The process entry: chooses the start mode and runs it. Answers the exit code;
// the caller ends the process with it at once.
int launcher_main(std::span<const char* const> args, const LaunchEnvironment& environment);

}  // namespace zolvantia::launcher
