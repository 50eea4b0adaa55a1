#pragma once

#include "launcher-core/error.hpp"
#include "platform/stop_signal.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolvantia::core {

// Settings of one client. The defaults are the launcher's; tests shorten the limits.
struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // From the start of a request to the end of its body, unless the request sets its own.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(600)};
    // Once raised, the client's requests end at once (Stopped), and so does a
    // fetch's pause before its retry: for a request nobody waits for any more.
    std::shared_ptr<platform::StopSignal> stop{};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // a serialized absolute https address
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Replaces the client's request time-out for this request; zero sets no
    // limit on the whole request (a long body then wants `low_speed`).
    std::optional<std::chrono::milliseconds> timeout;
    // Ends the transfer when it moves fewer than `bytes_per_second` for a whole
    // `window`: a stalled link fails, a slow but live one goes on.
    struct LowSpeed {
        long bytes_per_second = 1;
        std::chrono::seconds window{60};
    };
    std::optional<LowSpeed> low_speed;
};

// The response head as far as a body reader needs it.
struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // when the head announces it
};

// Why a transfer did not complete.
struct TransferFailure {
    enum class Stage {
        Connect,  // name resolution, TCP or TLS
        Timeout,  // the connect or request time limit
        Send,     // sending the request after the connection was made, or awaiting its head
        Receive,  // reading the response body
        Stopped,  // a callback of the caller, or the client's stop signal, ended the transfer
        Other,
    };
    Stage stage = Stage::Other;
    long status = 0;  // the response status when the head had arrived
    std::string detail;
};

// Called once the response head is complete; return false to end the transfer there.
using HeadHandler = std::function<bool(long status)>;
// Called for each piece of the body as it arrives; return false to end the transfer.
using BodySink = std::function<bool(std::string_view piece)>;
// As HeadHandler, with the announced body length.
using ResponseHeadHandler = std::function<bool(const ResponseHead& head)>;

// The launcher's own HTTP client for one operation: HTTPS only, no redirects
// followed, the built-in web roots, the fixed user agent. Connections are shared
// by the requests of the operation and closed with the client.
class HttpClient {
  public:
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // One request. Gives the final status when the body arrived whole.
    std::expected<long, TransferFailure> perform(const HttpRequest& request,
                                                 const HeadHandler& on_head,
                                                 const BodySink& on_body) const;
    std::expected<long, TransferFailure> perform_with_head(const HttpRequest& request,
                                                           const ResponseHeadHandler& on_head,
                                                           const BodySink& on_body) const;

    const HttpClientOptions& options() const;

#ifdef ZV_TEST_HOOKS
    // Trusts one more certificate authority (PEM) in clients made afterwards, for
    // the loopback test servers. Not present in a release build.
    static void trust_test_authority_for_tests(std::string pem);
#endif

  private:
    friend Result<HttpClient> new_http_client(HttpClientOptions options);
    struct State;
    explicit HttpClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

inline constexpr std::string_view kUserAgent = "ZOLVANTIA/0.1.0";

// A new client for one operation, or Network when it cannot be built.
Result<HttpClient> new_http_client(HttpClientOptions options = {});

struct FetchLimits {
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // per attempt, body included
    std::chrono::milliseconds retry_pause{350};
    std::size_t max_bytes = 2'097'152;
};

// One GET of a small document, retried once after a pause when the failure looks
// passing; the body is returned unparsed. Bodies over the cap are refused with
// "Слишком большой ответ сервера" without reading the rest.
Result<std::string> fetch_json_bounded(const HttpClient& client, std::string_view url,
                                       const FetchLimits& limits = {});

}  // namespace zolvantia::core
