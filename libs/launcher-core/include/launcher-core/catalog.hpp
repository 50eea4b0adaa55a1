#pragma once

#include "json/record.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/http.hpp"
#include "platform/clock.hpp"
#include "url/url.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zolvantia::core {

// A server or release id: it names a folder and travels in commands, so it is
// kept to 1-64 bytes of lowercase letters, digits and "-".
bool valid_server_id(std::string_view id);

// One server the network offers, as the signed catalog lists it.
struct Server {
    std::string id;  // names the instance folder and the page's serverId
    std::string name;
    std::string description;
    std::string tag;
    std::string address;  // host, or host and port, of the game server
    url::Url manifest_url{};
    std::string manifest_sha256;  // of the signed manifest body as fetched
    std::string release_id;
    bool playable = false;  // false: a delivery profile started only as a local client
    std::string minecraft;
    std::string loader_version;

    bool operator==(const Server&) const = default;
};

// The network's signed list of servers (the payload of the catalog envelope).
struct Catalog {
    std::uint32_t schema = 0;
    std::uint64_t sequence = 0;
    std::uint64_t expires_at = 0;  // Unix seconds
    std::vector<Server> servers;

    bool operator==(const Catalog&) const = default;
};

// Strict tables: every key exactly once, nothing else, no null.
const json::Record<Server>& json_record(json::tag<Server>);
const json::Record<Catalog>& json_record(json::tag<Catalog>);

// Reads a verified payload; a failure is the Json kind.
Result<Catalog> read_catalog(std::string_view payload);

// Wall-clock seconds since 1970 (negative before it). Tests fix it to a second.
using UnixClock = std::function<std::int64_t()>;

inline constexpr std::size_t kMaxCatalogServers = 100;

// The content rules a catalog meets before any of it is used, in order: schema,
// expiry against the clock, the number of servers, then each server's ids,
// uniqueness, digest, texts, address and manifest origin. The first failure is
// the result; nothing is changed.
Result<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config,
                              const UnixClock& clock = platform::unix_now);

// The last catalog this data folder accepted, kept in
// ".zolvantia/catalog-state.json" so that an older or altered catalog is refused.
struct CatalogState {
    std::uint64_t sequence = 0;
    std::string digest;  // sha256_hex of the fetched envelope body; may be empty

    bool operator==(const CatalogState&) const = default;
};

const json::Record<CatalogState>& json_record(json::tag<CatalogState>);

inline constexpr std::string_view kCatalogStatePath = ".zolvantia/catalog-state.json";

// Both keys once; other keys are skipped. On failure the reader's text with its
// position, e.g. "missing field `digest` at line 1 column 15".
std::expected<CatalogState, std::string> read_catalog_state(std::string_view bytes);
// {"sequence":N,"digest":"..."} with no white space.
std::string write_catalog_state(const CatalogState& state);

struct CatalogLoadOptions {
    FetchLimits fetch{};
    HttpClientOptions client{};
    UnixClock clock = platform::unix_now;
};

// Fetches the catalog from the configuration's catalogUrl, verifies its
// signature, validates it, refuses one older than (or, at the same sequence,
// different from) the last accepted one, and records it as the last accepted.
// Every call fetches anew. The failure is the ready text the caller answers.
// The caller holds the operation lock for the whole call, so the state file's
// read, comparison and rewrite are one unit.
std::expected<Catalog, std::string> load_catalog_verified(const LauncherConfig& config,
                                                          const std::filesystem::path& data_dir,
                                                          const CatalogLoadOptions& options = {});

// load_catalog_verified in its two halves, so that the fetch can be made ahead
// of the load it serves: the configuration's check and the fetch of the signed
// document's bytes, then the checks of those bytes and the anti-rollback record
// (under the operation lock). The failures are the same ready texts.
std::expected<std::string, std::string> fetch_catalog_document(
    const LauncherConfig& config, const CatalogLoadOptions& options = {});
std::expected<Catalog, std::string> accept_catalog_document(const LauncherConfig& config,
                                                            const std::filesystem::path& data_dir,
                                                            std::string_view body,
                                                            const CatalogLoadOptions& options = {});

// The page's reply to load_catalog.
struct CatalogView {
    std::uint32_t schema = 0;
    std::uint64_t sequence = 0;
    std::uint64_t expires_at = 0;
    std::vector<Server> servers;
    // Always false: every answered catalog was fetched and verified in the call.
    bool offline = false;
};

const json::Record<CatalogView>& json_record(json::tag<CatalogView>);

CatalogView catalog_view(Catalog catalog);
// Compact JSON; manifestUrl in its serialized form.
std::string write_catalog_view(const CatalogView& view);

}  // namespace zolvantia::core
