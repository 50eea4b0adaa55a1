/*
 * Exercises catalog validation, strict reading of the catalog document, the lenient state record,
 * the command's view, and the full verified load against a loopback HTTPS host. The fixture serves
 * a signed envelope at /catalog.json and calls load_catalog_verified with a fixed clock. It then
 * inspects the state file under the data folder's .zolvantia directory, which holds the last
 * accepted sequence and the SHA-256 of the served bytes. Every refusing case also checks that the
 * state file kept its exact bytes, because only an accepted load rewrites it. Cases start from one
 * valid catalog and change a single thing.
 */
#include "launcher-core/catalog.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/document.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "platform/dir.hpp"
#include "testnet/dead_ends.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"
#include "testsupport/planted.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testnet::KeyPair;

// The refusal texts are compared verbatim with display() and with the load's error strings, so any
// change to the library's wording has to be repeated here.
const std::string kOutdated = "Манифест устарел или не поддерживается. Проверь время на компьютере";
const std::string kBadId = "Неверный идентификатор сервера";
const std::string kBadCatalog = "Некорректный каталог серверов";
const std::string kRolledBack = "Каталог серверов устарел или был изменён";
const std::string kUntrusted = "Источник файла отсутствует в списке доверенных серверов";
const std::string kNotHttps = "Для сервера требуется защищённое HTTPS-соединение";

// Unix seconds reported by fixed() in most tests; catalogs from catalog() expire 3600 seconds
// later, which is why the view test expects 1800003600.
constexpr std::int64_t kNow = 1'800'000'000;

// A text that does not parse records a failure naming it, and a default Url is returned so the
// surrounding case can still be built.
url::Url parse_url(std::string_view text) {
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : url::Url{};
}

// Builds an entry that passes validation under base_config: a lower-case id, 64 lower-case hex
// digits, and a manifest on the trusted https origin. Cases copy it and alter one field.
Server entry(std::string id) {
    return Server{.id = id,
                  .name = "Зольвантия",
                  .description = "Выживание с модами",
                  .tag = "new",
                  .address = "play.zolvantia.example:25565",
                  .manifest_url = parse_url("https://cdn.zolvantia.example/manifests/" + id),
                  .manifest_sha256 = std::string(64, 'c'),
                  .release_id = "r1",
                  .playable = true,
                  .minecraft = "1.21.1",
                  .loader_version = "21.1.77"};
}

// Schema 1, expiring one hour after kNow, holding one "main" server by default; the sequence has
// no default because the rollback tests vary it.
Catalog catalog(std::uint64_t sequence, std::vector<Server> servers = {entry("main")}) {
    return Catalog{.schema = 1,
                   .sequence = sequence,
                   .expires_at = static_cast<std::uint64_t>(kNow) + 3600,
                   .servers = std::move(servers)};
}

// The public key comes from the "catalog" label, the same one signed_body signs with, so envelopes
// verify. Only the cdn origin is trusted, which the "manifest elsewhere" cases depend on.
LauncherConfig base_config() {
    return LauncherConfig{.catalog_url = parse_url("https://cdn.zolvantia.example/catalog.json"),
                          .auth_base_url = parse_url("https://id.zolvantia.example/"),
                          .public_key = KeyPair::from_label("catalog").public_key_base64(),
                          .download_origins = {parse_url("https://cdn.zolvantia.example")}};
}

// Turns a result into "ok" or its display text, so the table can hold success and refusals in one
// string column.
std::string outcome(const Result<void>& result) {
    return result ? "ok" : result.error().display();
}

// The returned clock reports the same second on every call, which makes the expiry comparisons
// independent of real time.
UnixClock fixed(std::int64_t now) {
    return [now] { return now; };
}

// Where two rules could both fire, the expected text shows which one is checked first: schema
// before expiry, the server count before any entry, release ids before duplicates. Expiry is
// strict: expires_at equal to now is refused and now + 1 is accepted. With now = -5, expires_at 0
// is refused while 1 is accepted, as if now were 0.
TEST(CatalogValidation, RulesInOrder) {
    // Copies the default catalog and applies the change to its single server, so each case differs
    // from "valid" in one field only.
    auto with = [](auto change) {
        auto c = catalog(1);
        change(c.servers[0]);
        return c;
    };
    // 100 entries is the largest accepted count. The 101st entry has an invalid id, yet the
    // expected text is the count refusal, so the count is checked before any entry is examined.
    std::vector<Server> hundred;
    for (int i = 0; i < 100; ++i) {
        hundred.push_back(entry("s" + std::to_string(i)));
    }
    auto hundred_and_one = hundred;
    hundred_and_one.push_back(entry("BAD"));

    struct Case {
        const char* name;
        Catalog catalog;
        std::string expected;
        // Only the before-1970 cases override this, passing -5.
        std::int64_t now = kNow;
    };
    const std::vector<Case> cases = {
        {"valid", catalog(1), "ok"},
        {"no servers", catalog(1, {}), "ok"},
        {"schema 2",
         [] {
             auto c = catalog(1);
             c.schema = 2;
             return c;
         }(),
         kOutdated},
        {"schema 2, expired",
         [] {
             auto c = catalog(1);
             c.schema = 2;
             c.expires_at = 0;
             return c;
         }(),
         kOutdated},
        {"expires now",
         [] {
             auto c = catalog(1);
             c.expires_at = kNow;
             return c;
         }(),
         kOutdated},
        {"expires next second",
         [] {
             auto c = catalog(1);
             c.expires_at = kNow + 1;
             return c;
         }(),
         "ok"},
        {"before 1970, expires 0",
         [] {
             auto c = catalog(1);
             c.expires_at = 0;
             return c;
         }(),
         kOutdated, -5},
        {"before 1970, expires 1",
         [] {
             auto c = catalog(1);
             c.expires_at = 1;
             return c;
         }(),
         "ok", -5},
        {"100 servers", catalog(1, hundred), "ok"},
        {"101 servers, the last bad", catalog(1, hundred_and_one), "Слишком много серверов"},
        {"64-byte id", with([](Server& s) { s.id = std::string(64, 'a'); }), "ok"},
        {"65-byte id", with([](Server& s) { s.id = std::string(65, 'a'); }), kBadId},
        {"empty id", with([](Server& s) { s.id = ""; }), kBadId},
        {"upper-case id", with([](Server& s) { s.id = "Main"; }), kBadId},
        {"id with _", with([](Server& s) { s.id = "a_b"; }), kBadId},
        {"id with .", with([](Server& s) { s.id = "a.b"; }), kBadId},
        {"65-byte release", with([](Server& s) { s.release_id = std::string(65, '1'); }), kBadId},
        {"release with _", with([](Server& s) { s.release_id = "r_1"; }), kBadId},
        {"duplicate id", catalog(1, {entry("a"), entry("b"), entry("a")}), kBadCatalog},
        {"bad release before a duplicate",
         catalog(1, {entry("a"),
                     [] {
                         // A bad release id on the second entry, ahead of the repeated "a", yields
                         // kBadId rather than kBadCatalog.
                         auto s = entry("b");
                         s.release_id = "R";
                         return s;
                     }(),
                     entry("a")}),
         kBadId},
        {"upper-case digest", with([](Server& s) { s.manifest_sha256 = std::string(64, 'C'); }),
         kBadCatalog},
        {"63 digits", with([](Server& s) { s.manifest_sha256 = std::string(63, 'c'); }),
         kBadCatalog},
        {"65 digits", with([](Server& s) { s.manifest_sha256 = std::string(65, 'c'); }),
         kBadCatalog},
        {"name of 50 Cyrillic letters", with([](Server& s) {
             // Each ж takes two bytes in UTF-8, so 50 letters are 100 bytes and 51 are 102; these
             // two cases pin the limit between them.
             s.name.clear();
             for (int i = 0; i < 50; ++i)
                 s.name += "ж";
         }),
         "ok"},
        {"name of 51 Cyrillic letters", with([](Server& s) {
             s.name.clear();
             for (int i = 0; i < 51; ++i)
                 s.name += "ж";
         }),
         kBadCatalog},
        {"empty name, tag and versions", with([](Server& s) {
             // Empty name, tag and versions are accepted here together with playable set to false.
             s.name = s.tag = s.minecraft = s.loader_version = "";
             s.playable = false;
         }),
         "ok"},
        {"description of 1500 bytes",
         with([](Server& s) { s.description = std::string(1500, 'd'); }), "ok"},
        {"description of 1501 bytes",
         with([](Server& s) { s.description = std::string(1501, 'd'); }), kBadCatalog},
        {"IPv6 address with port", with([](Server& s) { s.address = "[2001:db8::1]:25565"; }),
         "ok"},
        {"255-byte address", with([](Server& s) { s.address = std::string(255, 'h'); }), "ok"},
        {"256-byte address", with([](Server& s) { s.address = std::string(256, 'h'); }),
         kBadCatalog},
        {"empty address", with([](Server& s) { s.address = ""; }), kBadCatalog},
        {"address with a space", with([](Server& s) { s.address = "play zolvantia"; }),
         kBadCatalog},
        {"address with _", with([](Server& s) { s.address = "play_zolvantia"; }), kBadCatalog},
        {"plain http manifest",
         with([](Server& s) { s.manifest_url = parse_url("http://cdn.zolvantia.example/m"); }),
         kNotHttps},
        {"manifest elsewhere",
         with([](Server& s) { s.manifest_url = parse_url("https://cdn.other.example/m"); }),
         kUntrusted},
    };
    // Each case gets a fresh base_config and a clock fixed at its own now; the case name is
    // streamed into any failure message.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(validate_catalog(c.catalog, base_config(), fixed(c.now))), c.expected)
            << c.name;
    }
}

// The text is first round-tripped through write_document and read_catalog. Every mutated text must
// then be refused with the same format message.
TEST(CatalogRecord, ReadsOnlyTheStrictForm) {
    const std::string good = json::write_document(catalog(3));
    auto read = read_catalog(good);
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(*read, catalog(3));

    // Replaces the first occurrence of `from` in the compact output of write_document, so each
    // `from` must match that output byte for byte.
    auto changed = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // The mutations cover an unknown server key (a server has 11), a missing key, wrong types,
    // null, a relative URL, a negative or exponent sequence, an unknown fifth top-level key, and
    // trailing text.
    const Case cases[] = {
        {"twelfth server key", changed(R"("playable":true)", R"("playable":true,"port":1)")},
        {"no tag", changed(R"("tag":"new",)", "")},
        {"playable as a string", changed(R"("playable":true)", R"("playable":"true")")},
        {"null name", changed(R"("name":"Зольвантия")", R"("name":null)")},
        {"relative manifest URL",
         changed(R"("https://cdn.zolvantia.example/manifests/main")", R"("/manifests/main")")},
        {"negative sequence", changed(R"("sequence":3)", R"("sequence":-3)")},
        {"sequence with an exponent", changed(R"("sequence":3)", R"("sequence":3e0)")},
        {"fifth catalog key", changed(R"("schema":1,)", R"("schema":1,"note":"",)")},
        {"text after the value", good + " ]"},
    };
    for (const auto& c : cases) {
        const auto result = read_catalog(c.text);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().display(), "Неверный формат данных сервера") << c.name;
    }
}

// The writer emits sequence, then digest, with no spaces and the full u64 range. The reader skips
// surrounding white space and unknown keys, even nested ones, takes keys in any order and accepts
// an empty digest.
TEST(CatalogState, CompactFormAndLenientKeys) {
    EXPECT_EQ(write_catalog_state({.sequence = 18'446'744'073'709'551'615u, .digest = "ab"}),
              R"({"sequence":18446744073709551615,"digest":"ab"})");

    auto read = read_catalog_state(R"( {"note":[1,{"x":2}],"digest":"","sequence":4} )");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (CatalogState{.sequence = 4, .digest = ""}));

    struct Case {
        const char* name;
        std::string text;
    };
    const Case bad[] = {
        {"no digest", R"({"sequence":4})"},
        {"repeated sequence", R"({"sequence":4,"sequence":5,"digest":""})"},
        {"not JSON", "sequence=4"},
        {"an array", R"([4,""])"},
        {"text after", R"({"sequence":4,"digest":""} x)"},
    };
    for (const auto& c : bad) {
        const auto result = read_catalog_state(c.text);
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().find(" at line 1 column "), std::string::npos)
            << c.name << ": " << result.error();
    }
}

TEST(CatalogView, WritesTheReplyOfTheCommand) {
    auto c = catalog(9, {entry("main")});
    // The manifest URL is written from its parsed form, so the view shows a lower-case scheme and
    // host and a root path.
    c.servers[0].manifest_url = parse_url("HTTPS://CDN.Zolvantia.EXAMPLE");
    const std::string expected =
        R"({"schema":1,"sequence":9,"expiresAt":1800003600,"servers":[{"id":"main",)"
        R"("name":"Зольвантия","description":"Выживание с модами","tag":"new",)"
        R"("address":"play.zolvantia.example:25565","manifestUrl":"https://cdn.zolvantia.example/",)"
        R"("manifestSha256":")" +
        std::string(64, 'c') +
        R"(","releaseId":"r1","playable":true,"minecraft":"1.21.1","loaderVersion":"21.1.77"}],)"
        R"("offline":false})";
    EXPECT_EQ(write_catalog_view(catalog_view(c)), expected);
}

// The catalog served by a loopback content host, loaded into a data folder.
class CatalogLoad : public ::testing::Test {
  protected:
    // Makes HTTPS requests to the loopback host verify against the test server's own certificate
    // authority.
    void SetUp() override { HttpClient::trust_test_authority_for_tests(server_.ca().ca_pem()); }

    LauncherConfig config() const {
        // Only the catalog address changes; the key and the trusted origins stay those of
        // base_config.
        auto c = base_config();
        c.catalog_url = parse_url(server_.url("/catalog.json"));
        return c;
    }

    CatalogLoadOptions options() const {
        // Generous: a loaded machine can take seconds for a loopback TLS exchange.
        return CatalogLoadOptions{.fetch = FetchLimits{.timeout = 60s, .retry_pause = 10ms},
                                  .clock = fixed(kNow)};
    }

    // Serves `body` as the catalog and loads it.
    std::expected<Catalog, std::string> load(const std::string& body) {
        // Replaces any earlier route, so successive load() calls in one test each serve their own
        // body.
        server_.route("GET", "/catalog.json", testnet::Reply{.body = body});
        return load_catalog_verified(config(), data_dir(), options());
    }

    static std::string signed_body(const Catalog& c) {
        // The envelope is signed with the same labelled key whose public half base_config embeds.
        return testnet::make_envelope(json::write_document(c), KeyPair::from_label("catalog"));
    }

    fs::path data_dir() const { return temp_ / "data"; }
    fs::path state_path() const { return data_dir() / ".zolvantia" / "catalog-state.json"; }

    std::string state() const {
        std::ifstream in(state_path(), std::ios::binary);
        // A missing file reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void put_state(const std::string& text) const {
        // Creates .zolvantia first, since a test may plant a record before any load has made it.
        fs::create_directories(state_path().parent_path());
        std::ofstream(state_path(), std::ios::binary) << text;
    }
    static std::string state_of(std::uint64_t sequence, const std::string& body) {
        // The digest covers the whole served body, envelope included, not only the catalog
        // payload.
        return write_catalog_state({.sequence = sequence, .digest = sha256_hex(body)});
    }

    testnet::Server server_;
    testsupport::TempDir temp_;
};

TEST_F(CatalogLoad, AFreshDataFolderAcceptsAndRecordsTheCatalog) {
    const auto body = signed_body(catalog(5, {entry("main"), entry("creative")}));
    auto loaded = load(body);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, catalog(5, {entry("main"), entry("creative")}));
    // The first load leaves a record of sequence 5 with the digest of the exact bytes served,
    // after one request.
    EXPECT_EQ(state(), state_of(5, body));
    EXPECT_EQ(server_.request_count(), 1u);

    // The same document again: accepted, the state written anew with the same bytes.
    struct stat before {};
    ASSERT_EQ(::stat(state_path().c_str(), &before), 0);
    ASSERT_TRUE(load(body));
    EXPECT_EQ(state(), state_of(5, body));
    struct stat after {};
    ASSERT_EQ(::stat(state_path().c_str(), &after), 0);
    // A different inode shows the path now names a new file, not the old one rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);

    // The command's reply, as the command builds it.
    const CatalogView view = catalog_view(*loaded);
    EXPECT_FALSE(view.offline);
    EXPECT_EQ(view.servers.size(), 2u);
    EXPECT_NE(write_catalog_view(view).find(R"("offline":false})"), std::string::npos);
}

// Rules shown by the table: a lower stored sequence passes, a higher one refuses, and at an equal
// sequence only an identical digest or an empty stored digest passes. A stored digest of another
// length refuses. Accepting always rewrites the record as sequence 5 with the new body's digest,
// dropping extra keys; refusing leaves the stored text untouched.
TEST_F(CatalogLoad, AntiRollback) {
    const auto body = signed_body(catalog(5));
    // Same payload, the envelope's white space changed: other bytes, other digest.
    const auto spaced = " " + body + "\n";
    const auto altered = signed_body(catalog(5, {entry("other")}));

    struct Case {
        const char* name;
        std::string stored;  // the state before the load
        std::string body;
        std::string expected;  // "ok" or the refusal
    };
    const Case cases[] = {
        {"same bytes", state_of(5, body), body, "ok"},
        {"same sequence, other content", state_of(5, body), altered, kRolledBack},
        {"same sequence, white space only", state_of(5, body), spaced, kRolledBack},
        {"same sequence, digest of the spaced form", state_of(5, spaced), spaced, "ok"},
        {"empty stored digest", R"({"sequence":5,"digest":""})", altered, "ok"},
        {"lower sequence", state_of(6, body), body, kRolledBack},
        {"higher sequence, any digest", state_of(4, altered), body, "ok"},
        {"stored digest of another length", R"({"sequence":5,"digest":"abc"})", body, kRolledBack},
        {"extra keys are skipped", R"({"sequence":4,"digest":"x","by":"v2"})", body, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes its own record first, because the previous case may have rewritten it.
        put_state(c.stored);
        auto loaded = load(c.body);
        if (c.expected == "ok") {
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(state(), state_of(5, c.body));
        } else {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), c.expected);
            EXPECT_EQ(state(), c.stored);
        }
    }
}

TEST_F(CatalogLoad, RefusedCatalogsLeaveTheStateAlone) {
    // The stored digest is that of a body never served, so any catalog reaching the rollback check
    // at sequence 6 would pass it.
    const auto stored = state_of(5, "earlier");
    auto expired = catalog(6);
    expired.expires_at = kNow;
    auto bad_server = catalog(6);
    bad_server.servers[0].manifest_url = parse_url("https://cdn.other.example/m");
    const auto other_key = testnet::make_envelope(json::write_document(catalog(6)),
                                                  KeyPair::from_label("someone else"));

    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"expired", signed_body(expired), kOutdated},
        {"bad server", signed_body(bad_server), kUntrusted},
        {"signed by another key", other_key,
         "Подпись сборки не подтверждена. Установка остановлена"},
        {"not an envelope", "<html>", "Неверный формат данных сервера"},
        {"payload not a catalog",
         testnet::make_envelope(R"({"schema":1})", KeyPair::from_label("catalog")),
         "Неверный формат данных сервера"},
        // The size cap is not a network failure: no retry hint.
        {"over 2 MiB", std::string(2'097'153, ' '), "Слишком большой ответ сервера"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_state(stored);
        auto loaded = load(c.body);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.expected);
        EXPECT_EQ(state(), stored);
    }
}

TEST_F(CatalogLoad, ConfigurationAndNetworkFailures) {
    // A record at sequence 1 is planted so that every failure below can be shown to leave it as it
    // was.
    put_state(state_of(1, "earlier"));
    server_.route("GET", "/catalog.json", testnet::Reply{.body = signed_body(catalog(2))});

    auto development = config();
    development.development = true;
    // The development flag is refused before anything is fetched, so the host counts no request.
    auto loaded = load_catalog_verified(development, data_dir(), options());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Этот файл настроек предназначен только для разработки");
    EXPECT_EQ(server_.request_count(), 0u);

    const std::string unreachable =
        "Не удалось получить каталог сборок. Файловый сервис недоступен. "
        "Проверь интернет и нажми «Повторить запуск».";
    testnet::RefusingPort refusing;
    auto down = config();
    down.catalog_url = parse_url(refusing.url("/catalog.json"));
    // A refused connection and the 404 below both give the same unreachable message.
    loaded = load_catalog_verified(down, data_dir(), options());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), unreachable);

    server_.route("GET", "/catalog.json", testnet::Reply{.status = 404});
    loaded = load_catalog_verified(config(), data_dir(), options());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), unreachable);

    EXPECT_EQ(state(), state_of(1, "earlier"));
}

// A state file that cannot be read refuses the load and stays as it was, so the same failure
// repeats until it is repaired.
TEST_F(CatalogLoad, ABrokenStateFileStopsEveryLoadUntilMended) {
    const auto body = signed_body(catalog(2));
    struct Case {
        const char* name;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"no digest", R"({"sequence":1})", "missing field `digest` at line 1 column 14"},
        {"not JSON", "sequence=1", " at line 1 column "},
        {"digest a number", "{\n  \"sequence\": 1,\n  \"digest\": 7\n}", " at line 3 column "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_state(c.stored);
        auto loaded = load(body);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find(c.expected), std::string::npos) << loaded.error();
        EXPECT_EQ(state(), c.stored);
    }
}

// A state file far beyond any record is refused without being read into memory,
// like one that cannot be read, and it stays as it was.
TEST_F(CatalogLoad, AnOversizedStateFileIsRefusedUnread) {
    const auto body = signed_body(catalog(2));
    put_state(state_of(1, "earlier"));
    // Only the file's size grows; the record stays at its start and the rest reads as zeros.
    fs::resize_file(state_path(), 1ull << 30);  // sparse: a gigabyte of zeros
    auto loaded = load(body);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "File too large (os error 27)");
    EXPECT_EQ(fs::file_size(state_path()), 1ull << 30);

    // Exactly at the limit it is read, and refused for what it holds.
    fs::resize_file(state_path(), kMaxRecordBytes);
    loaded = load(body);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("trailing characters"), std::string::npos) << loaded.error();
}

// The folders made for the first state file are flushed in their parents, so the
// anti-rollback record cannot vanish with them after a power loss.
TEST_F(CatalogLoad, TheFoldersOfTheFirstStateFileAreDurable) {
    const auto body = signed_body(catalog(2));
    // Created before the load so that it captures the flushes the load makes.
    platform::FolderFlushLog log;
    ASSERT_TRUE(load(body));
    // Folders are identified by device and inode, the pair the log records for each flush.
    const auto flushed = [&](const fs::path& folder) {
        struct stat st {};
        EXPECT_EQ(::stat(folder.c_str(), &st), 0);
        const auto entries = log.entries();
        return std::find(entries.begin(), entries.end(),
                         platform::FolderFlushLog::Entry{st.st_dev, st.st_ino}) != entries.end();
    };
    EXPECT_TRUE(flushed(temp_.path()));  // holds the new data folder
    EXPECT_TRUE(flushed(data_dir()));    // holds the new .zolvantia
    EXPECT_TRUE(flushed(data_dir() / ".zolvantia"));
}

TEST_F(CatalogLoad, FileSystemFailures) {
    const auto body = signed_body(catalog(2));

    // A state path that cannot be read as a file: the system's own text.
    fs::create_directories(state_path());
    auto loaded = load(body);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
    fs::remove(state_path());

    // A link in the data folder is never followed.
    fs::remove_all(data_dir() / ".zolvantia");
    fs::create_directories(temp_ / "elsewhere");
    fs::create_directory_symlink(temp_ / "elsewhere", data_dir() / ".zolvantia");
    loaded = load(body);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Ссылка в управляемой папке: установка остановлена");
    // The link's target stays empty, so nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));

    // A data folder that is itself a link.
    fs::create_directory_symlink(temp_ / "elsewhere", temp_ / "linked-data");
    server_.route("GET", "/catalog.json", testnet::Reply{.body = body});
    loaded = load_catalog_verified(config(), temp_ / "linked-data", options());
    ASSERT_FALSE(loaded);
    // A data folder that is itself a link is refused with a different message from a link inside
    // it.
    EXPECT_EQ(loaded.error(), "Папка установки или её родитель не должны быть ссылкой");
    EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));
}

// A ".zolvantia" of another kind in the data folder, put there while the launcher
// runs, holds no record: it is set aside whole into the data folder's quarantine,
// never opened, and the load records its catalog in a new one.
TEST_F(CatalogLoad, AnOwnFolderOfAnotherKindIsSetAsideAndMadeAgain) {
    using testsupport::Planted;
    const auto body = signed_body(catalog(3));
    // The loop deletes and recreates the data folder for each kind, so every pass starts from a
    // bare folder.
    for (Planted kind : {Planted::file_on_the_way, Planted::pipe, Planted::socket}) {
        SCOPED_TRACE(testsupport::planted_name(kind));
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        const fs::path planted = testsupport::plant(
            kind == Planted::file_on_the_way ? state_path() : data_dir() / ".zolvantia", kind);
        ASSERT_EQ(planted, data_dir() / ".zolvantia");
        struct stat before {};
        // lstat, not stat, so the planted node is examined as it is, without following it.
        ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
        auto [loaded, in_time] =
            testsupport::run_freeing_pipes(data_dir(), [&] { return load(body); });
        EXPECT_TRUE(in_time) << "the load waited on a pipe";
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(state(), state_of(3, body));
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(data_dir() / ".zolvantia" / "quarantine")) {
            kept.push_back(entry.path());
        }
        ASSERT_EQ(kept.size(), 1u);
        struct stat after {};
        ASSERT_EQ(::lstat(kept[0].c_str(), &after), 0);
        // Exactly one quarantine entry has the planted node's inode, so it was moved there rather
        // than copied or replaced.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST_F(CatalogLoad, TheSystemClockIsTheDefault) {
    // Real time: a catalog valid for an hour from now loads with the default clock.
    auto c = catalog(1);
    c.expires_at = static_cast<std::uint64_t>(platform::unix_now()) + 3600;
    server_.route("GET", "/catalog.json", testnet::Reply{.body = signed_body(c)});
    // Default options carry no fixed clock, so expiry is judged against platform::unix_now().
    auto loaded = load_catalog_verified(config(), data_dir(), CatalogLoadOptions{});
    ASSERT_TRUE(loaded) << loaded.error();

    c.expires_at = 1'000'000'000;  // 2001
    // The sequence is raised so that the rollback check passes and only expiry can refuse this
    // catalog.
    c.sequence = 2;
    server_.route("GET", "/catalog.json", testnet::Reply{.body = signed_body(c)});
    loaded = load_catalog_verified(config(), data_dir(), CatalogLoadOptions{});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), kOutdated);
}

}  // namespace
}  // namespace zolvantia::core
