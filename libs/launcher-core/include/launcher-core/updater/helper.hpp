#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "platform/dir.hpp"

namespace zolvantia::core {

// The helper's waits. The defaults are the launcher's; tests shorten them.
struct HelperTimings {
    // For the launcher that started the helper to end.
    std::chrono::milliseconds parent_exit{std::chrono::seconds(30)};
    // For the new launcher to confirm its start.
    std::chrono::milliseconds confirmation{std::chrono::seconds(90)};
    // Between two looks at the confirmation and the new launcher.
    std::chrono::milliseconds poll{200};
};

// Waits for the launcher that started the helper: a process id that names no
// process, or a process that has ended, is gone at once; a process that runs
// the target's program file is waited for up to `limit`; a process that runs
// anything else (its id was reused) fails at once.
Result<void> wait_for_parent_exit(std::uint32_t pid, const std::filesystem::path& target,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30));

// Renames the transaction's verified candidate over the launcher executable
// below the launcher folder and flushes the folder.
Result<void> replace_exe(const platform::Dir& launcher_folder, std::string_view target,
                         std::string_view candidate);

// The update helper: checks the staged transaction of its own folder, waits
// for the old launcher, swaps the executable under the installation lock,
// starts the new launcher and waits for its ready receipt; without one, or
// when the new launcher ends first, puts the previous launcher back, records
// the rollback and starts it.
Result<void> apply_update(const UpdaterTrust& trust, const std::filesystem::path& helper,
                          const HelperTimings& timings = {});

// The --apply-launcher-update mode, given the running executable's path: the
// outcome of apply_update, which the process entry turns into its exit code.
Result<void> run_apply_update(const UpdaterTrust& trust, std::filesystem::path executable,
                              const HelperTimings& timings = {});

// Whether the executable is a transaction's helper.exe, which restores the
// previous launcher when started without the apply argument.
bool is_update_helper(const std::filesystem::path& executable);

// Puts the previous launcher of the helper's transaction back (unless it is
// in place already), records the rollback and starts it.
Result<void> restore_update(const UpdaterTrust& trust, const std::filesystem::path& helper);

}  // namespace zolvantia::core
