/*
 * Tests fetch_json_bounded and HttpClient::perform against a local HTTPS test server whose
 * certificate authority the fixture trusts before each test. Each case routes a scripted reply, a
 * list of replies or a fault to a path, fetches it, and then checks the result, the error kind or
 * failure stage, and how many requests the server logged; that count shows whether a retry was
 * made. Together the cases pin down the rules: one retry after a 502, 503 or 504 or a body that
 * breaks off; no retry for other statuses, redirects or answers without an HTTP head; a 2 MiB body
 * cap; time limits; the stop signal; and header checks made before anything is sent.
 */
#include "launcher-core/http.hpp"

#include "no_response_head.hpp"
#include "testnet/dead_ends.hpp"
#include "testnet/server.hpp"
#include "testsupport/patience.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
using testnet::Fault;
using testnet::Reply;
using testsupport::patience;

class BoundedFetch : public ::testing::Test {
  protected:
    // Every HTTPS route below depends on this; without the trusted authority every fetch would
    // fail the handshake.
    void SetUp() override { HttpClient::trust_test_authority_for_tests(server.ca().ca_pem()); }

    // A client that fails to build is recorded as a test failure through EXPECT_TRUE; the client
    // is returned by value so each call gets a fresh one.
    HttpClient client(HttpClientOptions options = {}) {
        auto made = new_http_client(options);
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    testnet::Server server;
};

TEST_F(BoundedFetch, RetriesOnceAfterAPassingFailure) {
    // requests is how many requests the server must log; two means exactly one retry. The "502
    // twice" case lists one reply and still expects two requests, so that single reply must answer
    // both attempts.
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::size_t requests;
        bool ok;
    };
    const Case cases[] = {
        {"503 then 200", {Reply{.status = 503}, Reply{.body = "second"}}, 2, true},
        {"502 twice", {Reply{.status = 502}}, 2, false},
        {"504 then 404", {Reply{.status = 504}, Reply{.status = 404}}, 2, false},
        {"404", {Reply{.status = 404}}, 1, false},
        {"500", {Reply{.status = 500}}, 1, false},
        {"body cut, then whole",
         {Reply{.body = "first body", .fault = Fault::close_after(3)}, Reply{.body = "whole"}},
         2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reroutes the same path, so the log is cleared first to make request_count
        // count only this case's attempts.
        server.clear_log();
        server.route("GET", "/doc.json", testnet::sequence(c.replies));
        const auto started = std::chrono::steady_clock::now();
        const auto body = fetch_json_bounded(client(), server.url("/doc.json"));
        EXPECT_EQ(server.request_count(), c.requests);
        EXPECT_EQ(body.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
        }
        // With the default limits a retry waits at least 350ms, so a two-request case that
        // finishes sooner retried without its pause.
        if (c.requests == 2) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
        }
    }
    // The log now holds only the last case's requests, which is enough to check the User-Agent
    // every request carries.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("User-Agent"), "ZOLVANTIA/0.1.0");
}

TEST_F(BoundedFetch, AFailureBeforeTheResponseHeadIsNotRetried) {
    // Only a body that breaks off counts as a failed read; a request that gets no
    // answer, or no HTTP answer, failed after it was sent.
    const std::pair<const char*, std::string> cases[] = {
        {"closed without an answer", ""},
        {"not an HTTP answer", "garbage\r\n\r\n"},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        // The retry pause is cut to 10ms, so a wrong retry would still show up as a second request
        // without slowing the test.
        NoResponseHead silent(answer);
        const auto body =
            fetch_json_bounded(client(), silent.url("/doc.json"), {.retry_pause = 10ms});
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
        EXPECT_EQ(silent.requests(), 1);
    }
}

// The 301's own body comes back and its Location is never requested: a count of 1 proves the
// redirect is not followed.
TEST_F(BoundedFetch, ARedirectIsTheFinalAnswer) {
    server.route(
        "GET", "/moved",
        Reply{.status = 301, .headers = {{"Location", server.url("/doc.json")}}, .body = "moved"});
    server.route("GET", "/doc.json", Reply{.body = "target"});
    const auto body = fetch_json_bounded(client(), server.url("/moved"));
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "moved");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(BoundedFetch, CapsTheBodyAtTwoMebibytes) {
    // 2'097'152 bytes is 2 × 1024 × 1024, exactly the cap; this body must be accepted, and one
    // more byte must be refused.
    const std::string exact(2'097'152, 'x');
    server.route("GET", "/exact", Reply{.body = exact});
    server.route("GET", "/over", Reply{.body = exact + "y"});

    const auto fits = fetch_json_bounded(client(), server.url("/exact"));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), exact.size());

    server.clear_log();
    const auto over = fetch_json_bounded(client(), server.url("/over"));
    ASSERT_FALSE(over);
    EXPECT_EQ(error_message(over.error()), "Слишком большой ответ сервера");
    // Clearing the log first makes this 1 mean the oversized answer was not retried.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(BoundedFetch, AStallEndsAtTheTimeLimitAndIsRetried) {
    server.route("GET", "/stall",
                 Reply{.body = std::string(1000, 'x'),
                       .fault = Fault::stall_mid_body(10, testnet::forever)});
    // Both attempts must reach the server inside the limit, TLS handshake included:
    // long enough for that on a loaded machine, short enough for a test.
    const FetchLimits limits{.timeout = 5s, .retry_pause = 50ms};
    const auto body = fetch_json_bounded(client(), server.url("/stall"), limits);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
    // Each attempt stalls after 10 bytes forever, so only the 5s timeout ends it; two logged
    // requests show the stall counted as a retryable failure.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(BoundedFetch, ARefusedConnectionIsTriedTwice) {
    // A refused port logs nothing, so the retry shows only in the elapsed time, which includes the
    // pause before the second attempt.
    testnet::RefusingPort refusing;
    const auto started = std::chrono::steady_clock::now();
    const auto body = fetch_json_bounded(client(), refusing.url("/doc.json"));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
}

TEST_F(BoundedFetch, RefusesPlainHttpAndUntrustedCertificates) {
    testnet::Server plain(testnet::Scheme::http);
    plain.route("GET", "/doc.json", Reply{.body = "{}"});
    const FetchLimits quick{.retry_pause = 1ms};
    EXPECT_FALSE(fetch_json_bounded(client(), plain.url("/doc.json"), quick));
    // Zero requests shows plain HTTP is refused before anything reaches the server.
    EXPECT_EQ(plain.request_count(), 0u);

    // A server whose authority the client was never told of.
    testnet::Server stranger(testnet::Scheme::https, std::make_shared<testnet::TestCa>());
    stranger.route("GET", "/doc.json", Reply{.body = "{}"});
    const auto refused = fetch_json_bounded(client(), stranger.url("/doc.json"), quick);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Network);
    EXPECT_EQ(stranger.request_count(), 0u);
}

TEST_F(BoundedFetch, TheClientTimeLimitAppliesWithoutARequestLimit) {
    server.route("GET", "/slow",
                 Reply{.body = "x", .fault = Fault::stall_before_headers(testnet::forever)});
    // perform is called directly, with no FetchLimits, so only the client's own 200ms
    // request_timeout can end the stall.
    const auto quick = client({.connect_timeout = 1s, .request_timeout = 200ms});
    HttpRequest request;
    request.url = server.url("/slow");
    const auto outcome = quick.perform(request, {}, {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().stage, TransferFailure::Stage::Timeout);
}

// A client's stop signal ends its request at once, whatever the request's own
// limits: a request waiting for its answer, and a fetch in the pause before its
// retry, which is then not made.
TEST_F(BoundedFetch, TheStopSignalEndsTheRequestAndItsRetry) {
    struct Case {
        const char* name;
        Reply reply;
    };
    const Case cases[] = {
        {"no answer", Reply{.body = "x", .fault = Fault::stall_before_headers(testnet::forever)}},
        {"503, then the pause", Reply{.status = 503}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_log();
        server.route("GET", "/doc.json", c.reply);
        auto stop = std::make_shared<platform::StopSignal>();
        // Nothing ends by a limit of its own before the test is done.
        const auto stoppable = client(
            {.connect_timeout = 2 * patience, .request_timeout = 2 * patience, .stop = stop});
        // The thread raises the signal only once the first request has reached the server; in the
        // 503 case that moment falls into the retry pause, so the second request is never made.
        std::thread raising([&] {
            EXPECT_TRUE(server.wait_for_requests(1, patience));
            stop->raise();
        });
        const auto body =
            fetch_json_bounded(stoppable, server.url("/doc.json"),
                               {.timeout = 2 * patience, .retry_pause = 2 * patience});
        // Joined before the checks so the thread, which holds references to server and stop, ends
        // within this case.
        raising.join();
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error().kind(), CoreError::Kind::Network);
        EXPECT_EQ(server.request_count(), 1u);
    }

    // Raised before the request: nothing is sent, and the failure says why.
    server.clear_log();
    server.route("GET", "/doc.json", Reply{.body = "{}"});
    auto stop = std::make_shared<platform::StopSignal>();
    stop->raise();
    HttpRequest request;
    request.url = server.url("/doc.json");
    // A signal already raised stops perform before it connects, reported as Stage::Stopped rather
    // than a network error.
    const auto outcome = client({.stop = stop}).perform(request, {}, {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().stage, TransferFailure::Stage::Stopped);
    EXPECT_EQ(server.request_count(), 0u);
}

// Whatever a header's value holds, it stays one header: a value with a line
// break or a NUL is refused before anything is sent.
TEST_F(BoundedFetch, AHeaderThatWouldBreakItsLineIsNotSent) {
    server.route("GET", "/doc.json", Reply{.body = "{}"});
    struct Case {
        const char* name;
        std::string header;
        std::string value;
    };
    const Case cases[] = {
        {"CR LF and a header of its own", "Authorization", "Bearer tok\r\nX-Injected: yes"},
        {"LF alone", "Authorization", "Bearer tok\nX-Injected: yes"},
        {"CR alone", "Authorization", "Bearer tok\rX-Injected: yes"},
        {"NUL", "Authorization", std::string("Bearer tok\0rest", 15)},
        {"line break in the name", "X-A\r\nX-Injected", "yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = server.url("/doc.json");
        request.headers = {{"Accept", "application/json"}, {c.header, c.value}};
        // Each bad name or value fails with Stage::Other and status 0, since no HTTP answer was
        // ever received.
        const auto outcome = client().perform(request, {}, {});
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().stage, TransferFailure::Stage::Other);
        EXPECT_EQ(outcome.error().status, 0);
    }
    // Counted after the loop: none of the five requests reached the server.
    EXPECT_EQ(server.request_count(), 0u);

    // The same request with plain values goes out with them as sent.
    HttpRequest request;
    request.url = server.url("/doc.json");
    // The same words without control characters stay inside the one Authorization value, and no
    // X-Injected header appears.
    request.headers = {{"Authorization", "Bearer tok X-Injected: yes"}};
    const auto outcome = client().perform(request, {}, {});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 200);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer tok X-Injected: yes");
    EXPECT_EQ(server.requests().at(0).header("X-Injected"), std::nullopt);
}

}  // namespace
}  // namespace zolvantia::core
