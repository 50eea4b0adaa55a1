#pragma once

#include <filesystem>
#include <string>

#include "launcher-core/updater/process.hpp"

namespace zolvantia::core::test {

// The test binary doubles as the child process of the process tests: started
// with ZV_UPDATER_TEST_CHILD set, it does the one thing named there instead of
// running tests.
//   "sleep"          waits until it is killed
//   "lock:<folder>"  takes the installation lock of <folder>, then writes
//                    <folder>/child-locked and waits; exits with 3 when the
//                    lock is refused
//   "exit"           ends at once with 0
inline constexpr const char* kChildModeVariable = "ZV_UPDATER_TEST_CHILD";

// Starts `program` (the test binary by default) through start_launcher with
// the child mode in its environment.
LauncherProcess start_child(const std::string& mode, std::filesystem::path program = {});

// Kills and collects a child when the test ends, whatever its outcome.
class ChildGuard {
  public:
    explicit ChildGuard(LauncherProcess process) : process_(std::move(process)) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        (void)process_.terminate();
        (void)process_.wait();
    }
    const LauncherProcess& process() const { return process_; }

  private:
    LauncherProcess process_;
};

// Waits up to ten seconds for a file to appear.
bool wait_for_file(const std::filesystem::path& file);

}  // namespace zolvantia::core::test
