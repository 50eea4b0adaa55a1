#pragma once

// Downloading entries: one entry with size and SHA-1 checks, the cache sidecar,
// conditional requests and the fallback to a validated copy; a whole batch with a bound
// on downloads in flight and throttled progress; and the blocking entry points.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarine/download.hpp"
#include "tessarine/download_client.hpp"
#include "tessarine/sync_bridge.hpp"

namespace tessarine {

// Time limits of one download.
struct DownloadLimits {
    // Limit of the whole first request of an entry with a validated cached copy.
    std::chrono::milliseconds cached_request_timeout{5000};
    // Limit on connecting, for every request.
    std::chrono::milliseconds connect_timeout{30000};
    // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is
    // abandoned as a time-out, so that a stalled server cannot hold an install for ever.
    std::uint32_t low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{60};
};

inline constexpr std::size_t kBatchConcurrency = 40;

using EntryOutcome = std::variant<EntrySuccessInner, EntryErrorKind>;

// Downloads one entry on `runtime`; `done` gets the outcome once. The entry and the
// sink are borrowed until then.
void download_entry_core(Runtime& runtime, const DownloadLimits& limits, HttpClientPtr client,
                         const Entry& entry, EntryProgress& sink,
                         std::function<void(EntryOutcome)> done);

// One entry with its handler calls (0, 1, 0, e) before, per chunk and (1, 1, r, e) after.
void download_entry(Runtime& runtime, const Entry& entry, HttpClientPtr client,
                    DownloadHandler& handler, const DownloadLimits& limits,
                    std::function<void(EntryResult)> done);

// A whole batch, at most `concurrency` entries in flight. Throws std::logic_error for a
// concurrency of 0 (after the first handler call).
void download_batch(Runtime& runtime, std::vector<Entry> entries, HttpClientPtr client,
                    DownloadHandler& handler, std::size_t concurrency, const DownloadLimits& limits,
                    std::function<void(BatchResult)> done);

// Sorts indices: known sizes ascending first, then the entries without one; stable.
void sort_entries_by_size(std::vector<std::size_t>& order, const std::vector<Entry>& entries);

// Blocking entry points for the installers' worker threads.
EntryResult run_entry_blocking(const Entry& entry, DownloadHandler& handler,
                               const DownloadLimits& limits = {});
std::expected<BatchResult, ClientBuildError> run_batch_blocking(Batch& batch,
                                                                DownloadHandler& handler,
                                                                const DownloadLimits& limits = {});

// A header value as text: visible ASCII and tab only, else nothing.
std::optional<std::string> header_to_string(std::optional<std::string_view> value);

// Writes one "ZOLVANTIA_VERIFY_HTTP ..." line to the standard error stream; nothing when
// the entry's URL cannot be parsed.
void print_verify_http_line(const Entry& entry, std::string_view phase, bool validated_cache,
                            std::uint64_t elapsed_ms);

// The line's text without the line feed, or nothing for an unparsable URL.
std::optional<std::string> verify_http_line(std::string_view url, std::string_view phase,
                                            bool validated_cache, std::uint64_t elapsed_ms);

// Whether ZOLVANTIA_VERIFY_HTTP is exactly "1" now.
bool verify_http_enabled();

}  // namespace tessarine
