/*
 * Drives the test Server with libcurl as a real client. Each test scripts routes with Reply,
 * Fault, sequence, conditional or Handler, fetches them over HTTPS trusting the test CA or over
 * plain HTTP, and checks curl's code, status, headers, body and elapsed time. fetch configures one
 * easy handle through make_easy and times curl_easy_perform; the concurrency test reuses make_easy
 * on a multi handle. The server's log (requests, request_count, peak_in_flight, wait_for_requests)
 * shows what arrived, and clear_log resets it between phases. The last tests check that stop and
 * destruction end stalled and idle connections promptly.
 */
#include "testnet/server.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testnet/test_ca.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::testnet {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A namespace-scope object, so libcurl's global init runs before any test starts client threads
// and the cleanup runs at exit.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};
const CurlGlobal curl_global;

// CA choice in order: a blob, then a file, then trust_nothing. If none is set, fetch fills in the
// server's own CA.
struct Options {
    std::string method = "GET";
    std::vector<std::string> headers{};
    std::string body{};
    std::chrono::milliseconds timeout = testsupport::patience;
    const std::string* ca_pem = nullptr;  // trusted through a blob
    std::string ca_file{};                // or through a file
    bool trust_nothing = false;           // neither: curl's default store
};

struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    // Each response header is stored under its lower-cased name; a repeated name keeps its last
    // value.
    std::map<std::string, std::string> headers;  // names in lower case
    std::chrono::milliseconds elapsed{0};
};

size_t on_body(char* data, size_t size, size_t count, void* out) {
    static_cast<Result*>(out)->body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    // The status line and the closing blank line have no colon, so they are skipped. For "ETag:
    // \"v1\"\r\n" the name becomes "etag" and the value "\"v1\"".
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string value = line.substr(colon + 1);
        // A value made only of spaces is emptied, since the npos from find_first_not_of erases to
        // the end.
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        static_cast<Result*>(out)->headers[name] = value;
    }
    return size * count;
}

using EasyPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Configures one transfer; `list` keeps the request headers alive.
EasyPtr make_easy(const std::string& url, const Options& options, Result& result, SlistPtr& list) {
    EasyPtr easy(curl_easy_init(), &curl_easy_cleanup);
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    // Every transfer has an overall time limit, so a hung server fails the test instead of
    // blocking it.
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &result);
    // The blob is copied by curl, so its stack lifetime ends safely before the perform.
    if (options.ca_pem != nullptr) {
        curl_blob blob{const_cast<char*>(options.ca_pem->data()), options.ca_pem->size(),
                       CURL_BLOB_COPY};
        curl_easy_setopt(easy.get(), CURLOPT_CAINFO_BLOB, &blob);
    } else if (!options.ca_file.empty()) {
        curl_easy_setopt(easy.get(), CURLOPT_CAINFO, options.ca_file.c_str());
    }
    // NOBODY makes curl send HEAD and not wait for a body; any other method besides GET is sent
    // verbatim.
    if (options.method == "HEAD") {
        curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    } else if (options.method != "GET") {
        curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }
    if (!options.body.empty()) {
        // The size is set explicitly so exactly the body's bytes are sent.
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, options.body.c_str());
    }
    for (const auto& header : options.headers) {
        // Release-then-reset keeps the list owned by `list` as curl_slist_append returns the new
        // head. The caller's `list` must outlive the transfer, because curl keeps only the
        // pointer.
        list.reset(curl_slist_append(list.release(), header.c_str()));
    }
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get());
    return easy;
}

// A path that already starts with "http" is used as a full URL. The status is read even after a
// failure and stays 0 when no response head arrived.
Result fetch(const Server& server, const std::string& path, Options options = {}) {
    if (options.ca_pem == nullptr && options.ca_file.empty() && !options.trust_nothing) {
        options.ca_pem = &server.ca().ca_pem();
    }
    Result result;
    SlistPtr list(nullptr, &curl_slist_free_all);
    const std::string url = path.starts_with("http") ? path : server.url(path);
    EasyPtr easy = make_easy(url, options, result, list);
    const auto start = Clock::now();
    result.code = curl_easy_perform(easy.get());
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

// Repeats a..z, so size 28 gives "abcdefghijklmnopqrstuvwxyzab"; a cut or a shift shows up as a
// mismatch.
std::string pattern_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    return body;
}

TEST(TestnetServer, ServesOverHttpsTrustingOnlyTheTestCa) {
    Server server;
    server.route("GET", "/hello", Reply{.body = "hi"});
    testsupport::TempDir dir;
    const auto ca_file = dir / "ca.pem";
    // The same CA is also written to a file so that the CAINFO path can be checked.
    server.ca().write_ca_pem(ca_file);

    EXPECT_TRUE(server.base_url().starts_with("https://127.0.0.1:"));
    Result by_blob = fetch(server, "/hello");
    EXPECT_EQ(by_blob.code, CURLE_OK) << curl_easy_strerror(by_blob.code);
    EXPECT_EQ(by_blob.status, 200);
    EXPECT_EQ(by_blob.body, "hi");

    // The leaf names localhost too, and the CA file works like the blob.
    const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/hello";
    Result by_file = fetch(server, by_name, {.ca_file = ca_file.string()});
    EXPECT_EQ(by_file.code, CURLE_OK) << curl_easy_strerror(by_file.code);
    EXPECT_EQ(by_file.body, "hi");

    // Without the CA, or with another one, the certificate is refused.
    EXPECT_EQ(fetch(server, "/hello", {.trust_nothing = true}).code,
              CURLE_PEER_FAILED_VERIFICATION);
    // A separate CA, which did not sign the server's leaf.
    const TestCa other;
    EXPECT_EQ(fetch(server, "/hello", {.ca_pem = &other.ca_pem()}).code,
              CURLE_PEER_FAILED_VERIFICATION);
}

TEST(TestnetServer, ServerWithItsOwnCaAndPlainHttp) {
    // A server given its own CA serves that CA's leaf, so the shared CA fails to verify it.
    auto ca = std::make_shared<const TestCa>();
    Server own(Scheme::https, ca);
    own.route("GET", "/x", Reply{.body = "own"});
    EXPECT_EQ(&own.ca(), ca.get());
    EXPECT_EQ(fetch(own, "/x").body, "own");
    EXPECT_EQ(fetch(own, "/x", {.ca_pem = &TestCa::shared()->ca_pem()}).code,
              CURLE_PEER_FAILED_VERIFICATION);

    Server plain(Scheme::http);
    plain.route("GET", "/x", Reply{.body = "plain"});
    EXPECT_TRUE(plain.base_url().starts_with("http://127.0.0.1:"));
    Result result = fetch(plain, "/x");
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, "plain");
}

TEST(TestnetServer, KeysMadeElsewhereOnAGivenPort) {
    // A CA and leaf from outside (here: another TestCa's PEM texts) serve as they are.
    const TestCa made;
    auto loaded =
        std::make_shared<const TestCa>(made.ca_pem(), made.leaf_cert_pem(), made.leaf_key_pem());
    // A short-lived server finds a free port; after it is destroyed, the port is bound again on
    // purpose.
    int port = 0;
    {
        Server probe(Scheme::https, loaded);
        port = probe.port();
    }
    Server server(Scheme::https, loaded, port);
    server.route("GET", "/x", Reply{.body = "fixed"});
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(port));
    Result result = fetch(server, "/x", {.ca_pem = &made.ca_pem()});
    EXPECT_EQ(result.code, CURLE_OK) << curl_easy_strerror(result.code);
    EXPECT_EQ(result.body, "fixed");

    // A second server cannot take the same port.
    EXPECT_THROW(Server(Scheme::https, loaded, port), std::runtime_error);
    EXPECT_THROW(Server(Scheme::https, loaded, 65536), std::invalid_argument);

    // Keys that do not belong together are refused at once, not at the first handshake.
    const TestCa other;
    // In turn: a leaf key that does not match the certificate, a CA that did not sign the leaf,
    // and text that is not PEM.
    EXPECT_THROW(TestCa(made.ca_pem(), made.leaf_cert_pem(), other.leaf_key_pem()),
                 std::runtime_error);
    EXPECT_THROW(TestCa(other.ca_pem(), made.leaf_cert_pem(), made.leaf_key_pem()),
                 std::runtime_error);
    EXPECT_THROW(TestCa("not a certificate", made.leaf_cert_pem(), made.leaf_key_pem()),
                 std::runtime_error);
}

TEST(TestnetServer, AnswersScriptedStatusHeadersAndBodies) {
    Server server;
    // 2 MiB is 2,097,152 bytes, the content-length expected below.
    const std::string two_mib = pattern_body(2 * 1024 * 1024);
    server.route("GET", "/doc.json",
                 Reply{.headers = {{"Content-Type", "application/json"},
                                   {"ETag", "\"v1\""},
                                   {"Last-Modified", "Wed, 16 Dec 2026 05:00:00 GMT"}},
                       .body = R"({"a":1})"});
    server.route("GET", "/moved",
                 Reply{.status = 301, .headers = {{"Location", "/doc.json"}}, .body = "moved"});
    server.route("GET", "/big", Reply{.body = two_mib});
    server.route("GET", "/empty", Reply{});
    server.route("POST", "/fail", Reply{.status = 500, .body = "boom"});
    // A 204 carries no body, so the scripted body is dropped on the way out.
    server.route("GET", "/nothing", Reply{.status = 204, .body = "dropped"});

    struct Case {
        std::string method;
        std::string path;
        long status;
        std::string body;
        std::map<std::string, std::string> headers{};
    };
    // Routes match on both method and path, and path case matters, so DELETE and /DOC.json get 404
    // "no route". HEAD still reports the GET's headers, including content-length 7.
    const Case cases[] = {
        {"GET",
         "/doc.json",
         200,
         R"({"a":1})",
         {{"content-type", "application/json"},
          {"etag", "\"v1\""},
          {"last-modified", "Wed, 16 Dec 2026 05:00:00 GMT"},
          {"content-length", "7"}}},
        // Redirects are answered as scripted; following them is the client's business.
        {"GET", "/moved", 301, "moved", {{"location", "/doc.json"}}},
        {"GET", "/big", 200, two_mib, {{"content-length", "2097152"}}},
        {"GET", "/empty", 200, "", {{"content-length", "0"}}},
        {"POST", "/fail", 500, "boom", {}},
        {"GET", "/nothing", 204, "", {}},
        {"HEAD", "/doc.json", 200, "", {{"etag", "\"v1\""}, {"content-length", "7"}}},
        {"GET", "/unknown", 404, "no route", {}},
        {"DELETE", "/doc.json", 404, "no route", {}},
        {"GET", "/DOC.json", 404, "no route", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        Result result =
            fetch(server, c.path, {.method = c.method, .body = c.method == "POST" ? "x" : ""});
        EXPECT_EQ(result.code, CURLE_OK) << curl_easy_strerror(result.code);
        EXPECT_EQ(result.status, c.status);
        // Sizes are compared first, and the bodies as a boolean, so a 2 MiB mismatch does not
        // print both bodies.
        EXPECT_EQ(result.body.size(), c.body.size());
        EXPECT_TRUE(result.body == c.body);
        for (const auto& [name, value] : c.headers) {
            const auto found = result.headers.find(name);
            // "(none)" marks a header that did not arrive, so a missing header fails with a
            // readable value.
            EXPECT_EQ(found == result.headers.end() ? "(none)" : found->second, value) << name;
        }
    }
}

TEST(TestnetServer, LogsEveryRequestCompletely) {
    Server server;
    server.route("POST", "/api/login", Reply{.body = "{}"});
    ASSERT_EQ(fetch(server, "/api/login",
                    {.method = "POST",
                     .headers = {"Content-Type: application/json", "X-Trace: abc",
                                 "Accept-Encoding: gzip"},
                     .body = R"({"user":"u"})"})
                  .code,
              CURLE_OK);
    // Requests to unrouted paths still count; the curl code is OK even though the status is 404.
    ASSERT_EQ(fetch(server, "/missing%20file?flow=f1&key=k%2B1").code, CURLE_OK);
    ASSERT_EQ(fetch(server, "/api/login", {.method = "HEAD"}).code, CURLE_OK);

    const std::vector<Request> log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(server.request_count(), 3u);

    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/login");
    EXPECT_EQ(log[0].body, R"({"user":"u"})");
    EXPECT_EQ(log[0].header("x-trace"), "abc");
    EXPECT_EQ(log[0].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    // Header lookup ignores case; Host carries the loopback address and the server's port.
    EXPECT_EQ(log[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    // Only headers actually sent are present, and nothing server-side is added.
    EXPECT_EQ(log[0].header("REMOTE_ADDR"), std::nullopt);

    // Unknown routes are logged too, with the target as sent and the decoded parts.
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].target, "/missing%20file?flow=f1&key=k%2B1");
    EXPECT_EQ(log[1].path, "/missing file");
    EXPECT_EQ(log[1].query_value("flow"), "f1");
    // The query is percent-decoded, so "%2B" becomes "+", and "%20" in the path became a space.
    EXPECT_EQ(log[1].query_value("key"), "k+1");
    EXPECT_TRUE(log[1].body.empty());

    EXPECT_EQ(log[2].method, "HEAD");

    server.clear_log();
    EXPECT_TRUE(server.requests().empty());
    // clear_log also resets the in-flight peak to 0.
    EXPECT_EQ(server.peak_in_flight(), 0u);
}

TEST(TestnetServer, ScriptedSequencesAndFailFirst) {
    Server server;
    // The first two requests get 503 and every later one gets the normal reply.
    server.route("GET", "/flaky", Reply{.body = "ok", .fault = Fault::fail_first(2, 503)});
    server.route("GET", "/seq",
                 sequence({Reply{.status = 502}, Reply{.status = 200, .body = "second"}}));
    // An exception from a handler becomes a 500 whose body is the exception's message.
    server.route("GET", "/throws", Handler([](const Request&) -> Reply {
                     throw std::runtime_error("handler failed");
                 }));

    std::vector<long> statuses;
    for (int i = 0; i < 3; ++i) {
        statuses.push_back(fetch(server, "/flaky").status);
    }
    EXPECT_EQ(statuses, (std::vector<long>{503, 503, 200}));
    EXPECT_EQ(fetch(server, "/flaky").body, "ok");

    EXPECT_EQ(fetch(server, "/seq").status, 502);
    EXPECT_EQ(fetch(server, "/seq").body, "second");
    EXPECT_EQ(fetch(server, "/seq").body, "second");

    Result thrown = fetch(server, "/throws");
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.body, "handler failed");
}

// The head is measured as the client sent it: a header that takes it one byte over
// the limit is refused, one byte less is not.
TEST(TestnetServer, LargeHeadsAreRefusedPastTheLimit) {
    Server server;
    server.route("GET", "/h", Reply{.body = "ok", .fault = Fault::refuse_large_head(1024)});
    const Result plain = fetch(server, "/h");
    EXPECT_EQ(plain.status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    // Counts the request line and the final blank line; each header adds ": " and CR LF, 4 bytes
    // besides its name and value.
    std::size_t head = std::string("GET /h HTTP/1.1\r\n\r\n").size();
    const Request first = server.requests().at(0);
    for (const auto& [name, value] : first.headers) {
        head += name.size() + value.size() + 4;
    }
    // "X-Pad: " and its line end.
    const std::size_t fits = 1024 - head - 9;
    EXPECT_EQ(fetch(server, "/h", {.headers = {"X-Pad: " + std::string(fits, 'p')}}).body, "ok");
    const Result refused =
        fetch(server, "/h", {.headers = {"X-Pad: " + std::string(fits + 1, 'p')}});
    EXPECT_EQ(refused.status, 431);
    EXPECT_EQ(refused.body, "");
    // The refused request is still logged, which makes three entries.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(TestnetServer, ConditionalRequestsGetNotModified) {
    Server server;
    const std::string modified = "Wed, 16 Dec 2026 05:00:00 GMT";
    // conditional answers 304 with an empty body when a validator matches, and keeps the ETag and
    // Last-Modified headers.
    server.route("GET", "/file",
                 conditional(Reply{.headers = {{"ETag", "\"abc\""}, {"Last-Modified", modified}},
                                   .body = "content"}));
    struct Case {
        std::vector<std::string> headers;
        long status;
        std::string body;
    };
    // A weak tag and a tag inside a list both match. If-Modified-Since at or after the stored date
    // gives 304, and before it gives 200.
    const Case cases[] = {
        {{}, 200, "content"},
        {{"If-None-Match: \"abc\""}, 304, ""},
        {{"If-None-Match: W/\"abc\""}, 304, ""},
        {{"If-None-Match: \"x\", \"abc\""}, 304, ""},
        {{"If-None-Match: \"other\""}, 200, "content"},
        // If-None-Match wins over If-Modified-Since.
        {{"If-None-Match: \"other\"", "If-Modified-Since: " + modified}, 200, "content"},
        {{"If-Modified-Since: " + modified}, 304, ""},
        {{"If-Modified-Since: Thu, 17 Dec 2026 00:00:00 GMT"}, 304, ""},
        {{"If-Modified-Since: Tue, 15 Dec 2026 00:00:00 GMT"}, 200, "content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "plain" : c.headers.front());
        Result result = fetch(server, "/file", {.headers = c.headers});
        EXPECT_EQ(result.code, CURLE_OK);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.body, c.body);
        // operator[] inserts an empty value when the header is missing, so an absent header fails
        // the check instead of throwing.
        EXPECT_EQ(result.headers["etag"], "\"abc\"");
        EXPECT_EQ(result.headers["last-modified"], modified);
    }
}

TEST(TestnetServer, StallBeforeHeadersTimesTheClientOut) {
    Server server;
    server.route("GET", "/stall",
                 Reply{.body = "late", .fault = Fault::stall_before_headers(forever)});
    server.route("GET", "/slow",
                 Reply{.body = "late", .fault = Fault::stall_before_headers(300ms)});

    // The stall never ends, so curl's 300 ms limit is what ends the request.
    Result stalled = fetch(server, "/stall", {.timeout = 300ms});
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(stalled.status, 0);  // no head arrived
    EXPECT_GE(stalled.elapsed, 250ms);

    Result slow = fetch(server, "/slow");
    EXPECT_EQ(slow.code, CURLE_OK);
    EXPECT_EQ(slow.body, "late");
    // 290 ms leaves 10 ms of timer slack under the 300 ms stall.
    EXPECT_GE(slow.elapsed, 290ms);
}

TEST(TestnetServer, BodyFaultsAsTheClientSeesThem) {
    Server server;
    const std::string body = pattern_body(100'000);
    // stall_mid_body sends the head and the first 1000 bytes and then waits; `forever` never
    // resumes and 200 ms does.
    server.route("GET", "/mid", Reply{.body = body, .fault = Fault::stall_mid_body(1000, forever)});
    server.route("GET", "/pause", Reply{.body = body, .fault = Fault::stall_mid_body(1000, 200ms)});
    server.route("GET", "/close", Reply{.body = body, .fault = Fault::close_after(40'000)});
    server.route("GET", "/close0", Reply{.body = body, .fault = Fault::close_after(0)});
    server.route("GET", "/longer",
                 Reply{.body = body, .fault = Fault::wrong_content_length(100'001)});
    server.route("GET", "/zero", Reply{.body = body, .fault = Fault::wrong_content_length(0)});
    server.route("GET", "/shorter", Reply{.body = body, .fault = Fault::wrong_content_length(10)});
    server.route("GET", "/chunks",
                 Reply{.headers = {{"Content-Type", "text/plain"}},
                       .body = body.substr(0, 40),
                       .fault = Fault::slow_chunks(10, 100ms)});

    // The head and the first bytes must arrive inside the limit, TLS handshake
    // included: long enough for that on a loaded machine.
    Result mid = fetch(server, "/mid", {.timeout = 5s});
    EXPECT_EQ(mid.code, CURLE_OPERATION_TIMEDOUT);
    // The head arrived before the stall, so curl has a status and content-length while the
    // transfer still times out.
    EXPECT_EQ(mid.status, 200);
    EXPECT_EQ(mid.headers["content-length"], "100000");
    EXPECT_EQ(mid.body, body.substr(0, 1000));

    Result pause = fetch(server, "/pause");
    EXPECT_EQ(pause.code, CURLE_OK);
    EXPECT_EQ(pause.body, body);
    EXPECT_GE(pause.elapsed, 190ms);

    Result closed = fetch(server, "/close");
    // The connection closes after 40,000 of the 100,000 declared bytes, which curl reports as a
    // partial file.
    EXPECT_EQ(closed.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(closed.headers["content-length"], "100000");
    EXPECT_EQ(closed.body, body.substr(0, 40'000));

    Result closed0 = fetch(server, "/close0");
    EXPECT_EQ(closed0.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(closed0.status, 200);
    EXPECT_TRUE(closed0.body.empty());

    Result longer = fetch(server, "/longer");
    // The declared length is one byte more than the body sent, so all of the body arrives and curl
    // still reports a partial file.
    EXPECT_EQ(longer.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(longer.headers["content-length"], "100001");
    EXPECT_EQ(longer.body, body);

    Result shorter = fetch(server, "/shorter");
    // With a declared length of 10, curl stops after 10 bytes and considers the transfer complete.
    EXPECT_EQ(shorter.code, CURLE_OK);
    EXPECT_EQ(shorter.headers["content-length"], "10");
    EXPECT_EQ(shorter.body, body.substr(0, 10));

    // Bodies are never compressed, whatever the client accepts.
    Result zero = fetch(server, "/zero");
    EXPECT_EQ(zero.code, CURLE_OK);
    EXPECT_EQ(zero.headers["content-length"], "0");
    EXPECT_TRUE(zero.body.empty());

    // 40 bytes in chunks of 10 make four chunks with 100 ms between them, and no compression
    // despite the Accept-Encoding.
    Result chunks = fetch(server, "/chunks", {.headers = {"Accept-Encoding: gzip, br"}});
    EXPECT_EQ(chunks.code, CURLE_OK);
    EXPECT_EQ(chunks.headers["transfer-encoding"], "chunked");
    EXPECT_EQ(chunks.body, body.substr(0, 40));
    EXPECT_GE(chunks.elapsed, 290ms);  // three pauses between four chunks
}

TEST(TestnetServer, CountsPeakRequestsInFlight) {
    Server server;
    // More clients than curl's usual per-host connection count, so peak_in_flight must reach 48
    // through parallel connections.
    constexpr int kClients = 48;
    // Each answer waits until every client's request has arrived, so all of them
    // are in flight together exactly when the server can hold them all.
    server.route("GET", "/wait", Handler([&server](const Request&) {
                     server.wait_for_requests(kClients, testsupport::patience);
                     return Reply{.body = "x"};
                 }));

    CURLM* multi = curl_multi_init();
    // results is sized once and never grows, so each handle's WRITEDATA pointer to its element
    // stays valid.
    std::vector<Result> results(kClients);
    // Moving the unique_ptrs when the vector grows leaves each curl_slist where it is, so every
    // handle's header pointer stays valid.
    std::vector<SlistPtr> lists;
    std::vector<EasyPtr> handles;
    const std::string url = server.url("/wait");
    for (int i = 0; i < kClients; ++i) {
        lists.emplace_back(nullptr, &curl_slist_free_all);
        handles.push_back(
            make_easy(url, {.ca_pem = &server.ca().ca_pem()}, results[i], lists.back()));
        curl_multi_add_handle(multi, handles.back().get());
    }
    // perform drives all transfers; poll waits up to 100 ms for activity, and the loop ends when
    // none are running.
    int running = 1;
    while (running > 0) {
        curl_multi_perform(multi, &running);
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    int left = 0;
    // Drains the completion messages, so each finished transfer's curl code is checked.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        EXPECT_EQ(message->data.result, CURLE_OK) << curl_easy_strerror(message->data.result);
    }
    // Handles are detached before the multi handle is cleaned up; the easy handles are freed later
    // by their unique_ptrs.
    for (auto& handle : handles) {
        curl_multi_remove_handle(multi, handle.get());
    }
    curl_multi_cleanup(multi);

    for (const Result& result : results) {
        EXPECT_EQ(result.body, "x");
    }
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(server.peak_in_flight(), static_cast<std::size_t>(kClients));

    // Sequential requests never overlap.
    server.clear_log();
    // Routes can be added to a running server; a later route is served like the first ones.
    server.route("GET", "/quick", Reply{.body = "q"});
    for (int i = 0; i < 3; ++i) {
        fetch(server, "/quick");
    }
    EXPECT_EQ(server.peak_in_flight(), 1u);
}

TEST(TestnetServer, StopEndsStallsAtOnce) {
    // Held by unique_ptr so that destruction can be triggered after stop, checking that the
    // destructor copes with a stopped server.
    auto server = std::make_unique<Server>();
    server->route("GET", "/head",
                  Reply{.body = "x", .fault = Fault::stall_before_headers(forever)});
    server->route("GET", "/body",
                  Reply{.body = pattern_body(5000), .fault = Fault::stall_mid_body(10, forever)});
    server->route("GET", "/chunks",
                  Reply{.body = pattern_body(50), .fault = Fault::slow_chunks(1, 60s)});

    std::vector<std::future<Result>> clients;
    for (const char* path : {"/head", "/body", "/chunks"}) {
        // Each client runs on its own thread with a 30 s limit, so stop, not curl, has to end them
        // well before that.
        clients.push_back(std::async(std::launch::async, [&server, path] {
            return fetch(*server, path, {.timeout = 30s});
        }));
    }
    // Makes sure all three requests have reached their handlers before stop is timed.
    ASSERT_TRUE(server->wait_for_requests(3, testsupport::patience));
    std::this_thread::sleep_for(100ms);  // let the stalls begin

    const auto start = Clock::now();
    server->stop();
    EXPECT_LT(Clock::now() - start, 5s);
    for (auto& client : clients) {
        Result result = client.get();
        EXPECT_NE(result.code, CURLE_OK);
        // Ending with an error that is not a timeout shows the server broke the connection rather
        // than curl giving up.
        EXPECT_NE(result.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_LT(result.elapsed, 10s);
    }
    server->stop();  // a second stop is harmless, and so is the destructor after it
    server.reset();
}

// Whether a socket of this process is the server's end of `client`'s connection,
// waiting up to `limit` for the server to accept it.
bool accepted_from(int client, std::chrono::milliseconds limit) {
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0) {
        return false;
    }
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up) {
        DIR* dir = ::opendir("/proc/self/fd");
        if (dir == nullptr) {
            return false;
        }
        bool found = false;
        while (const dirent* entry = ::readdir(dir)) {
            // The directory also lists "." and "..", and atoi turns those into 0.
            const int fd = std::atoi(entry->d_name);
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            if (fd != client && fd != ::dirfd(dir) &&
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
                peer.sin_family == AF_INET && peer.sin_port == mine.sin_port) {
                found = true;
            }
        }
        ::closedir(dir);
        if (found) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(TestnetServer, StopDoesNotWaitForIdleConnections) {
    for (const Scheme scheme : {Scheme::https, Scheme::http}) {
        // The same idle and silent connections are tried on both schemes, as TLS and plain
        // connections may be held differently.
        auto server = std::make_unique<Server>(scheme);
        server->route("GET", "/a", Reply{.body = "a"});
        // The handle keeps its connection open after the transfer.
        Result result;
        SlistPtr list(nullptr, &curl_slist_free_all);
        // The easy handle stays alive after the transfer, so curl keeps its connection to the
        // server open.
        EasyPtr easy =
            make_easy(server->url("/a"), {.ca_pem = &server->ca().ca_pem()}, result, list);
        ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
        EXPECT_EQ(result.body, "a");

        // A client that connected and never sent a byte holds its connection for the
        // read limit of minutes: stop ends it with the idle one, at once.
        const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(silent, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        // The server must have accepted the connection, not merely queued it, for the stop to face
        // an open read.
        ASSERT_TRUE(accepted_from(silent, testsupport::patience));

        const auto start = Clock::now();
        // Destroying the server stops it; the 20 s bound is far below the minutes-long read limit
        // that would hold otherwise.
        server.reset();
        EXPECT_LT(Clock::now() - start, 20s);
        ::close(silent);
    }
}

}  // namespace
}  // namespace zolvantia::testnet
