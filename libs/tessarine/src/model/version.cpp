/*
 * Reads version metadata documents and their dates. The record table lists every key, and the two
 * date fields go through read_version_date, which accepts a date-time that lacks its zone by
 * appending Z. The same record read can be reached from a descriptor, a path, a byte stream, an
 * open archive entry, a string, or content already collected, and capture turns each result into
 * either the value or a DocumentError. ArchiveEntryStream feeds the archive's current entry to the
 * reader as a byte stream.
 */
#include "tessarine/version.hpp"

#include <archive.h>

#include <array>
#include <stdexcept>
#include <string>

#include "json/document.hpp"
#include "model/sources.hpp"
#include "tessarine/archive_stream.hpp"

namespace tessarine {

namespace json = zolvantia::json;

namespace {

// "0000-01-01T00:00:00Z": nothing shorter is a date-time.
constexpr std::size_t kShortestDateTime = 20;

}  // namespace

std::expected<OffsetDateTime, DateError> parse_version_date(std::string_view text) {
    // A text of 20 or more characters goes to the full parser as it is, and that parser's error is
    // returned unchanged.
    if (text.size() >= kShortestDateTime) {
        return json::parse_version_date(text);
    }
    // Too short to be a date-time whatever it holds, so the first parse ends
    // too early and only the UTC repair can be tried.
    std::string repaired(text);
    // Example: "2020-01-01T00:00:00" has 19 characters; with Z appended it becomes a full UTC
    // date-time and parses. A shorter text that still fails after the Z is reported as TooShort.
    repaired += 'Z';
    if (auto second = json::parse_rfc3339(repaired)) {
        return second;
    }
    return std::unexpected(DateError::TooShort);
}

OffsetDateTime read_version_date(json::Reader& reader) {
    // A non-string value is reported as a type error before any parsing is tried.
    if (reader.peek() != json::Kind::String) {
        reader.invalid_type("an RFC 3339 formatted date and time string");
    }
    const auto result = parse_version_date(reader.string());
    if (!result) {
        // The parse error is turned into its text and reported through the reader.
        reader.fail(std::string(json::date_error_text(result.error())));
    }
    return *result;
}

std::size_t ArchiveEntryStream::read(char* buffer, std::size_t size) {
    for (;;) {
        // Zero means the entry is exhausted; a positive count is returned even when it is less
        // than size.
        const la_ssize_t n = archive_read_data(archive_, buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        // ARCHIVE_RETRY repeats the read; any other negative status becomes an exception carrying
        // the archive's message, or a fixed text when the archive has none.
        if (n != ARCHIVE_RETRY) {
            const char* why = archive_error_string(archive_);
            throw std::runtime_error(why != nullptr ? why : "archive entry cannot be read");
        }
    }
}

std::span<const std::string_view> json_enum_names(json::tag<VersionType>) {
    // Position order must match VersionType's enumerators, because names map to values by index.
    static constexpr std::array<std::string_view, 4> kNames = {"release", "snapshot", "old_beta",
                                                               "old_alpha"};
    return kNames;
}

const json::Record<VersionJavaVersion>& json_record(json::tag<VersionJavaVersion>) {
    static const json::Record<VersionJavaVersion> record(
        "VersionJavaVersion", {
                                  json::field<&VersionJavaVersion::component>("component"),
                                  json::field<&VersionJavaVersion::major_version>("majorVersion"),
                              });
    return record;
}

const json::Record<VersionAssetIndex>& json_record(json::tag<VersionAssetIndex>) {
    static const json::Record<VersionAssetIndex> record(
        "VersionAssetIndex", {
                                 json::field<&VersionAssetIndex::id>("id"),
                                 json::field<&VersionAssetIndex::total_size>("totalSize"),
                                 json::flattened<&VersionAssetIndex::download>(),
                             });
    return record;
}

const json::Record<VersionMetadata>& json_record(json::tag<VersionMetadata>) {
    using json::field;
    using json::Omit;
    using json::Presence;
    using VM = VersionMetadata;
    // Declared order: the order of the array form and of the writer. Absent
    // optional values are left out when written, and so are empty collections.
    static const json::Record<VersionMetadata> record(
        "VersionMetadata",
        {
            field<&VM::id>("id"),
            field<&VM::type>("type", Presence::Optional, Omit::IfAbsent),
            field<&VM::time, &read_version_date, &json::write_date>("time", Presence::Optional,
                                                                    Omit::IfAbsent),
            field<&VM::release_time, &read_version_date, &json::write_date>(
                "releaseTime", Presence::Optional, Omit::IfAbsent),
            field<&VM::inherits_from>("inheritsFrom", Presence::Optional, Omit::IfAbsent),
            field<&VM::minimum_launcher_version>("minimumLauncherVersion", Presence::Optional,
                                                 Omit::IfAbsent),
            field<&VM::java_version>("javaVersion", Presence::Optional, Omit::IfAbsent),
            field<&VM::asset_index>("assetIndex", Presence::Optional, Omit::IfAbsent),
            field<&VM::assets>("assets", Presence::Optional, Omit::IfAbsent),
            field<&VM::compliance_level>("complianceLevel", Presence::Optional, Omit::IfAbsent),
            field<&VM::downloads>("downloads", Presence::Default, Omit::IfEmpty),
            field<&VM::libraries>("libraries", Presence::Default, Omit::IfEmpty),
            field<&VM::main_class>("mainClass", Presence::Optional, Omit::IfAbsent),
            field<&VM::minecraft_arguments>("minecraftArguments", Presence::Optional,
                                            Omit::IfAbsent),
            field<&VM::arguments>("arguments", Presence::Optional, Omit::IfAbsent),
            field<&VM::logging>("logging", Presence::Default, Omit::IfEmpty),
        });
    return record;
}

VersionMetadata read_version_metadata_zip(json::Reader& reader) {
    return json::Codec<VersionMetadata>::read(reader);
}

std::expected<VersionMetadata, DocumentError> read_version_metadata_file(int fd) {
    return detail::read_descriptor(fd, read_version_metadata_zip);
}

std::expected<VersionMetadata, DocumentError> read_version_metadata_file(
    const std::filesystem::path& path) {
    return detail::read_path(path, read_version_metadata_zip);
}

std::expected<VersionMetadata, DocumentError> read_version_metadata(json::ByteStream& entry) {
    // The stream is read as one JSON value, and capture returns either the metadata or a
    // DocumentError.
    return json::capture([&] {
        json::Reader reader(entry);
        return read_version_metadata_zip(reader);
    });
}

std::expected<VersionMetadata, DocumentError> read_version_metadata(struct archive* archive) {
    // Reads the archive's current entry, so the caller must already have positioned the archive on
    // the wanted header.
    ArchiveEntryStream entry(archive);
    return read_version_metadata(entry);
}

std::expected<VersionMetadata, DocumentError> read_version_metadata_text(std::string_view text) {
    return json::capture([&] {
        json::Reader reader(text);
        return read_version_metadata_zip(reader);
    });
}

std::expected<VersionMetadata, DocumentError> read_version_metadata_content(
    const json::Content& content) {
    return json::capture([&] {
        json::Reader reader(content);
        return read_version_metadata_zip(reader);
    });
}

}  // namespace tessarine
