#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testnet/test_ca.hpp"

namespace zolvantia::testnet {

enum class Scheme { http, https };

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A stall that lasts until the server stops.
inline constexpr std::chrono::milliseconds forever = std::chrono::milliseconds::max();

// How a reply misbehaves, as the client sees it on the wire.
struct Fault {
    enum class Kind {
        none,
        // No response byte for `delay`, then the reply as usual.
        stall_before_headers,
        // Head and the first `bytes` of the body, a pause of `delay`, then the rest.
        stall_mid_body,
        // Content-Length of the whole body, but the connection closes after `bytes` of it.
        close_after,
        // Content-Length says `bytes`. When that is more than the body, the connection
        // closes after the body; when less, the whole body is still sent and the
        // connection closes after it.
        wrong_content_length,
        // Chunked body in chunks of `bytes`, with a pause of `delay` between chunks.
        slow_chunks,
        // The first `count` requests to the route get `status` with an empty body;
        // later ones get the reply without a fault.
        fail_first,
        // A request whose head (request line, header lines and the blank line) is
        // longer than `bytes` gets `status` with an empty body, as a server with a limit
        // on request heads answers; others get the reply. (cpp-httplib itself answers
        // 400 to a header line over 8 KiB, before routing and the log.)
        refuse_large_head,
    };

    Kind kind = Kind::none;
    std::chrono::milliseconds delay{0};
    std::size_t bytes = 0;
    int count = 0;
    int status = 503;

    static Fault stall_before_headers(std::chrono::milliseconds delay);
    static Fault stall_mid_body(std::size_t sent, std::chrono::milliseconds delay);
    static Fault close_after(std::size_t sent);
    static Fault wrong_content_length(std::size_t declared);
    static Fault slow_chunks(std::size_t chunk_size, std::chrono::milliseconds pause);
    static Fault fail_first(int count, int status = 503);
    static Fault refuse_large_head(std::size_t limit, int status = 431);
};

// One scripted answer. A Content-Type header, when given, replaces the default
// "application/octet-stream". Bodies of 1xx, 204 and 304 answers are not sent.
struct Reply {
    int status = 200;
    HeaderList headers{};
    std::string body{};
    Fault fault{};
};

// One request as the server received it.
struct Request {
    std::string method{};
    std::string path{};    // percent-decoded, without the query
    std::string target{};  // as sent on the request line
    HeaderList headers{};  // as sent, names in the client's spelling
    HeaderList query{};    // decoded query fields
    std::string body{};

    // First value of a header (name compared without case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    // First value of a query field, or nullopt.
    std::optional<std::string> query_value(std::string_view name) const;
};

using Handler = std::function<Reply(const Request&)>;

// Answers the replies in order, then repeats the last one.
Handler sequence(std::vector<Reply> replies);

// Answers 304 with the validators and no body when the request's If-None-Match
// names the reply's ETag, or (with no If-None-Match) its If-Modified-Since is
// not earlier than the reply's Last-Modified; otherwise the reply.
Handler conditional(Reply reply);

// An HTTP or HTTPS server on 127.0.0.1 at a free port, serving scripted routes
// from a thread per connection, as many at once as clients open. It never closes
// a connection for being slow or idle (only stop() does), so load on the machine
// cannot turn into dropped connections. Unknown
// routes get 404 "no route"; a handler that throws gives 500 with the error's text.
// Every request that reaches routing is logged before it is answered (a request
// that cpp-httplib itself refuses as malformed never reaches the log).
// Handlers run on the server's threads, several at once.
//
//     testnet::Server server;  // HTTPS, certificate from TestCa::shared()
//     server.route("GET", "/catalog.json",
//                  testnet::Reply{.headers = {{"ETag", "\"v1\""}}, .body = envelope});
//     server.route("GET", "/flaky", testnet::Reply{.body = "ok",
//                                                  .fault = testnet::Fault::fail_first(1)});
//     client.trust_pem(server.ca().ca_pem());  // the client's test-only API
//     client.get(server.url("/catalog.json"));
//     EXPECT_EQ(server.requests().at(0).header("User-Agent"), "...");
class Server {
  public:
    // HTTPS uses TestCa::shared() unless given a CA of its own.
    explicit Server(Scheme scheme = Scheme::https);
    Server(Scheme scheme, std::shared_ptr<const TestCa> ca);
    // On a given port of 127.0.0.1 (0: a free one), for a server that others must
    // find at a known address. Throws std::runtime_error when the port is taken.
    Server(Scheme scheme, std::shared_ptr<const TestCa> ca, int port);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    // "https://127.0.0.1:PORT" (or "http://...").
    std::string base_url() const;
    // base_url() followed by `path`; a missing leading "/" is added.
    std::string url(std::string_view path) const;
    // The CA that signed this server's certificate (also set for HTTP servers).
    const TestCa& ca() const;

    // Replaces any route of the same method and path (paths are compared exactly,
    // without the query). HEAD requests fall back to the GET route. Routes may be
    // changed while the server runs.
    void route(std::string method, std::string path, Reply reply);
    void route(std::string method, std::string path, Handler handler);

    // A copy of the request log, in arrival order.
    std::vector<Request> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Largest number of requests being answered at one moment (from the request's
    // arrival to the end of its response).
    std::size_t peak_in_flight() const;
    // Empties the log and resets the peak.
    void clear_log();

    // Stops listening, ends every stall at once and waits for the server's
    // threads. Called by the destructor; calling it twice is harmless.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zolvantia::testnet
