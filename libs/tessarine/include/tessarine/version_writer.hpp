#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "json/writer.hpp"
#include "tessarine/version.hpp"

namespace tessarine {

// Why a version document could not be stored: the cause and the path at
// which it arose (a folder that could not be created, or the document's
// file). The installers carry it as their internal error with this origin.
struct VersionWriteError {
    // The cause: the system's description of an I/O failure, or the refusal
    // of a value, prefixed by its place in the document
    // ("libraries[3].downloads.artifact.path: path contains invalid UTF-8 characters").
    std::string message;
    std::string origin;
    // The system error, when the cause is one.
    std::error_code code;

    // "<origin>: <message>"
    std::string text() const;
};

// Stores `metadata` as a compact version document at `version_file`, creating
// its folder and every missing folder above it. Keys follow the declared
// order; absent top-level values and empty top-level collections are left
// out, absent values inside the nested records are written as null; dates keep
// their offset. Every document written reads back to an equal record.
//
// The document goes to a temporary file beside the target, is flushed to the
// disk and renamed over the target, so a failure at any point leaves the
// previous document (or no file) in place, never a torn one.
std::expected<void, VersionWriteError> write_version_metadata(
    const std::filesystem::path& version_file, const VersionMetadata& metadata);

// The document itself, into a writer (the bytes that write_version_metadata
// stores). A library path that is not valid UTF-8 throws PathNotUtf8.
void write_version_document(zolvantia::json::Writer& writer, const VersionMetadata& metadata);

}  // namespace tessarine
