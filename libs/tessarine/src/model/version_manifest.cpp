/*
 * Maps the three version-manifest types onto JSON objects and reads whole manifests from a file
 * descriptor or a path. Each json_record builds its field table once, as a function-local static
 * on first call, and json::Codec finds it through the tag overload. A top-level read goes from
 * read_version_manifest_file into detail::read_descriptor or detail::read_path with read_manifest.
 * That reader decodes "latest" and the "versions" list through the other two records. A failure
 * comes back as the DocumentError of the expected.
 */
#include "tessarine/version_manifest.hpp"

#include "model/sources.hpp"

namespace tessarine {

namespace json = zolvantia::json;

const json::Record<MojangManifestLatest>& json_record(json::tag<MojangManifestLatest>) {
    static const json::Record<MojangManifestLatest> record(
        "MojangManifestLatest", {
                                    json::field<&MojangManifestLatest::release>("release"),
                                    json::field<&MojangManifestLatest::snapshot>("snapshot"),
                                });
    return record;
}

const json::Record<MojangManifestVersion>& json_record(json::tag<MojangManifestVersion>) {
    using MV = MojangManifestVersion;
    // Both dates go through read_lenient_date, so an entry's time fields may use any form that
    // reader accepts. The flattened download member takes its fields from the version entry's own
    // object rather than from a nested one.
    static const json::Record<MojangManifestVersion> record(
        "MojangManifestVersion",
        {
            json::field<&MV::id>("id"),
            json::field<&MV::type>("type"),
            json::field<&MV::time, &json::read_lenient_date>("time"),
            json::field<&MV::release_time, &json::read_lenient_date>("releaseTime"),
            json::field<&MV::compliance_level>("complianceLevel"),
            json::flattened<&MV::download>(),
        });
    return record;
}

const json::Record<MojangManifest>& json_record(json::tag<MojangManifest>) {
    static const json::Record<MojangManifest> record(
        "MojangManifest", {
                              json::field<&MojangManifest::latest>("latest"),
                              json::field<&MojangManifest::versions>("versions"),
                          });
    return record;
}

MojangManifestLatest read_manifest_latest(json::Reader& reader) {
    return json::Codec<MojangManifestLatest>::read(reader);
}

std::vector<MojangManifestVersion> read_manifest_version(json::Reader& reader) {
    return json::Codec<std::vector<MojangManifestVersion>>::read(reader);
}

namespace {

MojangManifest read_manifest(json::Reader& reader) {
    return json::Codec<MojangManifest>::read(reader);
}

}  // namespace

std::expected<MojangManifest, DocumentError> read_version_manifest_file(int fd) {
    return detail::read_descriptor(fd, read_manifest);
}

std::expected<MojangManifest, DocumentError> read_version_manifest_file(
    const std::filesystem::path& path) {
    return detail::read_path(path, read_manifest);
}

}  // namespace tessarine
