#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/content.hpp"
#include "json/date_time.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "tessarine/arguments.hpp"
#include "tessarine/document.hpp"
#include "tessarine/library.hpp"
#include "tessarine/logging.hpp"

// libarchive's reader handle; only its pointer crosses this header.
struct archive;

namespace tessarine {

// The kind of a game version (also used by the entries of the version manifest).
enum class VersionType { Release, Snapshot, OldBeta, OldAlpha };

// A date and time with the UTC offset it was written in; the offset is kept.
using OffsetDateTime = zolvantia::json::OffsetDateTime;
// Why a date text was refused (its text: zolvantia::json::date_error_text).
using DateError = zolvantia::json::DateError;

// The Java runtime a version needs.
struct VersionJavaVersion {
    // The vendor's runtime component, for example "java-runtime-delta".
    std::optional<std::string> component;
    std::uint32_t major_version = 0;

    friend bool operator==(const VersionJavaVersion&, const VersionJavaVersion&) = default;
};

// The asset index a version uses: its name, the total size of its assets and
// where the index document itself is fetched from.
struct VersionAssetIndex {
    // Used as a file name by the installers, which check it; kept as read here.
    std::string id;
    std::uint32_t total_size = 0;
    Download download;

    friend bool operator==(const VersionAssetIndex&, const VersionAssetIndex&) = default;
};

// A version's own files by role ("client", "server", ...); no order.
using VersionDownloads = std::unordered_map<std::string, Download>;

// One version document: a game version, or a loader version that inherits
// from one. Only `id` is required; the three collections are empty when the
// document leaves them out.
struct VersionMetadata {
    // Used as a folder name by the installers, which check it; kept as read here.
    std::string id;
    std::optional<VersionType> type;
    std::optional<OffsetDateTime> time;
    std::optional<OffsetDateTime> release_time;
    std::optional<std::string> inherits_from;
    std::optional<std::uint32_t> minimum_launcher_version;
    std::optional<VersionJavaVersion> java_version;
    std::optional<VersionAssetIndex> asset_index;
    std::optional<std::string> assets;
    std::optional<std::uint32_t> compliance_level;
    VersionDownloads downloads;
    std::vector<VersionLibrary> libraries;
    std::optional<std::string> main_class;
    // The older single-text form of the game arguments.
    std::optional<std::string> minecraft_arguments;
    // The newer list form of the game and JVM arguments.
    std::optional<VersionArguments> arguments;
    VersionLoggingMap logging;

    friend bool operator==(const VersionMetadata&, const VersionMetadata&) = default;
};

// The version document's date rule: RFC 3339 with two repairs. An offset
// written +hhmm gets its colon; a text that ends before its offset is read as
// UTC. Only one repair is tried, and when it fails too the error is the one
// of the first parse. A text shorter than the shortest date-time is refused
// as ending too early before any character is looked at.
std::expected<OffsetDateTime, DateError> parse_version_date(std::string_view text);
// A JSON string read by parse_version_date; another kind fails with the
// invalid-type error expecting "an RFC 3339 formatted date and time string".
OffsetDateTime read_version_date(zolvantia::json::Reader& reader);

// Entry points. Each reads one JSON value and stops at its end: whatever
// follows it is neither read nor checked. A failure gives no part of the
// document.

// From an open file (which stays the caller's), through the 8 KiB reader.
std::expected<VersionMetadata, DocumentError> read_version_metadata_file(int fd);
// Opens and reads the file; a file that cannot be opened is an error without
// position.
std::expected<VersionMetadata, DocumentError> read_version_metadata_file(
    const std::filesystem::path& path);
// From the decompressed bytes of an archive entry.
std::expected<VersionMetadata, DocumentError> read_version_metadata(
    zolvantia::json::ByteStream& entry);
// From the current entry of a libarchive reader (after archive_read_next_header).
std::expected<VersionMetadata, DocumentError> read_version_metadata(struct archive* archive);
// From text held in memory.
std::expected<VersionMetadata, DocumentError> read_version_metadata_text(std::string_view text);
// From a value already taken whole out of a stream.
std::expected<VersionMetadata, DocumentError> read_version_metadata_content(
    const zolvantia::json::Content& content);

// Reads a version document at the reader's position, under the path the
// caller has reached (an install profile's `versionInfo`); throws the
// DocumentError.
VersionMetadata read_version_metadata_zip(zolvantia::json::Reader& reader);

std::span<const std::string_view> json_enum_names(zolvantia::json::tag<VersionType>);
const zolvantia::json::Record<VersionJavaVersion>& json_record(
    zolvantia::json::tag<VersionJavaVersion>);
const zolvantia::json::Record<VersionAssetIndex>& json_record(
    zolvantia::json::tag<VersionAssetIndex>);
const zolvantia::json::Record<VersionMetadata>& json_record(zolvantia::json::tag<VersionMetadata>);

}  // namespace tessarine
