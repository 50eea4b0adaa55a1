// The launcher paths of the account service: addresses, statuses, the reply cap and
// the capabilities record, against the loopback stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "account_test_support.hpp"
#include "launcher-core/account/account_request.hpp"
#include "launcher-core/http.hpp"
#include "testnet/account_service.hpp"
#include "testnet/dead_ends.hpp"
#include "testnet/test_ca.hpp"

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
using testing::account_config;

// The message expected whenever a reply body cannot be read as a capabilities record; several
// cases below share it.
constexpr const char* kDataText = "Неверный формат данных сервера";

TEST(AccountEndpointUrl, PutsThePathDirectlyBelowTheBase) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://auth.example/id", "https://auth.example/id/launcher/capabilities"},
        {"https://auth.example/id/", "https://auth.example/id/launcher/capabilities"},
        {"https://auth.example/id///", "https://auth.example/id/launcher/capabilities"},
        {"https://auth.example/", "https://auth.example/launcher/capabilities"},
        {"https://auth.example", "https://auth.example/launcher/capabilities"},
        {"https://auth.example:8443/id?q=1", "https://auth.example:8443/id/launcher/capabilities"},
    };
    // Each base is streamed into the failure message, so a failing case names itself.
    for (const auto& [base, expected] : cases) {
        auto address = account_endpoint_url(account_config(base), kCapabilitiesPath);
        ASSERT_TRUE(address) << base;
        EXPECT_EQ(address->href(), expected) << base;
    }
}

// Each of three faults alone makes account_endpoint_url return its own invalid error instead of an
// address: a development configuration, a plain-http base, or a public key that does not parse.
TEST(AccountEndpointUrl, ChecksTheConfigurationFirst) {
    LauncherConfig development = account_config("https://auth.example/id");
    development.development = true;
    EXPECT_EQ(account_endpoint_url(development, kCapabilitiesPath).error(),
              CoreError::invalid("Этот файл настроек предназначен только для разработки"));
    EXPECT_EQ(
        account_endpoint_url(account_config("http://auth.example/id"), kCapabilitiesPath).error(),
        CoreError::invalid("Для сервера требуется защищённое HTTPS-соединение"));
    // Only the key is spoiled; the rest of account_config passes the check, so the key alone
    // decides this case.
    LauncherConfig bad_key = account_config("https://auth.example/id");
    bad_key.public_key = "AAAA";
    EXPECT_EQ(account_endpoint_url(bad_key, kCapabilitiesPath).error(),
              CoreError::invalid("Неверный ключ доверия"));
}

// 400 and 409 share one wording. 401, 403, 404, 500 and 502 have no wording of their own and all
// get the same generic one.
TEST(AccountStatusError, WordsEachStatus) {
    const std::pair<long, const char*> cases[] = {
        {400, "Запрос отклонён. Проверь данные; имя может быть занято"},
        {409, "Запрос отклонён. Проверь данные; имя может быть занято"},
        {410, "Время входа истекло. Начни заново"},
        {426, "Обнови лаунчер для защищённой передачи ZOLV ID"},
        {429, "Слишком много попыток. Попробуй позже"},
        {503, "Сервис аккаунтов временно недоступен"},
        {401, "Сервис аккаунтов не подтвердил действие"},
        {403, "Сервис аккаунтов не подтвердил действие"},
        {404, "Сервис аккаунтов не подтвердил действие"},
        {500, "Сервис аккаунтов не подтвердил действие"},
        {502, "Сервис аккаунтов не подтвердил действие"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(account_status_error(status), CoreError::invalid(text)) << status;
    }
}

// The object form takes exactly the three keys, in any order, with whitespace around them. The
// array form takes three elements in field order. Version 2 is read here without complaint, so the
// version is judged later, by fetch_capabilities.
TEST(Capabilities, ReadStrictly) {
    const Capabilities both{1, true, true};
    EXPECT_EQ(
        read_capabilities(R"({"version":1,"passwordRegistration":true,"discordEnabled":true})"),
        both);
    EXPECT_EQ(
        read_capabilities(R"( {"discordEnabled":false,"version":1,"passwordRegistration":true} )"),
        (Capabilities{1, true, false}));
    EXPECT_EQ(read_capabilities("[2,false,true]"), (Capabilities{2, false, true}));
    // Each text must fail with a Json-kind error: an extra, missing or repeated key; a version
    // that is negative, fractional or 4294967296 (past 32 bits); a string flag; an array of the
    // wrong length; empty input; or data after the record.
    for (const char* text : {
             R"({"version":1,"passwordRegistration":true,"discordEnabled":true,"x":1})",
             R"({"version":1,"passwordRegistration":true})",
             R"({"version":1,"version":1,"passwordRegistration":true,"discordEnabled":true})",
             R"({"version":-1,"passwordRegistration":true,"discordEnabled":true})",
             R"({"version":1.5,"passwordRegistration":true,"discordEnabled":true})",
             R"({"version":4294967296,"passwordRegistration":true,"discordEnabled":true})",
             R"({"version":1,"passwordRegistration":"yes","discordEnabled":true})",
             "[1,true]",
             "[1,true,true,true]",
             "",
             R"({"version":1,"passwordRegistration":true,"discordEnabled":true} {})",
         }) {
        const auto read = read_capabilities(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind(), CoreError::Kind::Json) << text;
    }
    // Writing always produces the compact object form, with keys in the order version,
    // passwordRegistration, discordEnabled.
    EXPECT_EQ(write_capabilities({1, false, true}),
              R"({"version":1,"passwordRegistration":false,"discordEnabled":true})");
}

// Each test gets its own account service under "/id". The configuration's base ends in a slash, so
// every request also exercises the trailing-slash join.
class AccountRequestTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // This runs once per suite, before any fixture connects; without it, HTTPS to the test
        // service would fail at the transport.
        HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
    }
    testnet::AccountService service{"/id"};
    LauncherConfig config = account_config(service.base_url() + "/");
    AuthOptions options{.timeout = 30s, .connect_timeout = 30s};
};

// set_capabilities(false, true) maps to Capabilities{1, false, true}, because the fields run
// version, passwordRegistration, discordEnabled.
TEST_F(AccountRequestTest, FetchesTheCapabilities) {
    service.set_capabilities(false, true);
    EXPECT_EQ(fetch_capabilities(config, options), (Capabilities{1, false, true}));
    // The log holds a single bodiless GET to the base path plus the endpoint path, so a fetch
    // makes one request.
    const auto log = service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/id/launcher/capabilities");
    EXPECT_TRUE(log[0].body.empty());
}

// Any version other than 1 (here 2 and 0) maps to kOldLauncherText. A malformed record, a 204 or
// an empty body maps to kDataText. A failure status takes its status wording.
TEST_F(AccountRequestTest, CapabilitiesOfAnotherVersionOrFormAreRefused) {
    const std::pair<testnet::Reply, std::string> cases[] = {
        {{.body = R"({"version":2,"passwordRegistration":true,"discordEnabled":true})"},
         std::string(kOldLauncherText)},
        {{.body = R"({"version":0,"passwordRegistration":true,"discordEnabled":true})"},
         std::string(kOldLauncherText)},
        {{.body = R"({"version":1,"passwordRegistration":true})"}, kDataText},
        {{.status = 204}, kDataText},
        {{.body = ""}, kDataText},
        // The body of a failure status is never read, however large.
        {{.status = 429, .body = std::string(200'000, 'x')},
         "Слишком много попыток. Попробуй позже"},
        {{.status = 503}, "Сервис аккаунтов временно недоступен"},
    };
    for (const auto& [reply, text] : cases) {
        // The scripted replies answer the next requests to that path in turn, so each iteration
        // sees only its own case.
        service.script("launcher/capabilities", {reply});
        const auto result = fetch_capabilities(config, options);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(error_message(result.error()), text);
    }
}

// The cap is inclusive: a body of exactly kMaxAccountReply bytes is read, and one byte more fails
// with kOversizedAccountReplyText.
TEST_F(AccountRequestTest, ReplyIsCappedAt64KiB) {
    // Padding inside the JSON text keeps the record valid at the exact cap.
    const std::string record = R"({"version":1,"passwordRegistration":true,"discordEnabled":true})";
    // Trailing spaces are JSON whitespace, so the record still parses and only the size decides
    // the outcome.
    const std::string exact = record + std::string(kMaxAccountReply - record.size(), ' ');
    service.script("launcher/capabilities",
                   {testnet::Reply{.body = exact}, testnet::Reply{.body = exact + " "}});
    // The two fetches consume the two scripted replies in order: exact, then exact plus one.
    EXPECT_TRUE(fetch_capabilities(config, options).has_value());
    EXPECT_EQ(fetch_capabilities(config, options).error(),
              CoreError::invalid(std::string(kOversizedAccountReplyText)));
}

// account_request posts the given text verbatim with a JSON content type. The service refuses it,
// but the request log still shows what was sent.
TEST_F(AccountRequestTest, PostsCompactBodiesAsJson) {
    const auto reply = account_request(
        config, kRegisterPath, std::string_view(R"({"password":"p","username":"u"})"), options);
    ASSERT_FALSE(reply);  // the stand-in refuses the short password
    const auto log = service.requests("launcher/register");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].body, R"({"password":"p","username":"u"})");
}

// A development configuration is rejected before anything is sent: the service logs no request at
// all.
TEST_F(AccountRequestTest, NothingIsSentForADevelopmentConfiguration) {
    config.development = true;
    EXPECT_EQ(error_message(fetch_capabilities(config, options).error()),
              "Этот файл настроек предназначен только для разработки");
    EXPECT_EQ(service.requests().size(), 0u);
}

// A connection refused at the transport maps to the network wording, which differs from every
// status wording.
TEST(AccountRequestNetwork, TransportFailuresAreNetwork) {
    testnet::RefusingPort refusing;
    const auto result = fetch_capabilities(account_config(refusing.url("/id")), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(error_message(result.error()), "Сервер не ответил или соединение прервано");
}

}  // namespace
}  // namespace zolvantia::core
