/*
 * Builds the launcher's update feed for tests. release_json writes a ReleaseMetadata as a JSON
 * object in a fixed key order, and publish_release hashes a file, derives its download path from
 * version and digest, and routes /launcher/latest.json to that document wrapped by make_envelope
 * with the given key. Only the feed is routed; the caller serves the file at the returned path.
 */
#include "testnet/release.hpp"

#include "json/writer.hpp"
#include "testnet/digest.hpp"

namespace zolvantia::testnet {

std::string release_json(const ReleaseMetadata& release) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("schema");
    w.u64(release.schema);
    w.key("product");
    w.string(release.product);
    w.key("platform");
    w.string(release.platform);
    w.key("channel");
    w.string(release.channel);
    w.key("version");
    w.string(release.version);
    w.key("sequence");
    w.u64(release.sequence);
    w.key("expiresAt");
    w.u64(release.expires_at);
    w.key("url");
    w.string(release.url);
    w.key("size");
    w.u64(release.size);
    w.key("sha256");
    w.string(release.sha256);
    w.key("notes");
    w.string(release.notes);
    w.end_object();
    return out;
}

// E.g. version "1.2" and digest d give "/launcher/releases/1.2-d.exe", so each distinct file gets
// its own path.
std::string release_path(std::string_view version, std::string_view sha256) {
    return "/launcher/releases/" + std::string(version) + "-" + std::string(sha256) + ".exe";
}

// Each call replaces the latest.json route, so the last published release is the one served.
// schema, product, platform and channel take ReleaseMetadata's defaults; the url is absolute on
// this server.
std::string publish_release(Server& server, const KeyPair& key, std::string_view version,
                            std::uint64_t sequence, std::string_view file, std::uint64_t expires_at,
                            std::string notes) {
    const std::string digest = sha256_hex(file);
    std::string path = release_path(version, digest);
    const std::string document = release_json({.version = std::string(version),
                                               .sequence = sequence,
                                               .expires_at = expires_at,
                                               .url = server.url(path),
                                               .size = file.size(),
                                               .sha256 = digest,
                                               .notes = std::move(notes)});
    server.route("GET", "/launcher/latest.json", Reply{.body = make_envelope(document, key)});
    return path;
}

}  // namespace zolvantia::testnet
