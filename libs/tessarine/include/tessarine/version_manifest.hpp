#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "tessarine/document.hpp"
#include "tessarine/version.hpp"

namespace tessarine {

// The newest release and snapshot named by the version manifest.
struct MojangManifestLatest {
    std::string release;
    std::string snapshot;

    friend bool operator==(const MojangManifestLatest&, const MojangManifestLatest&) = default;
};

// One game version of the manifest and where its version document is.
struct MojangManifestVersion {
    // Used as a folder name by the installers, which check it; kept as read here.
    std::string id;
    VersionType type = VersionType::Release;
    OffsetDateTime time;
    OffsetDateTime release_time;
    std::optional<std::uint32_t> compliance_level;
    // The version document: `url`, `size` and `sha1` among the entry's own keys.
    Download download;

    friend bool operator==(const MojangManifestVersion&, const MojangManifestVersion&) = default;
};

// The game vendor's list of every game version.
struct MojangManifest {
    MojangManifestLatest latest;
    // Document order, repeated ids included.
    std::vector<MojangManifestVersion> versions;

    friend bool operator==(const MojangManifest&, const MojangManifest&) = default;
};

// The whole manifest from an open file (which stays the caller's) or a path,
// through the 8 KiB reader; the reader stops at the end of the value.
std::expected<MojangManifest, DocumentError> read_version_manifest_file(int fd);
std::expected<MojangManifest, DocumentError> read_version_manifest_file(
    const std::filesystem::path& path);

// Member readers at the reader's position; they throw the DocumentError.
// `latest`: an object, or an array of the two texts.
MojangManifestLatest read_manifest_latest(zolvantia::json::Reader& reader);
// `versions`: an array of entries, each an object (no array form). The
// dates follow the lenient rule of the vendor's index documents and need an
// offset.
std::vector<MojangManifestVersion> read_manifest_version(zolvantia::json::Reader& reader);

const zolvantia::json::Record<MojangManifestLatest>& json_record(
    zolvantia::json::tag<MojangManifestLatest>);
const zolvantia::json::Record<MojangManifestVersion>& json_record(
    zolvantia::json::tag<MojangManifestVersion>);
const zolvantia::json::Record<MojangManifest>& json_record(zolvantia::json::tag<MojangManifest>);

}  // namespace tessarine
