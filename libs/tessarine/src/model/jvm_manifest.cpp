/*
 * Reads and writes the runtime manifest, whose entries are each a directory, a regular file with
 * downloads, or a link with a target, chosen by a "type" key. An entry is read by first collecting
 * its whole object, finding the tag in it, and then reading the remaining keys with the record for
 * that kind. Writing puts the tag first, followed by that record's fields. The two private records
 * describe only the keys after the tag, and the name table gives the tag's spellings.
 */
#include "tessarine/jvm_manifest.hpp"

#include <array>

#include "json/values.hpp"
#include "model/sources.hpp"

namespace tessarine {

namespace json = zolvantia::json;

namespace {

const json::Record<JvmManifestFile::File>& file_record() {
    // executable takes its default when missing; the expecting text is what this record's read
    // errors name.
    static const json::Record<JvmManifestFile::File> record(
        "JvmManifestFile::File",
        {
            json::field<&JvmManifestFile::File::executable>("executable", json::Presence::Default),
            json::field<&JvmManifestFile::File::downloads>("downloads"),
        },
        {.expecting = "struct variant JvmManifestFile::File"});
    return record;
}

const json::Record<JvmManifestFile::Link>& link_record() {
    static const json::Record<JvmManifestFile::Link> record(
        "JvmManifestFile::Link", {json::field<&JvmManifestFile::Link::target>("target")},
        {.expecting = "struct variant JvmManifestFile::Link"});
    return record;
}

}  // namespace

std::span<const std::string_view> json_enum_names(json::tag<JvmFileKind>) {
    // Index order is enum order: both the variant read and the tagged read cast the position
    // straight to JvmFileKind, so 0 is directory, 1 is file and 2 is link, and reordering either
    // side mislabels entries.
    static constexpr std::array<std::string_view, 3> kNames = {"directory", "file", "link"};
    return kNames;
}

JvmFileKind read_jvm_file_kind(json::Reader& reader) {
    return static_cast<JvmFileKind>(
        json::read_variant_identifier(reader, json_enum_names(json::tag<JvmFileKind>{})));
}

const json::Record<JvmManifestFileDownloads>& json_record(json::tag<JvmManifestFileDownloads>) {
    static const json::Record<JvmManifestFileDownloads> record(
        "JvmManifestFileDownloads", {
                                        json::field<&JvmManifestFileDownloads::raw>("raw"),
                                        json::field<&JvmManifestFileDownloads::lzma>("lzma"),
                                    });
    return record;
}

const json::Record<JvmManifest>& json_record(json::tag<JvmManifest>) {
    static const json::Record<JvmManifest> record(
        "JvmManifest", {json::field<&JvmManifest::files, &read_jvm_manifest_files>("files")});
    return record;
}

JvmManifestFiles read_jvm_manifest_files(json::Reader& reader) {
    return json::Codec<JvmManifestFiles>::read(reader);
}

namespace {

JvmManifest read_manifest(json::Reader& reader) {
    return json::Codec<JvmManifest>::read(reader);
}

}  // namespace

std::expected<JvmManifest, DocumentError> read_jvm_manifest(int fd) {
    return detail::read_descriptor(fd, read_manifest);
}

std::expected<JvmManifest, DocumentError> read_jvm_manifest(const std::filesystem::path& path) {
    return detail::read_path(path, read_manifest);
}

}  // namespace tessarine

namespace zolvantia::json {

tessarine::JvmManifestFile Codec<tessarine::JvmManifestFile>::read(Reader& reader) {
    using tessarine::JvmManifestFile;
    // Taken whole before its kind is known; read again from memory, a fault
    // anywhere inside carries the entry's own path and no deeper one.
    const Content whole = reader.collect();
    Reader entry(whole);
    // read_tagged locates "type" among the keys and returns its index in the name table, with the
    // content of the other keys as rest.
    const Tagged tagged = read_tagged(entry, "type", json_enum_names(tag<tessarine::JvmFileKind>{}),
                                      "internally tagged enum JvmManifestFile");
    Reader rest(tagged.rest);
    switch (static_cast<tessarine::JvmFileKind>(tagged.variant)) {
        case tessarine::JvmFileKind::Directory:
            // Whatever else a folder entry holds is of no use.
            return JvmManifestFile{JvmManifestFile::Directory{}};
        case tessarine::JvmFileKind::File:
            return JvmManifestFile{tessarine::file_record().read(rest)};
        case tessarine::JvmFileKind::Link:
            return JvmManifestFile{tessarine::link_record().read(rest)};
    }
    // Reached only when the index lies outside the three enumerators, and such an entry is treated
    // as a directory.
    return JvmManifestFile{JvmManifestFile::Directory{}};
}

void Codec<tessarine::JvmManifestFile>::write(Writer& writer,
                                              const tessarine::JvmManifestFile& file) {
    writer.begin_object();
    writer.key("type");
    // The tag is written first, then only the variant's own fields; a directory has none, so it
    // comes out as just its type.
    Codec<tessarine::JvmFileKind>::write(writer, file.kind());
    if (const auto* regular = std::get_if<tessarine::JvmManifestFile::File>(&file.entry)) {
        tessarine::file_record().write_fields(writer, *regular);
    } else if (const auto* link = std::get_if<tessarine::JvmManifestFile::Link>(&file.entry)) {
        tessarine::link_record().write_fields(writer, *link);
    }
    writer.end_object();
}

}  // namespace zolvantia::json
