#include "child_modes.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "launcher-core/updater/installation.hpp"
#include "platform/executable.hpp"
#include "testsupport/patience.hpp"

namespace zolvantia::core::test {
namespace {

[[noreturn]] void wait_forever() {
    for (;;) {
        ::pause();
    }
}

[[noreturn]] void run_mode(std::string_view text);

// Runs before the test framework sees the process.
[[maybe_unused]] const bool kChildModeRan = [] {
    const char* mode = std::getenv(kChildModeVariable);
    if (mode == nullptr) {
        return false;
    }
    run_mode(mode);
}();

[[noreturn]] void run_mode(std::string_view text) {
    // A test that dies must not leave its children waiting for ever.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) {
        std::_Exit(4);
    }
    if (text == "sleep") {
        wait_forever();
    }
    if (text.starts_with("lock:")) {
        const std::filesystem::path folder(text.substr(5));
        auto lock = acquire_installation_lock(folder);
        if (!lock) {
            std::_Exit(3);
        }
        std::ofstream(folder / "child-locked") << ::getpid();
        wait_forever();
    }
    if (text == "exit") {
        std::_Exit(0);
    }
    std::_Exit(2);
}

}  // namespace

LauncherProcess start_child(const std::string& mode, std::filesystem::path program) {
    if (program.empty()) {
        program = *platform::executable_path();
    }
    ::setenv(kChildModeVariable, mode.c_str(), 1);
    auto started = start_launcher(program);
    ::unsetenv(kChildModeVariable);
    if (!started) {
        throw std::runtime_error("cannot start the child: " + started.error().debug());
    }
    return std::move(*started);
}

bool wait_for_file(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(file)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace zolvantia::core::test
