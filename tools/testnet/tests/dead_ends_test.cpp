/*
 * Checks the testnet dead ends as a client meets them. A SilentListener accepts connections and
 * never answers, so both a TLS handshake and a plain HTTP request time out. A RefusingPort refuses
 * connections under both schemes. Each fetch reports curl's result and how long it took on the
 * steady clock.
 */
#include "testnet/dead_ends.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace zolvantia::testnet {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    CURLcode code;
    std::chrono::milliseconds elapsed;
};

// No CA is configured, so an HTTPS fetch is expected to get no further than the handshake; the
// proxy is disabled so that the local address is reached directly.
Outcome fetch(const std::string& url, long connect_timeout_ms, long timeout_ms) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, timeout_ms);
    const auto start = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(easy.get());
    return {code, std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)};
}

TEST(TestnetDeadEnds, SilentListenerTimesOutTheHandshakeAndTheRequest) {
    const SilentListener silent;
    // url() adds the leading slash when the path lacks one, so "x" and "/x" give the same URL.
    EXPECT_EQ(silent.url("x"), "https://127.0.0.1:" + std::to_string(silent.port()) + "/x");
    // The connect time-out covers the TLS handshake, which never ends here.
    const Outcome handshake = fetch(silent.url("/x"), 300, 10'000);
    EXPECT_EQ(handshake.code, CURLE_OPERATION_TIMEDOUT);
    // The bound sits 50 ms below the 300 ms limit to allow for timer slack.
    EXPECT_GE(handshake.elapsed, 250ms);
    // Over plain HTTP the connection is made and the answer never comes.
    const Outcome request = fetch(silent.url("/x", Scheme::http), 10'000, 300);
    EXPECT_EQ(request.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_GE(request.elapsed, 250ms);
}

TEST(TestnetDeadEnds, RefusingPortRefuses) {
    const RefusingPort refusing;
    EXPECT_GT(refusing.port(), 0);
    for (const Scheme scheme : {Scheme::https, Scheme::http}) {
        EXPECT_EQ(fetch(refusing.url("/x", scheme), 5'000, 5'000).code, CURLE_COULDNT_CONNECT);
    }
}

}  // namespace
}  // namespace zolvantia::testnet
