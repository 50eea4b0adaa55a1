/*
 * Record tables for the runtime meta manifest, where each variant pairs an availability (group and
 * progress), a manifest, and a version made of a name and a release date. The whole document is
 * read by read_index, which can be reached by descriptor or by path. The availability and version
 * records are also exposed as standalone readers.
 */
#include "tessarine/jvm_meta_manifest.hpp"

#include "model/sources.hpp"

namespace tessarine {

namespace json = zolvantia::json;

const json::Record<JvmMetaManifestAvailability>& json_record(
    json::tag<JvmMetaManifestAvailability>) {
    static const json::Record<JvmMetaManifestAvailability> record(
        "JvmMetaManifestAvailability",
        {
            json::field<&JvmMetaManifestAvailability::group>("group"),
            json::field<&JvmMetaManifestAvailability::progress>("progress"),
        });
    return record;
}

const json::Record<JvmMetaManifestVersion>& json_record(json::tag<JvmMetaManifestVersion>) {
    static const json::Record<JvmMetaManifestVersion> record(
        "JvmMetaManifestVersion",
        {
            json::field<&JvmMetaManifestVersion::name>("name"),
            json::field<&JvmMetaManifestVersion::released, &json::read_lenient_date>("released"),
        });
    return record;
}

const json::Record<JvmMetaManifestVariant>& json_record(json::tag<JvmMetaManifestVariant>) {
    static const json::Record<JvmMetaManifestVariant> record(
        "JvmMetaManifestVariant",
        {
            json::field<&JvmMetaManifestVariant::availability>("availability"),
            json::field<&JvmMetaManifestVariant::manifest>("manifest"),
            json::field<&JvmMetaManifestVariant::version>("version"),
        });
    return record;
}

JvmMetaManifestAvailability read_jvm_meta_availability(json::Reader& reader) {
    return json::Codec<JvmMetaManifestAvailability>::read(reader);
}

JvmMetaManifestVersion read_jvm_meta_version(json::Reader& reader) {
    return json::Codec<JvmMetaManifestVersion>::read(reader);
}

namespace {

JvmMetaManifest read_index(json::Reader& reader) {
    return json::Codec<JvmMetaManifest>::read(reader);
}

}  // namespace

std::expected<JvmMetaManifest, DocumentError> read_jvm_meta_manifest(int fd) {
    // Both entry points share read_index; the path form opens the file first, and if that fails it
    // returns the error without reading anything.
    return detail::read_descriptor(fd, read_index);
}

std::expected<JvmMetaManifest, DocumentError> read_jvm_meta_manifest(
    const std::filesystem::path& path) {
    return detail::read_path(path, read_index);
}

}  // namespace tessarine
