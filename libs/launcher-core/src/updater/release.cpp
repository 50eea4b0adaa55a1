/*
 * Decides whether a signed launcher release document may be installed. fetch_latest_release
 * downloads the document, reads the highest document accepted before from the launcher folder,
 * runs accept_release, and on success stores the new document as the highest. accept_release
 * verifies the signature with a config built from the updater's trust settings and requires both
 * versions to be plain MAJOR.MINOR.PATCH. It then checks product, platform, channel, expiry,
 * sequence, size, hash text and URL shape. Last, it compares against the stored document, so
 * neither version nor sequence can go back, and an equal sequence is accepted only for the very
 * same document.
 */
#include "launcher-core/updater/release.hpp"

#include <fmt/format.h>

#include <utility>

#include "launcher-core/envelope.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/trust.hpp"
#include "launcher-core/updater/target_platform.hpp"
#include "platform/clock.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {
namespace {

constexpr std::string_view kNotAVersion = "Неверная версия лаунчера";
constexpr std::string_view kNotStable = "Неверная версия стабильного лаунчера";
constexpr std::string_view kNotTrusted =
    "Обновление лаунчера устарело или не соответствует доверенному каналу";
constexpr std::string_view kRollback = "Попытка отката или подмены выпуска лаунчера";

constexpr std::string_view kMetadataPath = "/launcher/latest.json";
constexpr std::uint32_t kSchema = 1;
constexpr std::string_view kProduct = "zolvantia-launcher";
constexpr std::string_view kChannel = "stable";
// expires_at must lie after the clock reading and at most this many seconds past it, so no
// document counts for longer than the window.
constexpr std::uint64_t kExpiryWindow = 3'888'000;  // 45 days
// Bounds on the advertised size in bytes; both ends are allowed.
constexpr std::uint64_t kMinSize = 4'096;
constexpr std::uint64_t kMaxSize = 134'217'728;
constexpr std::size_t kMaxNotes = 2'000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// One number of the version core: "0" or digits without a leading zero,
// within 64 bits.
bool take_number(std::string_view& text, std::uint64_t& out) {
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n])) {
        ++n;
    }
    // Digits are counted first, so "01" fails as a whole. text is advanced only on success.
    if (n == 0 || (n > 1 && text[0] == '0')) {
        return false;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // The test divides instead of multiplying so it cannot overflow itself. For example,
        // "18446744073709551616" fails at its last digit.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    text.remove_prefix(n);
    return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release a
// numeric identifier has no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('.', start);
        // With no further dot, the part runs to the end of the text.
        std::string_view part = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty()) {
            return false;
        }
        bool numeric = true;
        for (char c : part) {
            if (!is_identifier_char(c)) {
                return false;
            }
            numeric = numeric && is_digit(c);
        }
        if (pre_release && numeric && part.size() > 1 && part[0] == '0') {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Only lowercase hex counts, so a hash written in uppercase is refused.
bool sha256_text(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!is_digit(c) && !(c >= 'a' && c <= 'f')) {
            return false;
        }
    }
    return true;
}

Result<Release> verify_release_document(std::string_view document, const LauncherConfig& config) {
    return verify_signed_envelope<Release>(document, config,
                                           DocumentReader<Release>(&read_release));
}

}  // namespace

// Checks full semantic-version syntax but returns only a plain release. "1.2.3" passes;
// "1.2.3-rc.1" and "1.2.3+build" are well formed yet refused as not stable; "1.2" and "1.02.3" are
// not versions at all.
Result<LauncherVersion> parse_launcher_version(std::string_view text) {
    std::string_view rest = text;
    LauncherVersion version;
    if (!take_number(rest, version.major) || rest.empty() || rest.front() != '.') {
        return invalid(kNotAVersion);
    }
    rest.remove_prefix(1);
    if (!take_number(rest, version.minor) || rest.empty() || rest.front() != '.') {
        return invalid(kNotAVersion);
    }
    rest.remove_prefix(1);
    if (!take_number(rest, version.patch)) {
        return invalid(kNotAVersion);
    }
    bool extra = false;
    if (!rest.empty() && rest.front() == '-') {
        // The pre-release part runs up to any '+'. In "1.0.0-rc.1+b5", rest is "-rc.1+b5", the
        // checked part is "rc.1", and rest then starts at "+b5".
        std::size_t plus = rest.find('+');
        if (!valid_identifiers(rest.substr(1, plus == std::string_view::npos ? plus : plus - 1),
                               true)) {
            return invalid(kNotAVersion);
        }
        rest.remove_prefix(plus == std::string_view::npos ? rest.size() : plus);
        extra = true;
    }
    if (!rest.empty() && rest.front() == '+') {
        if (!valid_identifiers(rest.substr(1), false)) {
            return invalid(kNotAVersion);
        }
        rest = {};
        extra = true;
    }
    if (!rest.empty()) {
        return invalid(kNotAVersion);
    }
    if (extra || fmt::format("{}.{}.{}", version.major, version.minor, version.patch) != text) {
        return invalid(kNotStable);
    }
    return version;
}

// A clock reading before 1970 becomes 0 instead of wrapping to a huge unsigned value.
std::uint64_t unix_now() {
    const std::int64_t now = platform::unix_now();
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// Sets the catalog, auth and download origins all to the metadata URL and takes the updater's
// public key; the other flags are fixed.
LauncherConfig release_trust_config(const UpdaterTrust& trust) {
    LauncherConfig config;
    config.catalog_url = trust.metadata_url;
    config.auth_base_url = trust.metadata_url;
    config.download_origins = {trust.metadata_url};
    config.public_key = trust.public_key;
    config.development = false;
    config.portable_data = true;
    config.local_client = true;
    return config;
}

// highest is the document accepted before, if any. clock gives the current Unix time in seconds
// for the expiry rules.
Result<Release> accept_release(const UpdaterTrust& trust, std::string_view document,
                               std::string_view running_version,
                               std::optional<std::string_view> highest, Clock clock) {
    const LauncherConfig config = release_trust_config(trust);
    if (auto checked = check_launcher_config(config); !checked) {
        return std::unexpected(checked.error());
    }
    auto release = verify_release_document(document, config);
    if (!release) {
        return release;
    }
    auto version = parse_launcher_version(release->version);
    if (!version) {
        return std::unexpected(version.error());
    }
    auto running = parse_launcher_version(running_version);
    if (!running) {
        return std::unexpected(running.error());
    }
    // For example, version 1.4.0 with hash h must be served at /launcher/releases/1.4.0-h.exe on
    // the metadata URL's origin.
    const std::string expected_path =
        fmt::format("/launcher/releases/{}-{}.exe", release->version, release->sha256);

    // The rules in their fixed order; the first that fails decides.
    const bool holds = release->schema == kSchema && release->product == kProduct &&
                       release->platform == kReleasePlatform && release->channel == kChannel &&
                       release->expires_at > clock() &&
                       release->expires_at <= clock() + kExpiryWindow &&
                       release->sequence >= trust.installed_sequence && *version >= *running &&
                       release->size >= kMinSize &&
                       (*version == *running || release->sequence > trust.installed_sequence) &&
                       release->size <= kMaxSize && sha256_text(release->sha256) &&
                       release->notes.size() <= kMaxNotes &&
                       release->url.origin() == trust.metadata_url.origin() &&
                       trust.metadata_url.pathname() == kMetadataPath &&
                       release->url.pathname() == expected_path &&
                       !release->url.query().has_value() && !trust.metadata_url.query().has_value();
    // Every rule gives the same kNotTrusted text. A newer version needs a sequence above the
    // installed one, while the same version may keep it. With installed sequence 7 and 1.4.0
    // running: 1.4.0 at 7 passes, 1.5.0 at 7 fails, 1.5.0 at 8 passes.
    if (!holds) {
        return invalid(kNotTrusted);
    }
    // HTTPS is required only after the shape rules have passed.
    if (auto https = require_https(release->url); !https) {
        return std::unexpected(https.error());
    }
    // Without a stored document, the release stands on the installed sequence alone.
    if (!highest) {
        return release;
    }

    // Only the stored document's signature and form count: an expired highest
    // document still bars older releases.
    auto stored = verify_release_document(*highest, config);
    if (!stored) {
        return stored;
    }
    auto stored_version = parse_launcher_version(stored->version);
    if (!stored_version) {
        return std::unexpected(stored_version.error());
    }
    // Against the stored document, neither version nor sequence may be lower, the same version
    // must carry the same hash, and an equal sequence needs byte-identical document text. With
    // 1.4.0 stored at 8, a re-signed 1.4.0 at 8 is refused, while 1.4.0 at 9 with the same hash
    // passes.
    const bool not_back =
        *version >= *stored_version &&
        (release->version != stored->version || release->sha256 == stored->sha256) &&
        release->sequence >= stored->sequence &&
        (release->sequence != stored->sequence || document == *highest);
    if (!not_back) {
        return invalid(kRollback);
    }
    return release;
}

Result<std::optional<std::string>> read_highest_release(const platform::Dir& launcher_folder) {
    // A folder, pipe or device holds no document: it is set aside unopened, and
    // the check goes on as without one, as it does with the file deleted.
    if (auto cleared = clear_wrong_kind(launcher_folder, kHighestReleasePath,
                                        platform::EntryKind::file, kUpdatesQuarantine);
        !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto checked = check_managed_path(launcher_folder, kHighestReleasePath); !checked) {
        return std::unexpected(checked.error());
    }
    // The read stops at kMaxSignedDocument; a larger file fails instead of being read in full.
    auto bytes = launcher_folder.read_file(kHighestReleasePath, kMaxSignedDocument);
    if (!bytes) {
        if (bytes.error().not_found()) {
            return std::nullopt;
        }
        // What the signed document's own check would say of it.
        if (bytes.error().too_large()) {
            return invalid(kSignedDocumentTooLargeText);
        }
        return std::unexpected(io_error(bytes.error()));
    }
    return std::optional<std::string>(std::move(*bytes));
}

Result<FetchedRelease> fetch_latest_release(const UpdaterTrust& trust,
                                            const std::filesystem::path& launcher_folder,
                                            std::string_view running_version) {
    // The steps run in order: fetch, read the stored document, accept. Nothing is written to disk
    // unless the release is accepted.
    auto client = new_http_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    auto document = fetch_json_bounded(*client, trust.metadata_url.href());
    if (!document) {
        return std::unexpected(document.error());
    }
    auto root = open_instance_root(launcher_folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto highest = read_highest_release(*root);
    if (!highest) {
        return std::unexpected(highest.error());
    }
    auto release =
        accept_release(trust, *document, running_version,
                       *highest ? std::optional<std::string_view>(**highest) : std::nullopt);
    if (!release) {
        return std::unexpected(release.error());
    }
    // Rewritten after every acceptance, also when the document is the stored one.
    if (auto written = atomic_write(*root, kHighestReleasePath, *document); !written) {
        return std::unexpected(written.error());
    }
    // The raw document text is returned alongside the parsed release.
    return FetchedRelease{std::move(*release), std::move(*document)};
}

}  // namespace zolvantia::core
