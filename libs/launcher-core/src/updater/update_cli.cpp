/*
 * Runs one command-line update: holding the installation lock, it fetches the latest release,
 * downloads and stages it, then starts the helper and returns without waiting for it.
 */
#include "launcher-core/updater/update_cli.hpp"

#include "launcher-core/updater/installation.hpp"
#include "launcher-core/updater/staging.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {

Result<void> run_update_cli(const UpdaterTrust& trust,
                            const platform::Result<std::filesystem::path>& executable,
                            std::string_view running_version) {
    // A failure to determine the executable's path is reported as an io error before anything else
    // runs.
    if (!executable) {
        return std::unexpected(io_error(executable.error()));
    }
    const std::filesystem::path folder = executable->parent_path();
    if (folder.empty()) {
        return std::unexpected(CoreError::invalid("Missing installation"));
    }
    // Held until we return: no windowed launcher or other update runs meanwhile.
    auto lock = acquire_installation_lock(folder);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    auto fetched = fetch_latest_release(trust, folder, running_version);
    if (!fetched) {
        return std::unexpected(fetched.error());
    }
    // Exact string equality with the running version ends with success and no download. A
    // differing but not newer version goes on to stage_update, which refuses it as up to date.
    if (fetched->release.version == running_version) {
        return {};
    }
    auto candidate = download_launcher_update(fetched->release, trust);
    if (!candidate) {
        return std::unexpected(candidate.error());
    }
    auto helper = stage_update(trust, *executable, running_version, fetched->document, *candidate);
    if (!helper) {
        return std::unexpected(helper.error());
    }
    // The lock is released on return, after the helper has been started.
    auto started = start_update_helper(*helper);
    if (!started) {
        return std::unexpected(started.error());
    }
    return {};
}

}  // namespace zolvantia::core
