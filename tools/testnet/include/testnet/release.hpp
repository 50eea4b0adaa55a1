#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "testnet/server.hpp"
#include "testnet/signing.hpp"

namespace zolvantia::testnet {

// A launcher release as its metadata describes it.
struct ReleaseMetadata {
    std::string version;
    std::uint64_t sequence = 0;
    std::uint64_t expires_at = 0;  // Unix seconds
    std::string url;               // where the release file is served
    std::uint64_t size = 0;
    std::string sha256;  // of the release file, lower-case hex
    std::string notes;
    std::string platform = "linux-x86_64";
    std::string channel = "stable";
    std::uint64_t schema = 1;
    std::string product = "zolvantia-launcher";
};

// The metadata document, before it is signed.
std::string release_json(const ReleaseMetadata& release);

// Where a content host serves a release file: "/launcher/releases/<version>-<sha256>.exe".
std::string release_path(std::string_view version, std::string_view sha256);

// Offers `file` on `server` as the newest release: its metadata, signed with `key`, at
// "/launcher/latest.json". Answers the path the metadata names for the file; serving
// the file there is the caller's, so that a test can serve other bytes.
std::string publish_release(Server& server, const KeyPair& key, std::string_view version,
                            std::uint64_t sequence, std::string_view file, std::uint64_t expires_at,
                            std::string notes);

}  // namespace zolvantia::testnet
