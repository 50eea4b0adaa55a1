// Signing in and out with a password and registering, against the loopback stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "account_test_support.hpp"
#include "launcher-core/account/account_actions.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/http.hpp"
#include "testnet/account_service.hpp"
#include "testnet/dead_ends.hpp"
#include "testnet/test_ca.hpp"

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
using testing::account_config;

// Profile id of the fixture account: 32 hex digits without hyphens.
constexpr const char* kProfileId = "0123456789abcdef0123456789abcdef";

class AccountActionsTest : public ::testing::Test {
  protected:
    // Runs once per suite so HTTPS clients accept the shared test authority that the loopback
    // account service uses.
    static void SetUpTestSuite() {
        HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
    }
    // Each test starts with one account, steve, whose password is secret.
    void SetUp() override { service.add_account("steve", "secret", {kProfileId, "Steve"}); }

    std::string base() const { return config.auth_base_url.href(); }
    // Signs in through the fixture's slot and in-memory store with 30-second timeouts.
    Result<Profile> login(std::string_view user, std::string_view password) {
        return sign_in_with_password(config, slot, store, user, password, options);
    }

    testnet::AccountService service{"/id"};
    LauncherConfig config = account_config(service.base_url());
    AuthOptions options{.timeout = 30s, .connect_timeout = 30s};
    SessionSlot slot;
    testing::MemoryStore store;
};

TEST_F(AccountActionsTest, SignsInIntoTheSlotAndTheStore) {
    const auto profile = login("steve", "secret");
    ASSERT_TRUE(profile) << profile.error().debug();
    EXPECT_EQ(*profile, (Profile{kProfileId, "Steve"}));
    const std::optional<Session> held = *slot.lock();
    ASSERT_TRUE(held);
    // The session stored for this service's base URL equals the one held in the slot.
    EXPECT_EQ(load_stored_session(store, base()).value(), held);
    // A fresh version-4 token, lowercase and hyphenated.
    EXPECT_EQ(held->client_token.size(), 36u);
    // Index 14 is the first digit of the third hyphenated group, the UUID version digit, here
    // required to be 4.
    EXPECT_EQ(held->client_token[14], '4');
    const auto log = service.requests("auth/authenticate");
    ASSERT_EQ(log.size(), 1u);
    // The authenticate request body carries the same client token that is kept.
    EXPECT_NE(log[0].body.find(held->client_token), std::string::npos);
}

// User names up to 100 bytes and passwords up to 1024 bytes are sent. An empty value, or one a
// byte longer, is refused with kCredentialsNeededText before any request.
TEST_F(AccountActionsTest, NameAndPasswordLengthsAtTheirBounds) {
    service.add_account(std::string(100, 'n'), std::string(1024, 'p'), {kProfileId, "Long"});
    struct Case {
        std::string user;
        std::string password;
        bool sent;
    };
    const Case cases[] = {
        {"", "secret", false},
        {"steve", "", false},
        {std::string(101, 'n'), "x", false},
        {"steve", std::string(1025, 'p'), false},
        {std::string(100, 'n'), std::string(1024, 'p'), true},
    };
    for (const auto& c : cases) {
        // The log is cleared per case so each count covers only that attempt.
        service.server().clear_log();
        const auto result = login(c.user, c.password);
        EXPECT_EQ(service.requests().size(), c.sent ? 1u : 0u) << c.user.size();
        if (!c.sent) {
            EXPECT_EQ(result.error(), CoreError::invalid(std::string(kCredentialsNeededText)));
        } else {
            EXPECT_TRUE(result) << result.error().debug();
        }
    }
}

// Once a session is held, even empty arguments get kAlreadySignedInText, so the signed-in check
// comes before the argument checks, and nothing is sent.
TEST_F(AccountActionsTest, SignedInRefusesBeforeLookingAtTheArguments) {
    ASSERT_TRUE(login("steve", "secret"));
    service.server().clear_log();
    EXPECT_EQ(login("", "").error(), CoreError::invalid(std::string(kAlreadySignedInText)));
    EXPECT_EQ(service.requests().size(), 0u);
}

// A wrong password and a scripted 429 each map to their own message, and neither leaves a session
// in the slot or the store.
TEST_F(AccountActionsTest, WrongPasswordAndServiceStatuses) {
    EXPECT_EQ(error_message(login("steve", "wrong").error()),
              "Вход не подтверждён. Проверь данные аккаунта");
    service.script("auth/authenticate", {testnet::Reply{.status = 429}});
    EXPECT_EQ(error_message(login("steve", "secret").error()),
              "Слишком много попыток входа. Попробуй позже");
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_EQ(store.size(), 0u);
}

// The reply's client token differs from the one sent, so the session is refused and revoked with
// exactly the token pair the reply held.
TEST_F(AccountActionsTest, ASessionOfAnotherAttemptIsRevokedNotKept) {
    service.script("auth/authenticate",
                   {testnet::Reply{.body = testnet::AccountService::session_json(
                                       "access-foreign", "someone-else", {kProfileId, "Steve"})}});
    EXPECT_EQ(login("steve", "secret").error(),
              CoreError::invalid(std::string(kForeignAttemptText)));
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_EQ(store.size(), 0u);
    const auto revoked = service.requests("auth/invalidate");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].body, R"({"accessToken":"access-foreign","clientToken":"someone-else"})");
}

// A locked store on write gives kStoreWriteText, leaves the slot empty and revokes the new
// session, so none stays live on the service.
TEST_F(AccountActionsTest, AStoreFailureRevokesTheNewSession) {
    testing::FailingStore refusing;
    refusing.write_fails = platform::CredentialErrorKind::locked;
    const auto result = sign_in_with_password(config, slot, refusing, "steve", "secret", options);
    EXPECT_EQ(result.error(), CoreError::invalid(std::string(kStoreWriteText)));
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_EQ(service.requests("auth/invalidate").size(), 1u);
    EXPECT_EQ(service.live_sessions(), 0u);
}

// Sign-out revokes the token on the service and clears both slot and store; a second sign-out
// succeeds without a request.
TEST_F(AccountActionsTest, SignOutRevokesAndForgets) {
    ASSERT_TRUE(login("steve", "secret"));
    const std::string token = (*slot.lock())->access_token;
    EXPECT_TRUE(sign_out(config, slot, store, options));
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(service.is_live(token));

    // Signed out already: nothing to revoke, no request.
    service.server().clear_log();
    EXPECT_TRUE(sign_out(config, slot, store, options));
    EXPECT_EQ(service.requests().size(), 0u);
}

// Uses the real secret store and is skipped where none is available. The service URL points at a
// port that refuses connections, and the pid in its path keeps entries of parallel runs apart.
TEST_F(AccountActionsTest, SignOutWithTheServiceDownStillForgetsTheSession) {
    ZV_REQUIRE_SECRET_SERVICE();
    platform::SecretServiceStore real;
    testnet::RefusingPort refusing;
    const LauncherConfig down = account_config(refusing.url("/id-" + std::to_string(::getpid())));
    testing::EntryCleanup cleanup(down.auth_base_url.href());
    ASSERT_TRUE(store_session(real, down.auth_base_url.href(), testing::sample_session()));
    *slot.lock() = testing::sample_session();

    // Revocation cannot be confirmed, so an error is returned, yet the slot and the stored entry
    // are both cleared.
    EXPECT_EQ(sign_out(down, slot, real, options).error(),
              CoreError::invalid(std::string(kRevocationUnconfirmedText)));
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_EQ(load_stored_session(real, down.auth_base_url.href()).value(), std::nullopt);
}

// A failing removal gives kStoreDeleteText, but the slot is still emptied and no request reaches
// the service.
TEST_F(AccountActionsTest, SignOutKeepsTheSlotEmptyWhenTheStoreFails) {
    *slot.lock() = testing::sample_session();
    testing::FailingStore refusing;
    refusing.remove_fails = platform::CredentialErrorKind::failed;
    EXPECT_EQ(sign_out(config, slot, refusing, options).error(),
              CoreError::invalid(std::string(kStoreDeleteText)));
    EXPECT_FALSE(slot.lock()->has_value());
    EXPECT_EQ(service.requests().size(), 0u);
}

// Names must be 3 to 16 ASCII letters, digits or underscores and must not start with dc_ in any
// case. Passwords must be 12 to 256 characters with a byte limit as well, and must match the
// confirmation exactly, case included.
TEST(RegistrationRules, AtTheirBounds) {
    const std::string twelve = "абвгдеёжзийк";  // 12 Cyrillic letters, 24 bytes
    // Twelve letters pass the minimum while eleven do not, so the minimum counts characters rather
    // than bytes.
    const std::string eleven = "абвгдеёжзий";
    struct Case {
        std::string user;
        std::string password;
        std::string confirmation;
        bool valid;
    };
    const Case cases[] = {
        {"abc", "123456789012", "123456789012", true},
        {"Abcdefghijklmn_6", twelve, twelve, true},
        {"ab", "123456789012", "123456789012", false},
        {"abcdefghijklmnopq", "123456789012", "123456789012", false},
        {"ab cd", "123456789012", "123456789012", false},
        {"ab-cd", "123456789012", "123456789012", false},
        {"игрок", "123456789012", "123456789012", false},
        {"dc_player", "123456789012", "123456789012", false},
        {"DC_Player", "123456789012", "123456789012", false},
        {"Dc_x", "123456789012", "123456789012", false},
        {"dcplayer", "123456789012", "123456789012", true},
        {"xdc_", "123456789012", "123456789012", true},
        {"steve", eleven, eleven, false},
        {"steve", "12345678901", "12345678901", false},
        {"steve", twelve, twelve, true},
        {"steve", std::string(256, 'p'), std::string(256, 'p'), true},
        {"steve", std::string(257, 'p'), std::string(257, 'p'), false},
        // 129 two-byte letters: few enough characters, too many bytes.
        {"steve",
         [] {
             std::string s;
             for (int i = 0; i < 129; ++i)
                 s += "ж";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 129; ++i)
                 s += "ж";
             return s;
         }(),
         false},
        {"steve", "Password1234", "password1234", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registration_arguments_valid(c.user, c.password, c.confirmation), c.valid)
            << c.user << " / " << c.password.size();
    }
}

// Registration sends name and password in the body and opens no session, and the new account can
// then sign in. Registering the same name in lower case is refused with the name-may-be-taken
// message.
TEST_F(AccountActionsTest, RegistersWithoutSigningIn) {
    const auto profile = register_new_account(config, "NewPlayer", "long-password-1", options);
    ASSERT_TRUE(profile) << profile.error().debug();
    EXPECT_EQ(profile->name, "NewPlayer");
    EXPECT_TRUE(is_profile_uuid(profile->id));
    const auto log = service.requests("launcher/register");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, R"({"password":"long-password-1","username":"NewPlayer"})");
    EXPECT_EQ(service.live_sessions(), 0u);
    // The new account signs in with its password.
    EXPECT_TRUE(login("NewPlayer", "long-password-1"));

    EXPECT_EQ(error_message(
                  register_new_account(config, "newplayer", "long-password-1", options).error()),
              "Запрос отклонён. Проверь данные; имя может быть занято");
}

// The profile in the register reply is validated. A two-letter name is refused even with a
// well-formed id, and a non-UUID id is refused, while braced and URN forms of a hyphenated UUID
// are accepted.
TEST_F(AccountActionsTest, TheReturnedProfileIsChecked) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"id":"0123456789abcdef0123456789abcdef","name":"ab"})", false},
        {R"({"id":"not-a-uuid","name":"Player"})", false},
        {R"({"id":"{01234567-89ab-cdef-0123-456789abcdef}","name":"Player"})", true},
        {R"({"id":"URN:UUID:01234567-89ab-cdef-0123-456789abcdef","name":"Player"})", true},
    };
    for (const auto& [body, ok] : cases) {
        // Each case scripts one reply for the next register call.
        service.script("launcher/register", {testnet::Reply{.body = body}});
        const auto result = register_new_account(config, "Player", "long-password-1", options);
        EXPECT_EQ(result.has_value(), ok) << body;
        if (!ok) {
            EXPECT_EQ(result.error(), CoreError::invalid(std::string(kBadRegisteredProfileText)));
        }
    }
}

}  // namespace
}  // namespace zolvantia::core
