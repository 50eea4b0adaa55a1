#pragma once

#include "json/record.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "url/url.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolvantia::core {

// How the installer treats a build file.
enum class FilePolicy {
    managed,  // kept identical to the listed size and digest
    seed,     // placed only when nothing exists at its path
};

std::span<const std::string_view> json_enum_names(json::tag<FilePolicy>);

// One file of a build.
struct PackFile {
    std::string path;  // relative to the instance folder, "/" between components
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hexadecimal digits
    url::Url url{};
    FilePolicy policy = FilePolicy::managed;

    bool operator==(const PackFile&) const = default;
};

// One server's client build as its signed manifest describes it.
struct Manifest {
    std::uint32_t schema = 0;
    std::string server_id;
    std::string release_id;
    std::uint64_t sequence = 0;
    std::uint64_t expires_at = 0;  // Unix seconds
    std::string minecraft;
    std::string loader;
    std::string loader_version;
    std::vector<PackFile> files;

    bool operator==(const Manifest&) const = default;
};

// Strict tables (every key once, nothing else, no null), also for a manifest
// held inside a larger document such as the install journal. Keys are written
// in declared order.
const json::Record<PackFile>& json_record(json::tag<PackFile>);
const json::Record<Manifest>& json_record(json::tag<Manifest>);

// One whole document (only white space after it); a failure is the Json kind.
Result<Manifest> read_manifest(std::string_view text);
// Compact, keys in declared order, url serialized, policy as "managed"/"seed".
std::string write_manifest(const Manifest& manifest);

inline constexpr std::size_t kMaxManifestFiles = 10'000;
inline constexpr std::uint64_t kMaxBuildFileSize = 2'147'483'648;    // 2 GiB
inline constexpr std::uint64_t kMaxBuildTotalSize = 68'719'476'736;  // 64 GiB

// The folders a build may fill, compared case-sensitively.
inline constexpr std::array<std::string_view, 7> kBuildTopFolders = {
    "mods", "config", "kubejs", "scripts", "shaderpacks", "resourcepacks", "defaultconfigs"};

// The content rules every installer step applies before it trusts a manifest,
// in order: ids, versions and file count, each file's path, folder, uniqueness,
// digest, size, mods and shaderpacks rules and download origin, the total size,
// and last a file standing where another file's folder is. The first failure
// is the result. The expiry against the clock is the caller's.
Result<void> validate_manifest(const Manifest& manifest, const LauncherConfig& config);

}  // namespace zolvantia::core
