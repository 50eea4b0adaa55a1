/*
 * Tests how a signed launcher release document is judged and fetched. parse_launcher_version and
 * unix_now supply the version order and the clock. accept_release checks the trust record, the
 * signature and each release field against the running version and the trust record's sequence,
 * and, when given, against the highest document stored earlier. fetch_latest_release downloads
 * from the trust record's metadata address over HTTPS, and on acceptance stores the document as
 * .launcher-updates/highest.json, which later fetches use to refuse rollback. Acceptance tests pin
 * the clock with test::fixed_now, while fetch tests run on the real clock.
 */
#include "launcher-core/updater/release.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "launcher-core/envelope.hpp"
#include "launcher-core/http.hpp"
#include "platform/dir.hpp"
#include "testnet/server.hpp"
#include "testsupport/temp_dir.hpp"
#include "updater_fixtures.hpp"

namespace zolvantia::core {
namespace {

using test::ReleaseFields;

// Origin for building release download urls; it is the scheme and host of kMetadata.
constexpr std::string_view kOrigin = "https://updates.example";
constexpr std::string_view kMetadata = "https://updates.example/launcher/latest.json";
// kNotTrusted covers most field and trust-record failures, while kRollback marks a conflict with
// the stored highest document.
constexpr std::string_view kNotTrusted =
    "Обновление лаунчера устарело или не соответствует доверенному каналу";
constexpr std::string_view kRollback = "Попытка отката или подмены выпуска лаунчера";
constexpr std::string_view kHttps = "Для сервера требуется защищённое HTTPS-соединение";
constexpr std::string_view kNotVersion = "Неверная версия лаунчера";
constexpr std::string_view kNotStable = "Неверная версия стабильного лаунчера";

// "" for acceptance, else the text of the refusal.
std::string outcome(const Result<Release>& result) {
    return result ? std::string() : result.error().display();
}

// Each ж is two bytes in UTF-8, so cyrillic(1000) is 2000 bytes. This lets the notes limit be
// tested in bytes rather than letters.
std::string cyrillic(std::size_t letters) {
    std::string out;
    for (std::size_t i = 0; i < letters; ++i) {
        out += "ж";
    }
    return out;
}

// A version is exactly three dot-separated decimal numbers without leading zeros or surrounding
// spaces, each at most 2^64-1 (18446744073709551615). A well-formed pre-release or build suffix
// yields kNotStable. A malformed one, such as an empty or leading-zero numeric pre-release, yields
// kNotVersion.
TEST(LauncherVersion, ParsesOnlyCanonicalStableVersions) {
    struct Case {
        const char* text;
        std::string_view error;  // empty: accepted
    } cases[] = {
        {"0.4.1", ""},
        {"18446744073709551615.0.0", ""},
        {"1.2.3-beta", kNotStable},
        {"1.2.3+build", kNotStable},
        {"1.2.3-rc.1+b.01", kNotStable},
        {"v1.2.3", kNotVersion},
        {"1.2", kNotVersion},
        {"01.2.3", kNotVersion},
        {"1.2.3-", kNotVersion},
        {"1.2.3-01", kNotVersion},
        {" 1.2.3", kNotVersion},
        {"1.2.3 ", kNotVersion},
        {"18446744073709551616.0.0", kNotVersion},
        {"", kNotVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = parse_launcher_version(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(version);
        } else {
            ASSERT_FALSE(version);
            EXPECT_EQ(version.error(), CoreError::invalid(std::string(c.error)));
        }
    }
    // Parts compare as numbers, not text: 0.4.9 is below 0.10.0 even though the character 9 sorts
    // after 1.
    EXPECT_LT(*parse_launcher_version("0.4.9"), *parse_launcher_version("0.10.0"));
    EXPECT_LT(*parse_launcher_version("0.10.0"), *parse_launcher_version("1.0.0"));
}

// Allows up to two seconds to pass between the two readings of the clock.
TEST(LauncherVersion, UnixNowFollowsTheSystemClock) {
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t now = unix_now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}

// The release check runs on a LauncherConfig whose catalog, auth and sole download origin are all
// the metadata address, with development off and both portable data and local client on.
TEST(ReleaseTrustConfig, EveryAddressIsTheMetadataAddress) {
    const UpdaterTrust trust = test::make_trust(kMetadata);
    const LauncherConfig config = release_trust_config(trust);
    EXPECT_EQ(config.catalog_url, trust.metadata_url);
    EXPECT_EQ(config.auth_base_url, trust.metadata_url);
    ASSERT_EQ(config.download_origins.size(), 1u);
    EXPECT_EQ(config.download_origins[0], trust.metadata_url);
    EXPECT_EQ(config.public_key, trust.public_key);
    EXPECT_FALSE(config.development);
    EXPECT_TRUE(config.portable_data);
    EXPECT_TRUE(config.local_client);
}

// The fixture defaults are version 0.4.1 at sequence 2, matching the running version and the trust
// record, so the first case passes and each other case changes one field. Expiry must fall after
// fixed_now and at most 45 days (3,888,000 seconds) beyond it. A size of 4095 is refused and 128
// MiB is the largest accepted. Schema, product (case included), platform and channel must match
// exactly. The digest must be 64 lowercase hex characters, and the notes at most 2000 bytes.
TEST(AcceptRelease, EachRuleAtItsBoundary) {
    const std::string digest(test::kDigest);
    std::string upper = digest;
    upper[10] = 'A';
    struct Case {
        const char* what;
        std::function<void(ReleaseFields&)> change;
        std::string_view error;
    } cases[] = {
        {"same version, sequence equal to the installed one", [](ReleaseFields&) {}, ""},
        {"newer version, same sequence", [](ReleaseFields& f) { f.version = "0.4.2"; },
         kNotTrusted},
        {"newer version, next sequence",
         [](ReleaseFields& f) {
             // Raising the sequence together with the version is what makes 0.4.2 acceptable; the
             // same version at the old sequence is refused above.
             f.version = "0.4.2";
             f.sequence = 3;
         },
         ""},
        {"older version, any sequence",
         [](ReleaseFields& f) {
             // Version order wins over sequence: an older version is refused even at sequence 50.
             f.version = "0.4.0";
             f.sequence = 50;
         },
         kNotTrusted},
        {"sequence below the installed one", [](ReleaseFields& f) { f.sequence = 1; }, kNotTrusted},
        {"expires now", [](ReleaseFields& f) { f.expires_at = test::kNow; }, kNotTrusted},
        {"expires in 45 days", [](ReleaseFields& f) { f.expires_at = test::kNow + 3'888'000; }, ""},
        {"expires a second later", [](ReleaseFields& f) { f.expires_at = test::kNow + 3'888'001; },
         kNotTrusted},
        {"size 4095", [](ReleaseFields& f) { f.size = 4095; }, kNotTrusted},
        {"size 128 MiB", [](ReleaseFields& f) { f.size = 134'217'728; }, ""},
        {"size one above 128 MiB", [](ReleaseFields& f) { f.size = 134'217'729; }, kNotTrusted},
        {"schema 2", [](ReleaseFields& f) { f.schema = 2; }, kNotTrusted},
        {"another product", [](ReleaseFields& f) { f.product = "zolvantia-Launcher"; },
         kNotTrusted},
        {"the home platform's build", [](ReleaseFields& f) { f.platform = "windows-x86_64"; },
         kNotTrusted},
        {"another channel", [](ReleaseFields& f) { f.channel = "beta"; }, kNotTrusted},
        {"uppercase digest letter", [&](ReleaseFields& f) { f.sha256 = upper; }, kNotTrusted},
        {"short digest", [&](ReleaseFields& f) { f.sha256 = digest.substr(1); }, kNotTrusted},
        {"notes of 2000 bytes", [](ReleaseFields& f) { f.notes = cyrillic(1000); }, ""},
        {"notes of 2002 bytes", [](ReleaseFields& f) { f.notes = cyrillic(1001); }, kNotTrusted},
        {"url with a query",
         [&](ReleaseFields& f) { f.url = test::release_url(kOrigin, f.version, digest) + "?x=1"; },
         kNotTrusted},
        {"url with an empty query",
         [&](ReleaseFields& f) { f.url = test::release_url(kOrigin, f.version, digest) + "?"; },
         kNotTrusted},
        {"url on another host",
         [&](ReleaseFields& f) {
             // The download url must share the metadata address's scheme, host and port, with no
             // query at all, even an empty one. An explicit :443 equals the default port and
             // passes.
             f.url = test::release_url("https://mirror.example", f.version, digest);
         },
         kNotTrusted},
        {"url on another port",
         [&](ReleaseFields& f) {
             f.url = test::release_url("https://updates.example:8443", f.version, digest);
         },
         kNotTrusted},
        {"url with the default port written out",
         [&](ReleaseFields& f) {
             f.url = test::release_url("https://updates.example:443", f.version, digest);
         },
         ""},
        {"url over http",
         [&](ReleaseFields& f) {
             f.url = test::release_url("http://updates.example", f.version, digest);
         },
         kNotTrusted},
        {"url naming another version",
         [&](ReleaseFields& f) { f.url = test::release_url(kOrigin, "0.4.0", digest); },
         kNotTrusted},
        {"url naming another digest",
         [&](ReleaseFields& f) {
             // A url whose digest differs from the release's own is refused, so the url path has
             // to name this release's version and digest.
             std::string other = digest;
             other[0] = 'f';
             f.url = test::release_url(kOrigin, f.version, other);
         },
         kNotTrusted},
        {"url with a user name",
         [&](ReleaseFields& f) {
             // User information in the url, like the fragment below, is refused by the HTTPS
             // address rule and so gets kHttps instead of kNotTrusted.
             f.url = test::release_url("https://user@updates.example", f.version, digest);
         },
         kHttps},
        {"url with a fragment",
         [&](ReleaseFields& f) { f.url = test::release_url(kOrigin, f.version, digest) + "#a"; },
         kHttps},
        {"pre-release version", [](ReleaseFields& f) { f.version = "0.4.2-beta"; }, kNotStable},
        {"version with a leading v", [](ReleaseFields& f) { f.version = "v0.4.2"; }, kNotVersion},
        {"version of two numbers", [](ReleaseFields& f) { f.version = "0.4"; }, kNotVersion},
    };
    // test::fixed_now replaces the clock, so the expiry bounds are measured from test::kNow. No
    // highest document is given in these cases.
    const UpdaterTrust trust = test::make_trust(kMetadata);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseFields fields;
        c.change(fields);
        const std::string document = test::signed_release(fields, kOrigin);
        EXPECT_EQ(outcome(accept_release(trust, document, "0.4.1", std::nullopt, &test::fixed_now)),
                  c.error);
    }
}

// The trust record must name an https metadata address. Another file name or an added query gives
// kNotTrusted. A malformed key, a signature by another key and a document that is no signed
// envelope each have their own text. The running version must itself be stable, and a trust record
// at sequence 3 bars this sequence-2 document.
TEST(AcceptRelease, TrustRecordSignatureAndRunningVersion) {
    const std::string document = test::signed_release(ReleaseFields{}, kOrigin);
    auto accept = [&](const UpdaterTrust& trust, std::string_view doc,
                      std::string_view running = "0.4.1") {
        return outcome(accept_release(trust, doc, running, std::nullopt, &test::fixed_now));
    };
    EXPECT_EQ(accept(test::make_trust("http://updates.example/launcher/latest.json"), document),
              kHttps);
    EXPECT_EQ(accept(test::make_trust("https://updates.example/launcher/other.json"), document),
              kNotTrusted);
    EXPECT_EQ(
        accept(test::make_trust("https://updates.example/launcher/latest.json?v=1"), document),
        kNotTrusted);
    UpdaterTrust bad_key = test::make_trust(kMetadata);
    bad_key.public_key = "AAAA";
    EXPECT_EQ(accept(bad_key, document), "Неверный ключ доверия");

    const auto stranger = testnet::KeyPair::from_label("someone else");
    EXPECT_EQ(accept(test::make_trust(kMetadata),
                     test::signed_release(ReleaseFields{}, kOrigin, stranger)),
              "Подпись сборки не подтверждена. Установка остановлена");
    EXPECT_EQ(accept(test::make_trust(kMetadata), "{}"), "Неверный формат данных сервера");
    EXPECT_EQ(accept(test::make_trust(kMetadata), document, "0.4.1-rc.1"), kNotStable);
    // The running build's own sequence bars a release it already supersedes.
    EXPECT_EQ(accept(test::make_trust(kMetadata, 3), document), kNotTrusted);

    // On acceptance the parsed release comes back, here carrying the fixture defaults.
    auto accepted = accept_release(test::make_trust(kMetadata), document, "0.4.1", std::nullopt,
                                   &test::fixed_now);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->version, "0.4.1");
    EXPECT_EQ(accepted->sha256, test::kDigest);
}

// The highest document must itself parse, carry a valid signature and have a stable version, but
// its expiry is ignored. Against it, a document is accepted when it is byte-identical or newer, as
// 0.4.3 at 5 over 0.4.2 at 3. A higher-versioned highest, another digest for the same version, a
// lower sequence, or an equal sequence with other bytes all give kRollback.
TEST(AcceptRelease, HighestDocumentBarsRollbackAndSubstitution) {
    const std::string digest(test::kDigest);
    std::string other_digest = digest;
    other_digest[63] = '0';
    // Builds a signed document at the given version and sequence, applying an optional further
    // change to the fields first.
    auto release = [](std::string version, std::uint64_t sequence,
                      std::function<void(ReleaseFields&)> more = {}) {
        ReleaseFields f;
        f.version = std::move(version);
        f.sequence = sequence;
        if (more) {
            more(f);
        }
        return test::signed_release(f, kOrigin);
    };
    struct Case {
        const char* what;
        std::string document;
        std::string highest;
        std::string_view error;
    } cases[] = {
        {"highest of a higher version", release("0.4.2", 3), release("0.4.3", 4), kRollback},
        {"same version, another digest", release("0.4.2", 3),
         release("0.4.2", 3, [&](ReleaseFields& f) { f.sha256 = other_digest; }), kRollback},
        {"same version and digest, lower sequence", release("0.4.2", 3), release("0.4.2", 4),
         kRollback},
        {"equal sequence, other bytes", release("0.4.2", 3),
         release("0.4.2", 3, [](ReleaseFields& f) { f.expires_at += 60; }), kRollback},
        {"byte-identical", release("0.4.2", 3), release("0.4.2", 3), ""},
        {"newer than the highest", release("0.4.3", 5), release("0.4.2", 3), ""},
        {"expired highest still counts", release("0.4.2", 3),
         release("0.4.3", 4, [](ReleaseFields& f) { f.expires_at = 1; }), kRollback},
        {"highest that is no signed document", release("0.4.2", 3), "not json",
         "Неверный формат данных сервера"},
        {"highest signed by another key", release("0.4.2", 3),
         test::signed_release(ReleaseFields{}, kOrigin, testnet::KeyPair::from_label("other")),
         "Подпись сборки не подтверждена. Установка остановлена"},
        {"highest with a malformed version", release("0.4.2", 3), release("0.4.3-rc.1", 4),
         kNotStable},
    };
    // Every document here is newer than the running 0.4.1 and the trust record's sequence, so only
    // the comparison with highest decides the outcome.
    const UpdaterTrust trust = test::make_trust(kMetadata);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(accept_release(trust, c.document, "0.4.1", std::string_view(c.highest),
                                         &test::fixed_now)),
                  c.error);
    }
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// SetUp makes the HTTP client trust the test server's certificate authority, so fetches run over
// real HTTPS to the local server. The trust record names the server's /launcher/latest.json.
class FetchLatestRelease : public ::testing::Test {
  protected:
    void SetUp() override { HttpClient::trust_test_authority_for_tests(server.ca().ca_pem()); }

    std::string document(std::string version, std::uint64_t sequence) {
        ReleaseFields f;
        f.version = std::move(version);
        f.sequence = sequence;
        // Expiry comes from the real clock because fetch_latest_release gets no fixed clock. An
        // hour ahead stays inside the 45-day window.
        f.expires_at = unix_now() + 3600;
        return test::signed_release(f, server.base_url());
    }
    void serve(std::string body, int status = 200) {
        server.route("GET", "/launcher/latest.json",
                     testnet::Reply{.status = status, .body = std::move(body)});
    }
    Result<FetchedRelease> fetch() { return fetch_latest_release(trust, folder.path(), "0.4.1"); }
    std::filesystem::path highest() const { return folder / ".launcher-updates/highest.json"; }

    testnet::Server server;
    testsupport::TempDir folder;
    UpdaterTrust trust = test::make_trust(server.url("/launcher/latest.json"));
};

// Each accepted document is stored verbatim in highest.json.
TEST_F(FetchLatestRelease, StoresEveryAcceptedDocumentAndRefusesGoingBack) {
    const std::string first = document("0.4.1", 2);
    serve(first);
    auto fetched = fetch();
    ASSERT_TRUE(fetched) << fetched.error().debug();
    EXPECT_EQ(fetched->document, first);
    EXPECT_EQ(fetched->release.version, "0.4.1");
    EXPECT_EQ(read_text(highest()), first);

    // The same document again: accepted, and written again with the same bytes.
    std::filesystem::last_write_time(highest(), std::filesystem::file_time_type{});
    ASSERT_TRUE(fetch());
    EXPECT_EQ(read_text(highest()), first);
    EXPECT_NE(std::filesystem::last_write_time(highest()), std::filesystem::file_time_type{});

    const std::string newer = document("0.5.0", 4);
    serve(newer);
    fetched = fetch();
    ASSERT_TRUE(fetched) << fetched.error().debug();
    EXPECT_EQ(fetched->release.version, "0.5.0");
    EXPECT_EQ(read_text(highest()), newer);

    // A rollback to an older document is refused and changes nothing.
    const std::string older = document("0.4.2", 3);
    serve(older);
    fetched = fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().display(), kRollback);
    EXPECT_EQ(read_text(highest()), newer);
    // All four fetches reached the server, the refused one included, so the rollback check happens
    // after the download.
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), "ZOLVANTIA/0.1.0");
}

// A highest.json that does not parse gives a Json error on every fetch and is left in place; only
// removing it lets fetching proceed.
TEST_F(FetchLatestRelease, UnreadableHighestDocumentBlocksUntilRemoved) {
    serve(document("0.4.1", 2));
    std::filesystem::create_directories(folder / ".launcher-updates");
    std::ofstream(highest()) << "garbage";
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto fetched = fetch();
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().kind(), CoreError::Kind::Json);
        EXPECT_EQ(read_text(highest()), "garbage");
    }
    std::filesystem::remove(highest());
    EXPECT_TRUE(fetch());
}

// A stored document beyond the signed-document limit is refused with that limit's
// text without being read into memory, and it stays.
TEST_F(FetchLatestRelease, AnOversizedHighestDocumentIsRefusedUnread) {
    serve(document("0.4.1", 2));
    std::filesystem::create_directories(folder / ".launcher-updates");
    std::ofstream(highest()) << "{";
    std::filesystem::resize_file(highest(), 1ull << 30);  // sparse
    auto fetched = fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().display(), "Слишком большой манифест");
    EXPECT_EQ(std::filesystem::file_size(highest()), 1ull << 30);

    // read_highest_release, given a Dir handle on the installation folder, accepts exactly
    // kMaxSignedDocument bytes and refuses one byte more.
    auto root = platform::Dir::open(folder.path());
    ASSERT_TRUE(root);
    std::filesystem::resize_file(highest(), kMaxSignedDocument + 1);
    EXPECT_EQ(read_highest_release(*root).error().display(), "Слишком большой манифест");
    std::filesystem::resize_file(highest(), kMaxSignedDocument);
    EXPECT_EQ(read_highest_release(*root).value()->size(), kMaxSignedDocument);
}

// A 404 is a Network error. An expiry equal to now is refused. A 2,097,153-byte body, one byte
// over 2 MiB, is refused as well. None of these creates highest.json.
TEST_F(FetchLatestRelease, FailuresWriteNothing) {
    serve("", 404);
    auto fetched = fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), CoreError::Kind::Network);

    ReleaseFields expired;
    expired.expires_at = unix_now();
    serve(test::signed_release(expired, server.base_url()));
    fetched = fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().display(), kNotTrusted);

    serve(std::string(2'097'153, ' '));
    fetched = fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().display(), "Слишком большой ответ сервера");
    EXPECT_FALSE(std::filesystem::exists(highest()));
}

// The launcher folder is reached through a directory symlink. The fetch is refused before anything
// is created in the real folder.
TEST_F(FetchLatestRelease, LauncherFolderBehindALinkIsRefused) {
    serve(document("0.4.1", 2));
    std::filesystem::create_directories(folder / "real");
    std::filesystem::create_directory_symlink(folder / "real", folder / "link");
    auto fetched = fetch_latest_release(trust, folder / "link", "0.4.1");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().display(), "Папка установки или её родитель не должны быть ссылкой");
    EXPECT_FALSE(std::filesystem::exists(folder / "real/.launcher-updates"));
}

}  // namespace
}  // namespace zolvantia::core
