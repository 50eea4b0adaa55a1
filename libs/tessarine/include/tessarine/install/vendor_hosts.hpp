#pragma once

// Where the installers fetch from. The defaults are the vendors' public addresses;
// tests and the demo network point them at their own loopback servers.

#include <string>

namespace tessarine {

struct VendorHosts {
    // The game vendor's metadata host: the version manifest and the Java runtime
    // index, at fixed paths below it.
    std::string metadata = "https://piston-meta.mojang.com";
    // The game vendor's data host (client mappings).
    std::string data = "https://piston-data.mojang.com";
    // Base address of the game vendor's libraries, ending in "/".
    std::string libraries = "https://libraries.minecraft.net/";
    // Base address of the asset objects, ending in "/".
    std::string resources = "https://resources.download.minecraft.net/";
    // Maven repositories of the loaders, without a trailing "/".
    std::string neoforge_maven = "https://maven.neoforged.net/releases";
    std::string forge_maven = "https://maven.minecraftforge.net";
    std::string maven_central = "https://repo1.maven.org/maven2";
};

inline constexpr const char* kVersionManifestPath = "/mc/game/version_manifest_v2.json";
inline constexpr const char* kJvmIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// The metadata host joined with the fixed paths.
std::string version_manifest_url(const VendorHosts& hosts);
std::string jvm_index_url(const VendorHosts& hosts);

}  // namespace tessarine
