#include <cstdio>
#include <cstdlib>
#include <span>

#include "launcher-core/config.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher_main.hpp"

int main(int argc, char** argv) {
    using namespace zolvantia;
    launcher::LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust(),
                                            .version = core::kLauncherVersion};
    const int code = launcher::launcher_main(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)), environment);
    // End at once: nothing waits for running commands, the game or other threads.
    std::fflush(nullptr);
    std::_Exit(code);
}
