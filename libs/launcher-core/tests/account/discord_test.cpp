// The Discord sign-in: the offered page check, the service's records, and whole
// flows against the stand-in, whose browser side the test plays.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "account_test_support.hpp"
#include "launcher-core/account/account_actions.hpp"
#include "launcher-core/account/account_request.hpp"
#include "launcher-core/account/discord.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/http.hpp"
#include "testnet/account_service.hpp"
#include "testnet/dead_ends.hpp"
#include "testnet/loopback_peer.hpp"
#include "testnet/test_ca.hpp"

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
using testing::account_config;

// The flow id and key are 43 characters long. The cases below show that one character fewer or
// more is refused.
const std::string kId(43, 'i');
const std::string kKey(43, 'k');

// Only the start page on the configured host and default port, under the base path, is accepted.
// Its query must hold exactly flow and key, in either order; a percent-encoded key and empty
// pieces are tolerated. Plain http, a fragment or user info fail with the HTTPS wording. Another
// host, port or path, an extra parameter, a wrong flow or a short key fail as unconfirmed.
TEST(CheckLoginUrl, AcceptsOnlyTheServicesStartPageForThisFlow) {
    const LauncherConfig config = account_config("https://id.example/base");
    const std::string page = "https://id.example/base/launcher/discord/start";
    const std::string https_text = "Для сервера требуется защищённое HTTPS-соединение";
    const std::string unconfirmed(kUnconfirmedLoginAddressText);
    const std::pair<std::string, std::string> cases[] = {
        {page + "?flow=" + kId + "&key=" + kKey, ""},
        {page + "?key=" + kKey + "&flow=" + kId, ""},
        {"https://id.example:443/base/launcher/discord/start?flow=" + kId + "&key=" + kKey, ""},
        {page + "?flow=" + kId + "&key=%6B" + kKey.substr(1), ""},
        {page + "?flow=" + kId + "&&key=" + kKey + "&", ""},
        {"http://id.example/base/launcher/discord/start?flow=" + kId + "&key=" + kKey, https_text},
        {page + "?flow=" + kId + "&key=" + kKey + "#x", https_text},
        {"https://user@id.example/base/launcher/discord/start?flow=" + kId + "&key=" + kKey,
         https_text},
        {"https://other.example/base/launcher/discord/start?flow=" + kId + "&key=" + kKey,
         unconfirmed},
        {"https://id.example:8443/base/launcher/discord/start?flow=" + kId + "&key=" + kKey,
         unconfirmed},
        {"https://id.example/base/launcher/discord/begin?flow=" + kId + "&key=" + kKey,
         unconfirmed},
        {page + "?flow=" + kId + "&key=" + kKey + "&x=1", unconfirmed},
        {page + "?flow=" + kId + "x&key=" + kKey, unconfirmed},
        {page + "?flow=" + kId + "&key=" + kKey.substr(1), unconfirmed},
        {page + "?flow=" + kId, unconfirmed},
        {page, unconfirmed},
        {"not an address", std::string(kBadLoginAddressText)},
    };
    // The expected flow id is passed separately and must equal the flow parameter; that is why
    // "flow=...x" is refused.
    for (const auto& [offered, text] : cases) {
        const auto checked = check_login_url(config, offered, kId);
        if (text.empty()) {
            // debug() is evaluated only when the expectation fails, that is, only when checked
            // holds an error.
            EXPECT_TRUE(checked) << offered << ": " << checked.error().debug();
        } else {
            ASSERT_FALSE(checked) << offered;
            EXPECT_EQ(checked.error(), CoreError::invalid(text)) << offered;
        }
    }
}

// A started flow is the id, the authorization URL and expiresIn, as an object or a three-element
// array. An extra key, a fractional or negative expiresIn, or a missing field is a Json error.
TEST(DiscordRecords, StartedFlowAndExchangeAreReadStrictly) {
    const std::string url = "https://x/";
    EXPECT_TRUE(read_started_flow(R"({"id":"a","authorizationUrl":"u","expiresIn":60})"));
    EXPECT_TRUE(read_started_flow(R"(["a","u",60])"));
    for (const char* text : {R"({"id":"a","authorizationUrl":"u","expiresIn":60,"x":1})",
                             R"({"id":"a","authorizationUrl":"u","expiresIn":60.5})",
                             R"({"id":"a","authorizationUrl":"u","expiresIn":-1})",
                             R"({"id":"a","authorizationUrl":"u"})", R"(["a","u"])"}) {
        EXPECT_EQ(read_started_flow(text).error().kind(), CoreError::Kind::Json) << text;
    }
    // A status with no session, or with a null one, reads as pending without a session. A repeated
    // or missing status, a one-element array, empty text or a numeric status is a Json error.
    const auto pending = read_exchange(R"({"status":"pending"})");
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->session);
    EXPECT_TRUE(read_exchange(R"({"status":"pending","session":null})"));
    EXPECT_TRUE(read_exchange(R"(["pending",null])"));
    for (const char* text :
         {R"({"status":"pending","x":1})", R"({"status":"pending","status":"pending"})",
          R"({"session":null})", R"(["pending"])", "", R"({"status":1})"}) {
        EXPECT_EQ(read_exchange(text).error().kind(), CoreError::Kind::Json) << text;
    }
}

// Body keys come out in sorted order. An absent handoff is left out rather than written as null,
// and the start body always carries version 2.
TEST(DiscordRecords, BodiesKeepTheirKeyOrder) {
    EXPECT_EQ(
        discord_start_body("c", "t", "http://127.0.0.1:1/p"),
        R"({"challenge":"c","clientToken":"t","returnUri":"http://127.0.0.1:1/p","version":2})");
    EXPECT_EQ(discord_exchange_body(std::nullopt, "i", "v"), R"({"id":"i","verifier":"v"})");
    EXPECT_EQ(discord_exchange_body(std::string("h"), "i", "v"),
              R"({"handoff":"h","id":"i","verifier":"v"})");
    // RFC 7636's example of the S256 method.
    EXPECT_EQ(discord_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Opens nothing; remembers what it was asked to open.
class RecordingOpener final : public platform::Opener {
  public:
    // The flow never opens folders, so this always succeeds.
    platform::Result<void> open_folder(const std::filesystem::path&) override { return {}; }
    // The address is recorded before failing, so a test can see that the flow tried the browser
    // before it cancelled.
    platform::Result<void> open_address(std::string_view address) override {
        opened.emplace_back(address);
        if (fails) {
            return std::unexpected(platform::Error::system(ENOENT, "open", "browser"));
        }
        return {};
    }
    std::vector<std::string> opened;
    bool fails = false;
};

// A pending poll is one that succeeded without a profile. An error or a profile means the flow has
// ended.
bool is_pending(const Result<std::optional<Profile>>& polled) {
    return polled.has_value() && !polled->has_value();
}

// start() and poll() share one flow slot, one session slot and one in-memory store. Each test
// therefore drives a single flow in order: start, polls, the browser step, then further polls.
class DiscordFlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
    }
    void SetUp() override { service.set_discord_account("DC_Steve"); }

    // On success, start_discord_flow writes the new flow into `flow` and opens its authorization
    // URL through the recording opener.
    Result<void> start() { return start_discord_flow(config, flow, &opener, options); }
    Result<std::optional<Profile>> poll() {
        // The memory store keeps saved sessions off any real keyring.
        return poll_discord_flow(config, flow, sessions, store, options);
    }
    // The player finishes at Discord and the browser calls the hand-off address.
    void finish_in_browser() {
        // Exactly one flow must be open. approve_discord returns the hand-off address that the
        // browser is sent to, and fetching it hands the code to the launcher's loopback return
        // address.
        const auto flows = service.discord_flows();
        ASSERT_EQ(flows.size(), 1u);
        const auto address = service.approve_discord(flows[0]);
        ASSERT_TRUE(address);
        const auto reply = testnet::browser_get(*address);
        EXPECT_EQ(reply.status, 200);
    }

    testnet::AccountService service{"/id"};
    LauncherConfig config = account_config(service.base_url());
    DiscordOptions options{.http = {.timeout = 30s, .connect_timeout = 30s}};
    std::optional<DiscordFlow> flow;
    SessionSlot sessions;
    testing::MemoryStore store;
    RecordingOpener opener;
};

TEST_F(DiscordFlowTest, SignsInThroughTheBrowserHandOff) {
    service.add_account("DC_Steve", "unused-password",
                        {"0123456789abcdef0123456789abcdef", "DC_Steve"});
    ASSERT_TRUE(start()) << start().error().debug();
    ASSERT_TRUE(flow);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], flow->authorization_url.href());

    const auto started = service.requests("launcher/discord/flows");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].body.starts_with(R"({"challenge":")"));
    // The start body carries only the challenge; the verifier never leaves the launcher at that
    // point.
    EXPECT_EQ(started[0].body.find(flow->verifier), std::string::npos);
    EXPECT_NE(started[0].body.find(R"("returnUri":"http://127.0.0.1:)"), std::string::npos);

    // Before the browser is back: pending, without a hand-off.
    EXPECT_TRUE(is_pending(poll()));
    // Each pending poll makes one exchange request. With no hand-off yet, the body starts with id.
    EXPECT_TRUE(is_pending(poll()));
    auto exchanges = service.requests("launcher/discord/exchange");
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_TRUE(exchanges[1].body.starts_with(R"({"id":")")) << exchanges[1].body;

    finish_in_browser();
    // Once the code has come back, this poll exchanges it, gets a profile and clears the flow.
    const auto profile = poll();
    ASSERT_TRUE(profile) << profile.error().debug();
    ASSERT_TRUE(*profile);
    EXPECT_EQ((*profile)->name, "DC_Steve");
    EXPECT_FALSE(flow);
    const std::optional<Session> held = *sessions.lock();
    ASSERT_TRUE(held);
    // The stored session is keyed by the base address href and equals the one held in memory.
    EXPECT_EQ(load_stored_session(store, config.auth_base_url.href()).value(), held);
    exchanges = service.requests("launcher/discord/exchange");
    // The last exchange carries the code under handoff, which sorts before id.
    EXPECT_TRUE(exchanges.back().body.starts_with(R"({"handoff":")"));
    // A flow that completed is not cancelled.
    EXPECT_EQ(service.requests("launcher/discord/cancel").size(), 0u);

    // With the flow cleared, any further poll reports that there is no flow.
    EXPECT_EQ(poll().error(), CoreError::invalid(std::string(kNoFlowText)));
}

// After the code arrives, every poll resends an identical exchange body that contains it, until
// the service answers ready.
TEST_F(DiscordFlowTest, EveryPollSendsTheSameCodeOnceItCame) {
    ASSERT_TRUE(start());
    const auto flows = service.discord_flows();
    const auto address = service.approve_discord(flows[0]);
    ASSERT_TRUE(address);
    ASSERT_EQ(testnet::browser_get(*address).status, 200);
    // The service keeps the flow pending for two more polls.
    service.script("launcher/discord/exchange",
                   {testnet::Reply{.body = R"({"status":"pending"})"},
                    testnet::Reply{.body = R"({"status":"pending","session":null})"}});
    EXPECT_TRUE(is_pending(poll()));
    EXPECT_TRUE(is_pending(poll()));
    const auto exchanges = service.requests("launcher/discord/exchange");
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].body, exchanges[1].body);
    // The code is the text after "code=" in the hand-off address; it must appear inside the
    // exchange body.
    EXPECT_NE(exchanges[0].body.find(address->substr(address->find("code=") + 5)),
              std::string::npos);
    // The two scripted replies are used up, so this poll gets the service's own answer and signs
    // in.
    EXPECT_TRUE(poll().value().has_value());
}

// Expiry is 1 s and the test sleeps 1 s, so the poll lands at or past the deadline. It then ends
// locally: no exchange, one cancel, and the flow cleared here and at the service.
TEST_F(DiscordFlowTest, APollAtTheDeadlineIsTooLate) {
    service.set_discord_expiry(1);
    ASSERT_TRUE(start());
    // The deadline is expiresIn after the reply was checked; wait past it.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(poll().error(), CoreError::invalid(std::string(kFlowExpiredText)));
    EXPECT_FALSE(flow);
    EXPECT_EQ(service.requests("launcher/discord/exchange").size(), 0u);
    EXPECT_EQ(service.requests("launcher/discord/cancel").size(), 1u);
    EXPECT_TRUE(service.discord_flows().empty());
    EXPECT_EQ(poll().error(), CoreError::invalid(std::string(kNoFlowText)));
}

// Every case ends the flow: the poll fails, the flow is cleared, one cancel goes out and no
// session is kept. A session under pending, or any status other than lowercase "ready", is
// unfinished. Ready without a session is unconfirmed. An extra key, a token holding CR LF, or an
// empty 200 is bad data.
TEST_F(DiscordFlowTest, RepliesThatEndTheFlow) {
    const std::string session = testnet::AccountService::session_json(
        "access-x", "client-x", {"0123456789abcdef0123456789abcdef", "DC_Steve"});
    const std::pair<testnet::Reply, std::string> cases[] = {
        {{.body = R"({"status":"pending","session":)" + session + "}"},
         std::string(kFlowUnfinishedText)},
        {{.body = R"({"status":"Ready"})"}, std::string(kFlowUnfinishedText)},
        {{.body = R"({"status":"READY","session":)" + session + "}"},
         std::string(kFlowUnfinishedText)},
        {{.body = R"({"status":"ready"})"}, std::string(kNotConfirmedText)},
        {{.body = R"({"status":"pending","extra":1})"}, "Неверный формат данных сервера"},
        {{.body = R"({"status":"ready","session":)" +
                  testnet::AccountService::session_json(
                      "access-x\r\nX-Injected: yes", "client-x",
                      {"0123456789abcdef0123456789abcdef", "DC_Steve"}) +
                  "}"},
         "Неверный формат данных сервера"},
        {{.status = 200}, "Неверный формат данных сервера"},
        {{.status = 410}, "Время входа истекло. Начни заново"},
        {{.body = std::string(kMaxAccountReply + 1, ' ')}, "Неверный ответ сервиса аккаунтов"},
    };
    for (const auto& [reply, text] : cases) {
        // Clearing the log keeps the cancel count at one for each case.
        service.server().clear_log();
        // The failing poll of the previous case cleared the flow, so each case needs a fresh
        // start.
        ASSERT_TRUE(start());
        service.script("launcher/discord/exchange", {reply});
        EXPECT_EQ(poll().error(), CoreError::invalid(text)) << text;
        EXPECT_FALSE(flow);
        EXPECT_EQ(service.requests("launcher/discord/cancel").size(), 1u) << text;
        EXPECT_FALSE(sessions.lock()->has_value());
    }
}

// A session issued to another client token is refused. Its access token is revoked through
// auth/invalidate, nothing is held or stored, and the flow is cancelled.
TEST_F(DiscordFlowTest, AForeignTokenIsRevokedAndTheFlowCancelled) {
    ASSERT_TRUE(start());
    const std::string foreign = testnet::AccountService::session_json(
        "access-foreign", "not-this-launcher", {"0123456789abcdef0123456789abcdef", "DC_Steve"});
    service.script("launcher/discord/exchange",
                   {testnet::Reply{.body = R"({"status":"ready","session":)" + foreign + "}"}});
    EXPECT_EQ(poll().error(), CoreError::invalid(std::string(kForeignAttemptText)));
    EXPECT_FALSE(sessions.lock()->has_value());
    EXPECT_EQ(store.size(), 0u);
    const auto revoked = service.requests("auth/invalidate");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_NE(revoked[0].body.find("access-foreign"), std::string::npos);
    EXPECT_EQ(service.requests("launcher/discord/cancel").size(), 1u);
}

// A session set while the flow was open is kept. The newly issued one is revoked, leaving no live
// session, and the flow is cleared without a cancel request.
TEST_F(DiscordFlowTest, ASignInMeanwhileKeepsTheOldSessionAndRevokesTheNew) {
    ASSERT_TRUE(start());
    const Session earlier = testing::sample_session();
    *sessions.lock() = earlier;
    finish_in_browser();
    EXPECT_EQ(poll().error(), CoreError::invalid(std::string(kAccountMovedText)));
    EXPECT_EQ(*sessions.lock(), earlier);
    EXPECT_FALSE(flow);
    EXPECT_EQ(service.requests("auth/invalidate").size(), 1u);
    EXPECT_EQ(service.requests("launcher/discord/cancel").size(), 0u);
    EXPECT_EQ(service.live_sessions(), 0u);
}

// When the store write fails, the new session is neither held in memory nor left live at the
// service.
TEST_F(DiscordFlowTest, AStoreFailureRevokesTheNewSession) {
    ASSERT_TRUE(start());
    finish_in_browser();
    testing::FailingStore refusing;
    refusing.write_fails = platform::CredentialErrorKind::unavailable;
    EXPECT_EQ(poll_discord_flow(config, flow, sessions, refusing, options).error(),
              CoreError::invalid(std::string(kStoreWriteText)));
    EXPECT_FALSE(sessions.lock()->has_value());
    EXPECT_EQ(service.live_sessions(), 0u);
}

// Starting while a flow is pending cancels the old flow by its id first, so the service keeps just
// the new one.
TEST_F(DiscordFlowTest, ANewStartReplacesAPendingFlow) {
    ASSERT_TRUE(start());
    const std::string first = flow->id;
    ASSERT_TRUE(start());
    EXPECT_NE(flow->id, first);
    const auto cancels = service.requests("launcher/discord/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_NE(cancels[0].body.find(first), std::string::npos);
    EXPECT_EQ(service.discord_flows().size(), 1u);

    // A failing start after that leaves no flow at all.
    service.script("launcher/discord/flows", {testnet::Reply{.status = 503}});
    // The service lists no flows afterwards, so the pending flow was cancelled even though the new
    // start failed.
    EXPECT_EQ(start().error(), CoreError::invalid("Сервис аккаунтов временно недоступен"));
    EXPECT_FALSE(flow);
    EXPECT_TRUE(service.discord_flows().empty());
}

// If the browser cannot be opened, the flow just created is cancelled at the service and cleared,
// and the error asks for a retry.
TEST_F(DiscordFlowTest, TheBrowserFailingCancelsTheNewFlow) {
    opener.fails = true;
    EXPECT_EQ(start().error(), CoreError::invalid(std::string(kBrowserRetryText)));
    EXPECT_FALSE(flow);
    EXPECT_EQ(service.requests("launcher/discord/cancel").size(), 1u);
    EXPECT_TRUE(service.discord_flows().empty());
}

// expiresIn must lie from 1 to 180 inclusive, and the id must be exactly 43 characters, with no
// padding. An authorization URL whose flow differs from the id fails the login-address check.
TEST_F(DiscordFlowTest, OfferedFlowsOutsideTheRulesAreRefused) {
    const std::string page = service.base_url() + "/launcher/discord/start";
    // The reply is built by concatenation, so expires goes in as a raw JSON number.
    auto started = [&](std::string id, std::string expires, std::string url) {
        return testnet::Reply{.body = R"({"id":")" + id + R"(","authorizationUrl":")" + url +
                                      R"(","expiresIn":)" + expires + "}"};
    };
    const std::string good_url = page + "?flow=" + kId + "&key=" + kKey;
    const std::pair<testnet::Reply, std::string> cases[] = {
        {started(kId, "0", good_url), std::string(kBadFlowText)},
        {started(kId, "181", good_url), std::string(kBadFlowText)},
        {started(kId.substr(1), "60", good_url), std::string(kBadFlowText)},
        {started(kId + "i", "60", good_url), std::string(kBadFlowText)},
        {started(kId.substr(1) + "=", "60", good_url), std::string(kBadFlowText)},
        {started(kId, "60", page + "?flow=other&key=" + kKey),
         std::string(kUnconfirmedLoginAddressText)},
        {started(kId, "1", good_url), ""},
        {started(kId, "180", good_url), ""},
    };
    for (const auto& [reply, text] : cases) {
        // Resetting keeps a previous case's flow from being cancelled by the replacement path and
        // skewing the result.
        flow.reset();
        service.script("launcher/discord/flows", {reply});
        const auto result = start();
        if (text.empty()) {
            EXPECT_TRUE(result) << result.error().debug();
        } else {
            EXPECT_EQ(result.error(), CoreError::invalid(text));
            EXPECT_FALSE(flow);
        }
    }
}

// Cancelling clears the flow in every case. With no flow it sends nothing and succeeds. With the
// service down it returns the network error but still clears the flow.
TEST_F(DiscordFlowTest, CancelEndsTheFlowEvenWithTheServiceDown) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(cancel_discord_sign_in(config, flow, options));
    EXPECT_FALSE(flow);
    EXPECT_TRUE(service.discord_flows().empty());
    // Nothing pending: no request.
    service.server().clear_log();
    EXPECT_TRUE(cancel_discord_sign_in(config, flow, options));
    EXPECT_EQ(service.requests().size(), 0u);

    ASSERT_TRUE(start());
    testnet::RefusingPort refusing;
    const LauncherConfig down = account_config(refusing.url("/id"));
    EXPECT_EQ(cancel_discord_sign_in(down, flow, options).error(),
              CoreError::invalid("Сервер не ответил или соединение прервано"));
    EXPECT_FALSE(flow);
}

}  // namespace
}  // namespace zolvantia::core
