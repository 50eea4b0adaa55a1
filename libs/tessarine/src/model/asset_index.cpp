/*
 * Reads an asset index: two optional settings and a collection of objects, each holding a size and
 * a SHA-1 hash. The file can be given as an open descriptor or as a path, and both forms run the
 * same read_index through the shared document readers.
 */
#include "tessarine/asset_index.hpp"

#include "model/sources.hpp"

namespace tessarine {

namespace json = zolvantia::json;

Sha1 read_asset_hash(json::Reader& reader) {
    return json::read_sha1(reader);
}

const json::Record<AssetObject>& json_record(json::tag<AssetObject>) {
    static const json::Record<AssetObject> record(
        "AssetObject", {
                           json::field<&AssetObject::size>("size"),
                           json::field<&AssetObject::hash, &read_asset_hash>("hash"),
                       });
    return record;
}

const json::Record<AssetIndex>& json_record(json::tag<AssetIndex>) {
    static const json::Record<AssetIndex> record(
        "AssetIndex",
        {
            json::field<&AssetIndex::map_to_resources>("map_to_resources",
                                                       json::Presence::DefaultOrNull),
            json::field<&AssetIndex::is_virtual>("virtual", json::Presence::DefaultOrNull),
            json::field<&AssetIndex::objects, &read_asset_object>("objects"),
        });
    return record;
}

AssetObjects read_asset_object(json::Reader& reader) {
    return json::Codec<AssetObjects>::read(reader);
}

namespace {

AssetIndex read_index(json::Reader& reader) {
    return json::Codec<AssetIndex>::read(reader);
}

}  // namespace

std::expected<AssetIndex, DocumentError> read_asset_index_file(int fd) {
    // The descriptor is read where it stands, while the path form opens the file first and then
    // takes this same route.
    return detail::read_descriptor(fd, read_index);
}

std::expected<AssetIndex, DocumentError> read_asset_index_file(const std::filesystem::path& path) {
    return detail::read_path(path, read_index);
}

}  // namespace tessarine
