// The launcher's client behind an HTTPS proxy (https_proxy, as libcurl reads it):
// the proxy's answer to CONNECT is never taken for the server's response.
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/http.hpp"

#include "no_response_head.hpp"
#include "testnet/account_service.hpp"
#include "testnet/connect_proxy.hpp"
#include "testnet/server.hpp"
#include "testsupport/scoped_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
using testnet::Fault;
using testnet::Reply;
using testsupport::ScopedEnv;

constexpr std::string_view kProfileId = "0123456789abcdef0123456789abcdef";

class BehindProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
    }

    HttpClient client() {
        auto made = new_http_client();
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    std::string tunnel_to(const testnet::Server& server) const {
        return "127.0.0.1:" + std::to_string(server.port());
    }

    testnet::ConnectProxy proxy;
    // Every request of these tests goes through the proxy, loopback included.
    ScopedEnv https_proxy{"https_proxy", proxy.url().c_str()};
    ScopedEnv no_proxy{"no_proxy", nullptr};
    ScopedEnv no_proxy_upper{"NO_PROXY", nullptr};
};

TEST_F(BehindProxy, BoundedFetchGetsTheServersBody) {
    testnet::Server server;
    server.route("GET", "/doc.json", Reply{.body = "{\"ok\":true}"});
    const auto body = fetch_json_bounded(client(), server.url("/doc.json"));
    ASSERT_TRUE(body) << body.error().detail();
    EXPECT_EQ(*body, "{\"ok\":true}");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "ZOLVANTIA/0.1.0");
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{tunnel_to(server)});

    // A failure status of the server is still the server's.
    server.route("GET", "/missing.json", Reply{.status = 404});
    const auto missing = fetch_json_bounded(client(), server.url("/missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(missing.error().http_status(), 404);
}

TEST_F(BehindProxy, SignInRefreshAndRevocationReachTheService) {
    testnet::AccountService service{"/id"};
    service.add_account("steve", "secret", {std::string(kProfileId), "Steve"});
    LauncherConfig config;
    config.auth_base_url = *url::Url::parse(service.base_url());

    const auto session =
        authenticate(config, kAuthenticatePath, sign_in_body("client-1", "steve", "secret"));
    ASSERT_TRUE(session) << session.error().detail();
    EXPECT_EQ(session->selected_profile.name, "Steve");
    EXPECT_TRUE(service.is_live(session->access_token));

    const auto refreshed = authenticate(config, kRefreshPath, refresh_body(*session));
    ASSERT_TRUE(refreshed) << refreshed.error().detail();
    EXPECT_TRUE(service.is_live(refreshed->access_token));

    ASSERT_TRUE(invalidate_session(config, *refreshed).has_value());
    EXPECT_FALSE(service.is_live(refreshed->access_token));
    EXPECT_EQ(service.requests().size(), 3u);
    EXPECT_EQ(proxy.targets().size(), 3u);
}

// A tunnel the proxy refuses is a connection that could not be made: tried once
// more, like any failure to connect.
TEST_F(BehindProxy, ARefusedTunnelIsAFailureToConnect) {
    testnet::Server server;
    server.route("GET", "/doc.json", Reply{.body = "{}"});
    // The proxy tunnels only to 127.0.0.1 and refuses other names.
    const std::string address = "https://localhost:" + std::to_string(server.port()) + "/doc.json";
    const auto body = fetch_json_bounded(client(), address, {.retry_pause = 10ms});
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(proxy.targets().size(), 2u);
    EXPECT_EQ(server.request_count(), 0u);
}

// The proxy's answer is not the server's head: a server that never sends one
// holds the request until its time limit, and the fetch tries once more.
TEST_F(BehindProxy, AStalledHeadEndsAtTheTimeLimitAndIsRetried) {
    testnet::Server server;
    server.route("GET", "/doc.json",
                 Reply{.body = "late", .fault = Fault::stall_before_headers(testnet::forever)});
    const auto body =
        fetch_json_bounded(client(), server.url("/doc.json"), {.timeout = 1s, .retry_pause = 10ms});
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(proxy.targets().size(), 2u);
}

// A connection that ends before the server's head failed the request that was sent
// on it: the tunnel's own answer is not a head, so this is not a broken-off body
// and is not retried.
TEST_F(BehindProxy, AConnectionEndingBeforeTheServersHeadIsNotRetried) {
    NoResponseHead silent("");
    const auto body = fetch_json_bounded(client(), silent.url("/doc.json"), {.retry_pause = 10ms});
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(silent.requests(), 1);
    EXPECT_EQ(proxy.targets().size(), 1u);
}

}  // namespace
}  // namespace zolvantia::core
