// The sign-in client against the loopback account service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "account_test_support.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/http.hpp"
#include "platform/secret_service_store.hpp"
#include "testnet/account_service.hpp"
#include "testnet/dead_ends.hpp"
#include "testnet/test_ca.hpp"
#include "testsupport/patience.hpp"
#include "url/url.hpp"

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
using testing::sample_session;

// The 32-hex-digit profile id given to "steve" in the fixture and expected back in every session
// the service hands out.
constexpr const char* kProfileId = "0123456789abcdef0123456789abcdef";
// Refused statuses are worded differently depending on the path: the refresh path gets
// kRefreshExpired and the authenticate path gets kNotConfirmed.
constexpr const char* kRefreshExpired = "Вход в ZOLV ID истёк. Открой аккаунт и войди снова";
constexpr const char* kNotConfirmed = "Вход не подтверждён. Проверь данные аккаунта";
// Returned for a base that is not plain https, both by auth_endpoint_url and by the request
// functions before they send anything.
constexpr const char* kHttpsText = "Для сервера требуется защищённое HTTPS-соединение";

// Builds a config that sets only auth_base_url; the dereference assumes `base` parses.
LauncherConfig config_for(std::string_view base) {
    LauncherConfig config;
    config.auth_base_url = *url::Url::parse(base);
    return config;
}

TEST(AuthEndpointUrl, PutsThePathDirectlyBelowTheBase) {
    struct Case {
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        {"https://auth.example", "https://auth.example/auth/refresh"},
        {"https://auth.example/", "https://auth.example/auth/refresh"},
        {"https://auth.example/id", "https://auth.example/id/auth/refresh"},
        {"https://auth.example/id/", "https://auth.example/id/auth/refresh"},
        {"https://auth.example/id///", "https://auth.example/id/auth/refresh"},
        {"https://auth.example/a/b//", "https://auth.example/a/b/auth/refresh"},
        {"https://auth.example:8443/id?x=1#top", "https://auth.example:8443/id/auth/refresh"},
        {"HTTPS://Auth.Example:443/id", "https://auth.example/id/auth/refresh"},
    };
    for (const auto& c : cases) {
        const auto address = auth_endpoint_url(*url::Url::parse(c.base), "auth/refresh");
        // ASSERT stops this case before `address->href()` can be read from an error result;
        // `debug()` shows why the base was refused.
        ASSERT_TRUE(address.has_value()) << c.base << ": " << address.error().debug();
        EXPECT_EQ(address->href(), c.expected) << c.base;
    }
}

// An http scheme and any userinfo, with or without a password, all give kHttpsText, while a base
// with no host at all, such as mailto, gives its own address text.
TEST(AuthEndpointUrl, RefusesWhatIsNotPlainHttps) {
    struct Case {
        const char* base;
        const char* text;
    };
    const Case cases[] = {
        {"http://auth.example/id", kHttpsText},
        {"https://user@auth.example/id", kHttpsText},
        {"https://user:pw@auth.example/", kHttpsText},
        {"mailto:auth@example", "Неверный адрес авторизации"},
    };
    for (const auto& c : cases) {
        const auto address = auth_endpoint_url(*url::Url::parse(c.base), "auth/refresh");
        ASSERT_FALSE(address.has_value()) << c.base;
        EXPECT_EQ(address.error(), CoreError::invalid(c.text)) << c.base;
    }
}

// 429 reads the same on both paths, and 500 through 599 read as the service being down. Every
// other status, including a redirect, 404 and 600 just past the server range, falls back to the
// path-specific refusal text.
TEST(AuthStatusText, WordsEachStatusPerPath) {
    struct Case {
        long status;
        const char* on_authenticate;
        const char* on_refresh;
    };
    const char* busy = "Слишком много попыток входа. Попробуй позже";
    const char* down = "Сервис ZOLV ID временно недоступен. Повтори попытку через минуту";
    const Case cases[] = {
        {401, kNotConfirmed, kRefreshExpired},
        {403, kNotConfirmed, kRefreshExpired},
        {400, kNotConfirmed, kRefreshExpired},
        {404, kNotConfirmed, kRefreshExpired},
        {302, kNotConfirmed, kRefreshExpired},
        {429, busy, busy},
        {500, down, down},
        {503, down, down},
        {599, down, down},
        {600, kNotConfirmed, kRefreshExpired},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auth_status_text(c.status, kAuthenticatePath), c.on_authenticate) << c.status;
        EXPECT_EQ(auth_status_text(c.status, kRefreshPath), c.on_refresh) << c.status;
    }
}

// The bodies are compact JSON with keys in byte order: "agent" sorts before "clientToken", which
// sorts before "password" and "username". The quote in the password comes out as \".
// sample_session() supplies the access-1, client-1 and Steve values seen in the expected refresh
// and invalidate bodies.
TEST(RequestBodies, CompactWithKeysInByteOrder) {
    EXPECT_EQ(sign_in_body("ct", "steve", "p\"w"),
              R"({"agent":{"name":"Minecraft","version":1},"clientToken":"ct",)"
              R"("password":"p\"w","username":"steve"})");
    const Session session = sample_session();
    EXPECT_EQ(refresh_body(session),
              R"({"accessToken":"access-1","clientToken":"client-1",)"
              R"("selectedProfile":{"id":"0123456789abcdef0123456789abcdef","name":"Steve"}})");
    EXPECT_EQ(invalidate_body(session), R"({"accessToken":"access-1","clientToken":"client-1"})");
}

// Each test gets a loopback account service mounted under "/id", one account on it, and a config
// pointing there.
class SignInTest : public ::testing::Test {
  protected:
    // Runs once per suite so that the HTTPS client accepts the test authority's certificate on the
    // loopback service.
    static void SetUpTestSuite() {
        HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
    }
    // The account "steve" with password "secret" maps to profile kProfileId named "Steve"; sign_in
    // uses the same credentials.
    void SetUp() override { service.add_account("steve", "secret", {kProfileId, "Steve"}); }

    // The client token can be chosen so that tests can tell which session a later reply belongs
    // to.
    Result<Session> sign_in(std::string_view client_token = "client-1") {
        return authenticate(config, kAuthenticatePath,
                            sign_in_body(client_token, "steve", "secret"), options);
    }

    testnet::AccountService service{"/id"};
    // The base written with extra trailing slashes lands on the same paths.
    LauncherConfig config = config_for(service.base_url() + "///");
    // Generous: a loaded machine can take seconds for a loopback TLS exchange. The
    // tests of a time limit set their own.
    AuthOptions options{.timeout = 60s, .connect_timeout = 60s};
};

// One call sends exactly one POST to the base path plus "auth/authenticate". The body matches
// sign_in_body byte for byte, and the returned access token is live at the service.
TEST_F(SignInTest, SignsInWithOnePostPerCall) {
    const auto session = sign_in();
    ASSERT_TRUE(session.has_value()) << session.error().debug();
    EXPECT_EQ(session->client_token, "client-1");
    EXPECT_EQ(session->selected_profile, (Profile{kProfileId, "Steve"}));
    EXPECT_TRUE(service.is_live(session->access_token));

    const auto log = service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/id/auth/authenticate");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("User-Agent"), "ZOLVANTIA/0.1.0");
    EXPECT_EQ(log[0].body, sign_in_body("client-1", "steve", "secret"));
}

// A refresh hands back a new access token and ends the old one at the service; the request body is
// exactly refresh_body of the first session.
TEST_F(SignInTest, RefreshReplacesTheSession) {
    const Session first = sign_in().value();
    const auto second = authenticate(config, kRefreshPath, refresh_body(first), options);
    ASSERT_TRUE(second.has_value()) << second.error().debug();
    EXPECT_NE(second->access_token, first.access_token);
    EXPECT_FALSE(service.is_live(first.access_token));
    EXPECT_EQ(service.requests("auth/refresh").at(0).body, refresh_body(first));
}

// Each script call queues one reply for that path, so the next authenticate call gets it whatever
// body it sends. Using refresh_body for both paths shows that the text follows the path and the
// status, not the body.
TEST_F(SignInTest, FailureStatusesGiveTheirTextsPerPath) {
    struct Case {
        int status;
        std::string_view path;
        const char* text;
    };
    const Case cases[] = {
        {401, kAuthenticatePath, kNotConfirmed},
        {401, kRefreshPath, kRefreshExpired},
        {429, kAuthenticatePath, "Слишком много попыток входа. Попробуй позже"},
        {429, kRefreshPath, "Слишком много попыток входа. Попробуй позже"},
        {503, kAuthenticatePath,
         "Сервис ZOLV ID временно недоступен. Повтори попытку через минуту"},
        {503, kRefreshPath, "Сервис ZOLV ID временно недоступен. Повтори попытку через минуту"},
    };
    const std::string body = refresh_body(sample_session());
    for (const auto& c : cases) {
        service.script(std::string(c.path),
                       {testnet::Reply{.status = c.status, .body = "{\"error\":\"x\"}"}});
        const auto result = authenticate(config, c.path, body, options);
        ASSERT_FALSE(result.has_value()) << c.status << " " << c.path;
        EXPECT_EQ(result.error(), CoreError::invalid(c.text)) << c.status << " " << c.path;
    }
    // The stand-in's own refusal of wrong credentials.
    const auto wrong = authenticate(config, kAuthenticatePath,
                                    sign_in_body("client-1", "steve", "wrong"), options);
    // No reply is scripted here, so the service itself refuses the wrong password, and its status
    // maps to the same text as a scripted 401 on the authenticate path.
    EXPECT_EQ(wrong.error(), CoreError::invalid(kNotConfirmed));
}

// Two replies are queued and consumed in order. A session padded with spaces to exactly 65,536
// bytes is accepted; the same reply plus one space is refused as a bad reply.
TEST_F(SignInTest, ReplyBodyIsCappedAt64KiB) {
    const std::string session =
        testnet::AccountService::session_json("access-1", "client-1", {kProfileId, "Steve"});
    // The padding is kMaxAuthReply minus the JSON length; the following assertion pins
    // kMaxAuthReply at 65,536.
    const std::string exact = session + std::string(kMaxAuthReply - session.size(), ' ');
    ASSERT_EQ(exact.size(), 65'536u);
    service.script("auth/authenticate",
                   {testnet::Reply{.body = exact}, testnet::Reply{.body = exact + " "}});

    const auto fits = sign_in();
    ASSERT_TRUE(fits.has_value()) << fits.error().debug();
    EXPECT_EQ(fits->access_token, "access-1");

    const auto over = sign_in();
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), CoreError::invalid("Неверный ответ авторизации"));
}

// The five queued replies are consumed by the five sign_in calls below, in order. They are a
// profile name the client refuses, a session without selectedProfile, two JSON values, an empty
// 204, and an access token containing CR LF.
TEST_F(SignInTest, RepliesThatAreNotAValidSessionAreRefused) {
    service.script("auth/authenticate",
                   {
                       testnet::Reply{.body = testnet::AccountService::session_json(
                                          "a", "c", {kProfileId, "abcdefghijklmnop1"})},
                       testnet::Reply{.body = R"({"accessToken":"a","clientToken":"c"})"},
                       testnet::Reply{.body = "{} {}"},
                       testnet::Reply{.status = 204},
                       testnet::Reply{.body = testnet::AccountService::session_json(
                                          "tok\r\nX-Injected: yes", "c", {kProfileId, "Steve"})},
                   });
    // Only the profile check has its own text; the missing field, the trailing second value and
    // the empty body all fail as Json errors.
    EXPECT_EQ(sign_in().error(), CoreError::invalid(std::string(kBadProfileText)));
    EXPECT_EQ(sign_in().error().kind(), CoreError::Kind::Json);
    EXPECT_EQ(sign_in().error().kind(), CoreError::Kind::Json);
    EXPECT_EQ(sign_in().error().kind(), CoreError::Kind::Json);
    // A token that would break its header line is a malformed reply.
    const auto injected = sign_in();
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(error_message(injected.error()), "Неверный формат данных сервера");
}

// Three transport failures, each of which must come out as Kind::Network: a refused connection, a
// connection closed after 10 bytes of a 100-byte body, and a body that stalls forever.
TEST_F(SignInTest, TransportFailuresAreNetwork) {
    testnet::RefusingPort refusing;
    const auto refused = authenticate(config_for(refusing.url("/id")), kAuthenticatePath,
                                      sign_in_body("c", "steve", "secret"), options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Network);

    service.script("auth/authenticate", {testnet::Reply{.body = std::string(100, ' '),
                                                        .fault = testnet::Fault::close_after(10)}});
    const auto cut = sign_in();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), CoreError::Kind::Network);

    // The time limit covers the body too. Last, so that a scripted stall left unused
    // (a loaded machine may not finish the handshake inside the limit) reaches no
    // other case; the limit leaves room for the handshake all the same.
    service.script("auth/authenticate",
                   {testnet::Reply{.body = testnet::AccountService::session_json(
                                       "a", "c", {kProfileId, "Steve"}),
                                   .fault = testnet::Fault::stall_mid_body(10, testnet::forever)}});
    // The 5-second limit replaces the fixture's 60 seconds; since the stall never ends, only the
    // time limit can finish this call.
    options.timeout = 5s;
    const auto stalled = sign_in();
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().kind(), CoreError::Kind::Network);
}

// The two bases are a plain http server and an https address with userinfo aimed at the real
// service's port. Both authenticate and invalidate_session must refuse them, and the two request
// counts show that nothing was sent to either server.
TEST_F(SignInTest, NoRequestLeavesForAnAddressThatIsNotPlainHttps) {
    testnet::Server plain(testnet::Scheme::http);
    for (const auto& base :
         {plain.url("/id"), "https://user@127.0.0.1:" + std::to_string(service.server().port())}) {
        const LauncherConfig bad = config_for(base);
        EXPECT_EQ(
            authenticate(bad, kAuthenticatePath, sign_in_body("c", "steve", "secret"), options)
                .error(),
            CoreError::invalid(kHttpsText));
        EXPECT_EQ(invalidate_session(bad, sample_session(), options).error(),
                  CoreError::invalid(kHttpsText));
    }
    EXPECT_EQ(plain.request_count(), 0u);
    EXPECT_EQ(service.requests().size(), 0u);
}

// The first invalidation really revokes the session. Then a 200 with a 200,000-byte body still
// succeeds, far above the 64 KiB reply cap, because only the status is read. A 401 gets its own
// text, and a refused port is a Network error.
TEST_F(SignInTest, InvalidateRevokesAndReadsOnlyTheStatus) {
    const Session session = sign_in().value();
    ASSERT_TRUE(invalidate_session(config, session, options).has_value());
    EXPECT_FALSE(service.is_live(session.access_token));
    EXPECT_EQ(service.requests("auth/invalidate").at(0).body, invalidate_body(session));

    service.script("auth/invalidate",
                   {testnet::Reply{.status = 200, .body = std::string(200'000, 'x')},
                    testnet::Reply{.status = 401}});
    EXPECT_TRUE(invalidate_session(config, session, options).has_value());
    EXPECT_EQ(invalidate_session(config, session, options).error(),
              CoreError::invalid("Сервер не подтвердил отзыв сессии"));

    testnet::RefusingPort refusing;
    EXPECT_EQ(invalidate_session(config_for(refusing.url("/")), session, options).error().kind(),
              CoreError::Kind::Network);
}

// ensure_session against the stand-in and the real Secret Service.
class EnsureSessionTest : public SignInTest {
  protected:
    // The skip check runs before the base SetUp, so without a Secret Service nothing is added or
    // signed in. The session is signed in with "client-7", stored under the base key and put in
    // the slot, and the log is cleared so that tests count only their own requests.
    void SetUp() override {
        ZV_REQUIRE_SECRET_SERVICE();
        SignInTest::SetUp();
        auto session = sign_in("client-7");
        ASSERT_TRUE(session.has_value()) << session.error().debug();
        signed_in = *session;
        ASSERT_TRUE(store_session(store, base(), signed_in).has_value());
        *slot.lock() = signed_in;
        service.server().clear_log();
    }
    // The stored entry is removed only when a Secret Service exists, and the result is ignored so
    // that a missing entry does not fail the test.
    void TearDown() override {
        if (testing::have_secret_service()) {
            (void)delete_stored_session(store, base());
        }
    }
    // The key for storing, loading and deleting the session is the href of the configured base.
    std::string base() const { return config.auth_base_url.href(); }
    std::optional<Session> in_slot() { return *slot.lock(); }
    // Reads through a new store object so that the result is what the Secret Service holds, not
    // something kept in `store`; `.value()` assumes the load succeeds.
    std::optional<Session> in_store() {
        platform::SecretServiceStore fresh;
        return load_stored_session(fresh, base()).value();
    }

    platform::SecretServiceStore store;
    SessionSlot slot;
    Session signed_in;
};

// A rename at the service shows up in the refreshed profile. The client token stays "client-7",
// and both the slot and the stored copy take the new session.
TEST_F(EnsureSessionTest, RefreshesIntoTheSlotAndTheStore) {
    service.rename("steve", "Steve_2");
    const auto fresh = ensure_session(config, slot, store, options);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().debug();
    EXPECT_NE(fresh->access_token, signed_in.access_token);
    EXPECT_EQ(fresh->client_token, "client-7");
    EXPECT_EQ(fresh->selected_profile.name, "Steve_2");
    EXPECT_EQ(in_slot(), *fresh);
    EXPECT_EQ(in_store(), *fresh);
    EXPECT_EQ(service.requests("auth/refresh").size(), 1u);

    // Every call refreshes, however fresh the session is.
    ASSERT_TRUE(ensure_session(config, slot, store, options).has_value());
    EXPECT_EQ(service.requests("auth/refresh").size(), 2u);
}

// Every case fails, so the slot and the store keep signed_in, and each case refreshes that same
// session. A foreign profile id or another client token gives kAccountChangedText. A 401, a 503, a
// JSON array and a bad profile name each give their own text.
TEST_F(EnsureSessionTest, ForeignOrRefusedRefreshChangesNothing) {
    struct Case {
        testnet::Reply reply;
        std::string text;
    };
    const Case cases[] = {
        {testnet::Reply{.body = testnet::AccountService::session_json(
                            "access-x", "client-7", {"fedcba9876543210fedcba9876543210", "Steve"})},
         std::string(kAccountChangedText)},
        {testnet::Reply{.body = testnet::AccountService::session_json("access-x", "client-8",
                                                                      {kProfileId, "Steve"})},
         std::string(kAccountChangedText)},
        {testnet::Reply{.status = 401}, kRefreshExpired},
        {testnet::Reply{.status = 503},
         "Сервис ZOLV ID временно недоступен. Повтори попытку через минуту"},
        {testnet::Reply{.body = "[]"}, "Неверный формат данных сервера"},
        {testnet::Reply{.body = testnet::AccountService::session_json("access-x", "client-7",
                                                                      {kProfileId, "x"})},
         std::string(kBadProfileText)},
    };
    for (const auto& c : cases) {
        service.script("auth/refresh", {c.reply});
        const auto result = ensure_session(config, slot, store, options);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), CoreError::invalid(c.text));
        EXPECT_EQ(in_slot(), signed_in) << c.text;
        EXPECT_EQ(in_store(), signed_in) << c.text;
    }
}

// The session is revoked first, so the service refuses the refresh; the local copies stay as they
// were.
TEST_F(EnsureSessionTest, ASessionRevokedAtTheServiceMustSignInAgain) {
    ASSERT_TRUE(invalidate_session(config, signed_in, options).has_value());
    const auto result = ensure_session(config, slot, store, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CoreError::invalid(kRefreshExpired));
    EXPECT_EQ(in_slot(), signed_in);
    EXPECT_EQ(in_store(), signed_in);
}

// The reply is held back 400 ms before its headers. The main thread waits until the service has
// received the request and only then locks the slot. The test expects that read to see
// "access-new", which means ensure_session holds the slot lock until the refreshed session is in
// place.
TEST_F(EnsureSessionTest, OtherUsersOfTheSlotWaitForTheRefresh) {
    // The refresh is held up at the service; whoever looks at the slot meanwhile gets
    // it only after the refreshed session is in place.
    service.script("auth/refresh",
                   {testnet::Reply{.body = testnet::AccountService::session_json(
                                       "access-new", "client-7", {kProfileId, "Steve"}),
                                   .fault = testnet::Fault::stall_before_headers(400ms)}});
    std::thread refresh([&] { EXPECT_TRUE(ensure_session(config, slot, store, options)); });
    ASSERT_TRUE(service.server().wait_for_requests(1, testsupport::patience));
    const std::optional<Session> seen = *slot.lock();
    refresh.join();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->access_token, "access-new");
}

// When the service cannot be reached, the failure is worded as a prompt to retry the launch, and
// the slot keeps the signed-in session.
TEST_F(EnsureSessionTest, NetworkDownKeepsThePlayerSignedIn) {
    testnet::RefusingPort refusing;
    const LauncherConfig down = config_for(refusing.url("/id"));

    const auto result = ensure_session(down, slot, store, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CoreError::invalid("Не удалось проверить вход в ZOLV ID. Проверь "
                                                 "интернет и нажми «Повторить запуск»."));
    EXPECT_EQ(in_slot(), signed_in);
}

// An empty slot is answered with the sign-in prompt without any request being sent, and the slot
// stays empty.
TEST_F(EnsureSessionTest, SignedOutOrUnstorableChangesNothing) {
    SessionSlot empty;
    EXPECT_EQ(ensure_session(config, empty, store, options).error(),
              CoreError::invalid("Войди в аккаунт ZOLVANTIA"));
    EXPECT_FALSE(empty.lock()->has_value());
    EXPECT_EQ(service.requests().size(), 0u);
}

// The write fails as "locked", so ensure_session returns kStoreWriteText and clears the slot. The
// Secret Service still holds the old session, whose token the refresh has already ended. The new
// session is revoked by one invalidate call, which leaves no live session at the service.
TEST_F(EnsureSessionTest, AnUnstorableRefreshSignsOutAndRevokesTheNewSession) {
    // The refresh ends the old session at the service; the launcher neither goes on
    // with that dead session nor keeps a new one it could not store.
    testing::FailingStore refusing;
    refusing.write_fails = platform::CredentialErrorKind::locked;
    const auto result = ensure_session(config, slot, refusing, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CoreError::invalid(std::string(kStoreWriteText)));
    EXPECT_FALSE(in_slot().has_value());
    EXPECT_EQ(in_store(), signed_in);
    EXPECT_FALSE(service.is_live(signed_in.access_token));
    EXPECT_EQ(service.requests("auth/invalidate").size(), 1u);
    EXPECT_EQ(service.live_sessions(), 0u);
}

// A reply for another client token is refused with kAccountChangedText. Its own access token,
// access-x, is sent back in one invalidate request, and the slot is untouched.
TEST_F(EnsureSessionTest, ARefreshOfAnotherAccountIsRevoked) {
    service.script("auth/refresh",
                   {testnet::Reply{.body = testnet::AccountService::session_json(
                                       "access-x", "client-other", {kProfileId, "Steve"})}});
    const auto result = ensure_session(config, slot, store, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CoreError::invalid(std::string(kAccountChangedText)));
    const auto revoked = service.requests("auth/invalidate");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_NE(revoked[0].body.find(R"("accessToken":"access-x")"), std::string::npos);
    EXPECT_EQ(in_slot(), signed_in);
}

}  // namespace
}  // namespace zolvantia::core
