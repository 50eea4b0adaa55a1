#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "tessarine/document.hpp"

namespace tessarine {

// The downloads of one runtime file: the file itself and a compressed form,
// which is read and kept but never used.
struct JvmManifestFileDownloads {
    Download raw;
    std::optional<Download> lzma;

    friend bool operator==(const JvmManifestFileDownloads&,
                           const JvmManifestFileDownloads&) = default;
};

// The three kinds of entry in a runtime manifest, told apart by the entry's
// `type` key.
enum class JvmFileKind { Directory, File, Link };

// One entry of a runtime's file tree.
struct JvmManifestFile {
    struct Directory {
        friend bool operator==(const Directory&, const Directory&) = default;
    };
    struct File {
        bool executable = false;
        JvmManifestFileDownloads downloads;

        friend bool operator==(const File&, const File&) = default;
    };
    struct Link {
        // Relative to the folder that holds the link, as written; the
        // installer resolves and checks it.
        std::string target;

        friend bool operator==(const Link&, const Link&) = default;
    };

    std::variant<Directory, File, Link> entry;

    JvmFileKind kind() const { return static_cast<JvmFileKind>(entry.index()); }

    friend bool operator==(const JvmManifestFile&, const JvmManifestFile&) = default;
};

// Path below the runtime's folder (as written: the installer checks it) to
// its entry; no order, a path given twice keeps the later entry.
using JvmManifestFiles = std::unordered_map<std::string, JvmManifestFile>;

// The complete file tree of one runtime build.
struct JvmManifest {
    JvmManifestFiles files;

    friend bool operator==(const JvmManifest&, const JvmManifest&) = default;
};

// The whole manifest from an open file (which stays the caller's) or a path,
// through the 8 KiB reader; the reader stops at the end of the value.
std::expected<JvmManifest, DocumentError> read_jvm_manifest(int fd);
std::expected<JvmManifest, DocumentError> read_jvm_manifest(const std::filesystem::path& path);

// Member readers at the reader's position; they throw the DocumentError.
// `files`: each entry is taken whole first, so that every fault inside it
// (its kind, its downloads, a digest) is reported at files.<path>.
JvmManifestFiles read_jvm_manifest_files(zolvantia::json::Reader& reader);
// The value of an entry's `type`: "directory", "file" or "link", exactly.
JvmFileKind read_jvm_file_kind(zolvantia::json::Reader& reader);

std::span<const std::string_view> json_enum_names(zolvantia::json::tag<JvmFileKind>);
const zolvantia::json::Record<JvmManifestFileDownloads>& json_record(
    zolvantia::json::tag<JvmManifestFileDownloads>);
const zolvantia::json::Record<JvmManifest>& json_record(zolvantia::json::tag<JvmManifest>);

}  // namespace tessarine

namespace zolvantia::json {

template <>
struct Codec<tessarine::JvmManifestFile> {
    static tessarine::JvmManifestFile read(Reader& reader);
    // The entry's own object: `type` first, then the keys of its kind.
    static void write(Writer& writer, const tessarine::JvmManifestFile& file);
};

}  // namespace zolvantia::json
