#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/progress.hpp"
#include "platform/dir.hpp"
#include "platform/file_io.hpp"

namespace zolvantia::core {

class CheckThreads;

// What one install transaction did; the page gets it as the prepare result.
struct InstallReport {
    std::string release_id;
    std::uint64_t repaired = 0;     // files satisfied from the cache or a download
    std::uint64_t quarantined = 0;  // entries of the journal's removals
    std::uint64_t checked = 0;      // files in the manifest

    bool operator==(const InstallReport&) const = default;
};

// Settings of a transaction; the defaults are the launcher's, tests shorten them.
struct InstallOptions {
    HttpClientOptions http{};
    // A build file may take as long as it needs while it keeps moving.
    HttpRequest::LowSpeed low_speed{.bytes_per_second = 1024, .window = std::chrono::seconds(60)};
    std::chrono::milliseconds progress_interval{150};
    // Threads that hash the instance's files ahead of the transaction when the
    // caller gives none (0: one per processor).
    unsigned hash_threads = 0;
    // A file checked ahead is not read again when the journal is applied while
    // its entry is unchanged (platform::SettledRule says when that holds).
    std::chrono::milliseconds settled{platform::kSettledFor};

    // `settled` in nanoseconds; a century is "never" and still fits.
    std::chrono::nanoseconds settled_ns() const {
        return std::min<std::chrono::milliseconds>(settled, std::chrono::hours(24 * 365 * 100));
    }
};

// Brings the instance below `root` to the build `manifest` describes: checks
// every file, downloads what is missing or wrong into the verified cache, then
// writes the journal and applies it. `manifest_hash` is the SHA-256 of the
// manifest document as fetched. Progress goes to `events` as
// "installation-progress". The caller holds the instance lock. The files are
// hashed on `threads` (a pool of its own when none is given), before any later
// work they hold.
Result<InstallReport> apply_server_build(std::string_view manifest_hash, const platform::Dir& root,
                                         const LauncherConfig& config, const Manifest& manifest,
                                         EventSender& events, const InstallOptions& options = {},
                                         CheckThreads* threads = nullptr);

}  // namespace zolvantia::core
