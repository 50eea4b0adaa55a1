/*
 * Fetches the signed server catalog, checks it, and guards against rollback.
 * fetch_catalog_document downloads the envelope. accept_catalog_document verifies its signature,
 * validates schema, expiry and every server, then compares sequence and SHA-256 digest with a
 * state file under the data directory and rewrites that file atomically before returning the
 * catalog. load_catalog_verified chains the two, and catalog_view turns an accepted catalog into
 * its JSON view; the json_record functions give each record's field names, built once and shared.
 */
#include "launcher-core/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "json/document.hpp"
#include "launcher-core/envelope.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/json_values.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::core {
namespace {

const char* const kOutdated = "Манифест устарел или не поддерживается. Проверь время на компьютере";
const char* const kTooManyServers = "Слишком много серверов";
const char* const kBadId = "Неверный идентификатор сервера";
const char* const kBadCatalog = "Некорректный каталог серверов";
const char* const kRolledBack = "Каталог серверов устарел или был изменён";
const char* const kNetworkWords = "Не удалось получить каталог сборок. Файловый сервис недоступен";

// Accepts 1 to 255 characters from letters, digits, '-', '.', ':' and square brackets, which
// covers a host name, a port suffix or a bracketed IPv6 literal; a space or '/' fails.
bool valid_address(std::string_view address) {
    if (address.empty() || address.size() > 255) {
        return false;
    }
    return std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    });
}

// ids stores views of server.id, so the servers must outlive the set; validate_catalog keeps both
// alive for the whole loop.
Result<void> check_server(const Server& server, const LauncherConfig& config,
                          std::unordered_set<std::string_view>& ids) {
    if (!valid_server_id(server.id) || !valid_server_id(server.release_id)) {
        return invalid(kBadId);
    }
    // A repeated id fails here even when the rest of the server is valid; release ids may repeat.
    if (!ids.insert(server.id).second) {
        return invalid(kBadCatalog);
    }
    // Name and description limits count bytes of the stored strings, not characters.
    if (!valid_sha256_hex(server.manifest_sha256) || server.name.size() > 100 ||
        server.description.size() > 1500 || !valid_address(server.address)) {
        return invalid(kBadCatalog);
    }
    // The manifest URL is checked last, so its error shows only for a server that passed
    // everything else.
    return check_trusted_source(config, server.manifest_url);
}

// A failed read of the state file: the system's own text, not the Io wording,
// because the player has to find and mend the file by hand.
std::string read_failure_text(const platform::Error& error) {
    // Only system errors are rebuilt with their OS code, as "<detail> (os error 2)" for code 2;
    // other kinds keep their own message.
    if (error.kind() == platform::ErrorKind::system) {
        return fmt::format("{} (os error {})", CoreError::io_os(error.code()).detail(),
                           error.code());
    }
    return error.message();
}

}  // namespace

bool valid_server_id(std::string_view id) {
    // Lower-case letters, digits and '-' only, 1 to 64 characters: "survival-1" passes, "Survival"
    // and "" fail.
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

const json::Record<Server>& json_record(json::tag<Server>) {
    using json::field;
    // Built once on first call; unknown keys are refused and only the object form is read, so a
    // server written as an array fails.
    static const json::Record<Server> record(
        "Server",
        {
            field<&Server::id>("id"),
            field<&Server::name>("name"),
            field<&Server::description>("description"),
            field<&Server::tag>("tag"),
            field<&Server::address>("address"),
            field<&Server::manifest_url>("manifestUrl"),
            field<&Server::manifest_sha256>("manifestSha256"),
            field<&Server::release_id>("releaseId"),
            field<&Server::playable>("playable"),
            field<&Server::minecraft>("minecraft"),
            field<&Server::loader_version>("loaderVersion"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

const json::Record<Catalog>& json_record(json::tag<Catalog>) {
    using json::field;
    static const json::Record<Catalog> record(
        "Catalog",
        {
            field<&Catalog::schema>("schema"),
            field<&Catalog::sequence>("sequence"),
            field<&Catalog::expires_at>("expiresAt"),
            field<&Catalog::servers>("servers"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

const json::Record<CatalogState>& json_record(json::tag<CatalogState>) {
    using json::field;
    // Unlike the other records this one skips unknown keys, so a state file with extra fields
    // still reads.
    static const json::Record<CatalogState> record(
        "CatalogState",
        {
            field<&CatalogState::sequence>("sequence"),
            field<&CatalogState::digest>("digest"),
        },
        {.unknown_keys = json::UnknownKeys::Skip, .array_form = false});
    return record;
}

const json::Record<CatalogView>& json_record(json::tag<CatalogView>) {
    using json::field;
    // offline belongs to the view record only; catalog_view fills it in.
    static const json::Record<CatalogView> record(
        "CatalogView",
        {
            field<&CatalogView::schema>("schema"),
            field<&CatalogView::sequence>("sequence"),
            field<&CatalogView::expires_at>("expiresAt"),
            field<&CatalogView::servers>("servers"),
            field<&CatalogView::offline>("offline"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

Result<Catalog> read_catalog(std::string_view payload) {
    return read_json_record<Catalog>(payload);
}

Result<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config,
                              const UnixClock& clock) {
    // Any schema other than 1 is refused with the same text as an expired catalog.
    if (catalog.schema != 1) {
        return invalid(kOutdated);
    }
    const std::int64_t seconds = clock();
    // A clock before the epoch counts as 0, so the unsigned comparison below never sees a wrapped
    // value.
    const std::uint64_t now = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    // Expiry is exclusive: with expires_at 100 and now 100 the catalog is already outdated.
    if (catalog.expires_at <= now) {
        return invalid(kOutdated);
    }
    if (catalog.servers.size() > kMaxCatalogServers) {
        return invalid(kTooManyServers);
    }
    std::unordered_set<std::string_view> ids;
    for (const auto& server : catalog.servers) {
        // The first failing server stops the check and its error is returned.
        if (auto ok = check_server(server, config, ids); !ok) {
            return ok;
        }
    }
    return {};
}

std::expected<CatalogState, std::string> read_catalog_state(std::string_view bytes) {
    auto read = json::read_document<CatalogState>(bytes);
    if (!read) {
        // The message includes where in the state text the parse failed.
        return std::unexpected(read.error().located_message());
    }
    return std::move(*read);
}

std::string write_catalog_state(const CatalogState& state) {
    return json::write_document(state);
}

std::expected<std::string, std::string> fetch_catalog_document(const LauncherConfig& config,
                                                               const CatalogLoadOptions& options) {
    // Every failure is turned into its message text, since callers of this function receive plain
    // strings.
    auto fail = [](CoreError error) { return std::unexpected(error_message(std::move(error))); };

    if (auto ok = check_launcher_config(config); !ok) {
        return fail(ok.error());
    }
    // The client and its connections end with the fetch.
    auto client = new_http_client(options.client);
    if (!client) {
        return fail(client.error());
    }
    auto fetched = fetch_json_bounded(*client, config.catalog_url.href(), options.fetch);
    if (!fetched) {
        // Network failures get the catalog wording in place of the generic one.
        return fail(with_network_wording(std::move(fetched).error(), kNetworkWords));
    }
    return std::move(*fetched);
}

std::expected<Catalog, std::string> accept_catalog_document(const LauncherConfig& config,
                                                            const std::filesystem::path& data_dir,
                                                            std::string_view body,
                                                            const CatalogLoadOptions& options) {
    auto fail = [](CoreError error) { return std::unexpected(error_message(std::move(error))); };

    // The signature is verified before read_catalog parses the payload, so an unsigned or altered
    // body never reaches validation.
    auto catalog = verify_signed_envelope<Catalog>(body, config, read_catalog);
    if (!catalog) {
        return fail(std::move(catalog).error());
    }
    if (auto ok = validate_catalog(*catalog, config, options.clock); !ok) {
        return fail(ok.error());
    }
    // The digest is of the envelope as fetched, so any change of bytes at the
    // same sequence shows.
    const std::string digest = sha256_hex(body);

    auto root = open_instance_root(data_dir);
    if (!root) {
        return fail(std::move(root).error());
    }
    // A ".zolvantia" of another kind (a file, a pipe) holds no record: it is set
    // aside whole and made again, as at start. A state file of the wrong kind is
    // never moved: it is refused below like any record that cannot be read.
    if (auto cleared =
            clear_wrong_kind(*root, ".zolvantia", platform::EntryKind::directory, kQuarantinePath);
        !cleared) {
        return fail(cleared.error());
    }
    // The state path is checked as managed before it is read or written.
    if (auto ok = check_managed_path(*root, kCatalogStatePath); !ok) {
        return fail(ok.error());
    }
    // A missing state file falls through to the write below, so a first run accepts any valid
    // catalog.
    auto stored_bytes = root->read_file(kCatalogStatePath, kMaxRecordBytes);
    if (stored_bytes) {
        // A broken state file is not replaced: accepting any catalog then would
        // open the door to exactly the rollback the file guards against.
        auto stored = read_catalog_state(*stored_bytes);
        if (!stored) {
            return std::unexpected(std::move(stored).error());
        }
        // With stored sequence 7, a catalog at 6 is refused; at 7 it passes only with the same
        // digest or an empty stored one; at 8 it is accepted.
        if (catalog->sequence < stored->sequence) {
            return std::unexpected(kRolledBack);
        }
        if (catalog->sequence == stored->sequence && !stored->digest.empty() &&
            stored->digest != digest) {
            return std::unexpected(kRolledBack);
        }
    } else if (!stored_bytes.error().not_found()) {
        // Any read error other than not-found stops here, so a state file that cannot be read is
        // never overwritten.
        return std::unexpected(read_failure_text(stored_bytes.error()));
    }

    // The state is rewritten on every acceptance, even when sequence and digest are unchanged.
    const std::string state =
        write_catalog_state(CatalogState{.sequence = catalog->sequence, .digest = digest});
    // If this write fails the catalog is not returned, so a caller never uses a catalog whose
    // sequence is not on record.
    if (auto written = atomic_write(*root, kCatalogStatePath, state); !written) {
        return fail(written.error());
    }
    return std::move(*catalog);
}

std::expected<Catalog, std::string> load_catalog_verified(const LauncherConfig& config,
                                                          const std::filesystem::path& data_dir,
                                                          const CatalogLoadOptions& options) {
    auto body = fetch_catalog_document(config, options);
    if (!body) {
        return std::unexpected(std::move(body).error());
    }
    // The fetched body is passed on unchanged, so the stored digest is of the exact bytes
    // downloaded.
    return accept_catalog_document(config, data_dir, *body, options);
}

CatalogView catalog_view(Catalog catalog) {
    // Takes the catalog by value and moves its servers out; a view built here always has offline
    // false.
    return CatalogView{.schema = catalog.schema,
                       .sequence = catalog.sequence,
                       .expires_at = catalog.expires_at,
                       .servers = std::move(catalog.servers),
                       .offline = false};
}

std::string write_catalog_view(const CatalogView& view) {
    return json::write_document(view);
}

}  // namespace zolvantia::core
