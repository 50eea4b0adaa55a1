#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "tessarine/document.hpp"
#include "tessarine/sha1.hpp"

namespace tessarine {

// One resource file of the game: its size and digest (which also names its
// place in the object store).
struct AssetObject {
    std::uint32_t size = 0;
    Sha1 hash;

    friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

// Resource name to its object; no order, a name given twice keeps the later
// object. The names are kept as read: the installers check them before use.
using AssetObjects = std::unordered_map<std::string, AssetObject>;

// The asset index of a version.
struct AssetIndex {
    bool map_to_resources = false;
    bool is_virtual = false;
    AssetObjects objects;

    friend bool operator==(const AssetIndex&, const AssetIndex&) = default;
};

// The whole index from an open file (which stays the caller's) or a path,
// through the 8 KiB reader; the reader stops at the end of the value.
std::expected<AssetIndex, DocumentError> read_asset_index_file(int fd);
std::expected<AssetIndex, DocumentError> read_asset_index_file(const std::filesystem::path& path);

// Member readers at the reader's position; they throw the DocumentError.
// `objects`: an object from resource name to AssetObject.
AssetObjects read_asset_object(zolvantia::json::Reader& reader);
// An object's `hash`: 40 hexadecimal digits.
Sha1 read_asset_hash(zolvantia::json::Reader& reader);

const zolvantia::json::Record<AssetObject>& json_record(zolvantia::json::tag<AssetObject>);
const zolvantia::json::Record<AssetIndex>& json_record(zolvantia::json::tag<AssetIndex>);

}  // namespace tessarine
