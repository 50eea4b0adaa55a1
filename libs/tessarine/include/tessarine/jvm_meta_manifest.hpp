#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "tessarine/document.hpp"
#include "tessarine/version.hpp"

namespace tessarine {

// The vendor's roll-out data of a runtime build; read and checked, not used.
struct JvmMetaManifestAvailability {
    std::uint32_t group = 0;
    std::uint8_t progress = 0;

    friend bool operator==(const JvmMetaManifestAvailability&,
                           const JvmMetaManifestAvailability&) = default;
};

// The version of a runtime build; read and checked, not used.
struct JvmMetaManifestVersion {
    std::string name;
    // The lenient rule of the vendor's index documents: an offset is required.
    OffsetDateTime released;

    friend bool operator==(const JvmMetaManifestVersion&, const JvmMetaManifestVersion&) = default;
};

// One published build of a runtime component.
struct JvmMetaManifestVariant {
    JvmMetaManifestAvailability availability;
    // Where the build's runtime manifest is, its size and its digest.
    Download manifest;
    JvmMetaManifestVersion version;

    friend bool operator==(const JvmMetaManifestVariant&, const JvmMetaManifestVariant&) = default;
};

// Component name ("java-runtime-delta", "jre-legacy") to its builds in
// document order (the installer takes the first); no order between
// components, a name given twice keeps the later list.
using JvmMetaManifestComponents =
    std::unordered_map<std::string, std::vector<JvmMetaManifestVariant>>;

// The Java runtime index: platform name ("windows-x64", "linux") to its
// components; no order, a name given twice keeps the later object.
using JvmMetaManifest = std::unordered_map<std::string, JvmMetaManifestComponents>;

// The whole index from an open file (which stays the caller's) or a path,
// through the 8 KiB reader; the reader stops at the end of the value.
std::expected<JvmMetaManifest, DocumentError> read_jvm_meta_manifest(int fd);
std::expected<JvmMetaManifest, DocumentError> read_jvm_meta_manifest(
    const std::filesystem::path& path);

// Member readers at the reader's position; they throw the DocumentError.
JvmMetaManifestAvailability read_jvm_meta_availability(zolvantia::json::Reader& reader);
JvmMetaManifestVersion read_jvm_meta_version(zolvantia::json::Reader& reader);

const zolvantia::json::Record<JvmMetaManifestAvailability>& json_record(
    zolvantia::json::tag<JvmMetaManifestAvailability>);
const zolvantia::json::Record<JvmMetaManifestVersion>& json_record(
    zolvantia::json::tag<JvmMetaManifestVersion>);
const zolvantia::json::Record<JvmMetaManifestVariant>& json_record(
    zolvantia::json::tag<JvmMetaManifestVariant>);

}  // namespace tessarine
