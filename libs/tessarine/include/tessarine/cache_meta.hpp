#pragma once

// The cache sidecar: a small JSON record next to a cached download that lets a later
// run trust the file on disk, send a conditional request and fall back to it offline.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessarine/download.hpp"

namespace zolvantia::json {
template <class T>
class Record;
template <class T>
struct tag;
}  // namespace zolvantia::json

namespace tessarine {

struct CacheMeta {
    std::string url;
    std::uint32_t size = 0;
    Sha1 sha1{};
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;

    bool operator==(const CacheMeta&) const = default;
};

// The JSON record of the sidecar, for the shared JSON layer.
const zolvantia::json::Record<CacheMeta>& json_record(zolvantia::json::tag<CacheMeta>);

// A destination file that matched its sidecar when it was checked: the open read-only
// handle is at offset 0.
struct ValidatedCopy {
    FileHandle handle;
    CacheMeta meta;
};

// The sidecar path: the destination path with ".cache" appended to its last component.
std::filesystem::path cache_file_path(const std::filesystem::path& file);

// The sidecar text: one compact JSON object, members in declared order.
std::string cache_meta_text(const CacheMeta& meta);

// The longest validator (ETag or Last-Modified value) kept in a sidecar and sent back.
inline constexpr std::size_t kMaxValidatorBytes = 1024;

// A response's validator as the sidecar keeps it: its text (header_to_string), or
// nothing when it is no header text or is longer than kMaxValidatorBytes.
std::optional<std::string> cache_validator(std::optional<std::string_view> value);

// Reads a sidecar text under the acceptance rules; nothing when it is malformed, or
// holds a validator that cache_validator would not keep.
std::optional<CacheMeta> parse_cache_meta(std::string_view text);

// Writes the sidecar through an 8 KiB buffer into the file descriptor, which it takes
// over and closes. Reports the first failure (errno), the last flush included.
std::expected<void, IoError> write_cache_meta(FileHandle file, const CacheMeta& meta);

// Tells whether `file` is still exactly what its sidecar `cache_file` describes.
// Absent, stale and malformed sidecars all give no copy; an I/O error other than a
// missing file is an error.
std::expected<std::optional<ValidatedCopy>, IoError> check_cached_file(
    const std::filesystem::path& file, const std::filesystem::path& cache_file);

}  // namespace tessarine
