#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/temporary_file.hpp"
#include "raw_peer.hpp"
#include "tessarine/cache_meta.hpp"
#include "tessarine/download_engine.hpp"
#include "test_env.hpp"
#include "testnet/dead_ends.hpp"
#include "testnet/server.hpp"
#include "testsupport/child.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/planted.hpp"
#include "testsupport/special_entries.hpp"
#include "testsupport/temp_dir.hpp"

// The network tests trust the test authority through the test-only entry point.
#ifdef ZV_TEST_HOOKS
namespace tessarine {
namespace {

using namespace std::chrono_literals;
using zolvantia::testnet::Fault;
using zolvantia::testnet::Reply;
using zolvantia::testnet::Server;
using zolvantia::testsupport::patience;
using zolvantia::testsupport::TempDir;

using Call = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

class Recorder final : public DownloadHandler {
  public:
    void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                  std::uint32_t total_size) override {
        calls.emplace_back(count, total_count, size, total_size);
    }
    std::vector<Call> calls;
};

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("ZOLVANTIA_VERIFY_HTTP")) {
            out.push_back(line);
        }
    }
    return out;
}

// The line without its elapsed time, which varies.
std::string without_elapsed(const std::string& line) {
    return line.substr(0, line.rfind(" elapsed_ms="));
}

std::vector<std::string> folder_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// For answers that must arrive: the defaults, since a loaded machine can take
// seconds for a loopback TLS handshake.
DownloadLimits patient_limits() {
    DownloadLimits limits;
    limits.cached_request_timeout = 60s;
    return limits;
}

// A short low-speed limit, so that the stalls it must end cost about a second.
DownloadLimits quick_limits() {
    DownloadLimits limits = patient_limits();
    limits.low_speed_time = 1s;
    return limits;
}

// For the stalls a cached copy must cut short; a loaded machine can take longer
// than this for a TLS handshake, so answers that must arrive keep the default.
DownloadLimits stall_limits() {
    DownloadLimits limits = quick_limits();
    limits.cached_request_timeout = 300ms;
    return limits;
}

class Download : public ::testing::Test {
  protected:
    // One server for the suite: a server that stops waits for the idle keep-alive
    // connections of the shared client, which would cost every test a second.
    static void SetUpTestSuite() {
        suite_server = std::make_unique<Server>();
        testing::trust_extra_ca(suite_server->ca().ca_pem());
    }
    static void TearDownTestSuite() { suite_server.reset(); }
    void SetUp() override { server.clear_log(); }

    static inline std::unique_ptr<Server> suite_server;

    Entry cached(const std::string& path, const std::string& name) {
        Entry e = new_entry(server.url(path), dir / name);
        e.use_cache = true;
        return e;
    }

    // Puts a validated copy with its sidecar in place by hand.
    void seed_copy(const Entry& e, std::string_view content, std::optional<std::string> etag) {
        write_file(e.file, content);
        write_file(cache_file_path(e.file),
                   cache_meta_text(CacheMeta{e.url, static_cast<std::uint32_t>(content.size()),
                                             sha1_of(content), std::move(etag), std::nullopt}));
    }

    EntryResult run(const Entry& e, const DownloadLimits& limits = patient_limits()) {
        return run_entry_blocking(e, handler, limits);
    }

    TempDir dir;
    Server& server = *suite_server;
    Recorder handler;
};

EntrySuccess ok(EntryResult r) {
    if (auto* e = std::get_if<EntryError>(&r)) {
        ADD_FAILURE() << debug_text(*e);
        return EntrySuccess{};
    }
    return std::move(std::get<EntrySuccess>(r));
}

EntryErrorKind err(EntryResult r) {
    if (auto* s = std::get_if<EntrySuccess>(&r)) {
        ADD_FAILURE() << "unexpected success: " << debug_text(*s);
        return EntryErrorKind::internal(nullptr);
    }
    return std::move(std::get<EntryError>(r).kind);
}

TEST_F(Download, PlainBodyIsWrittenWithSizeDigestAndProgress) {
    const std::string body(5000, 'z');
    server.route("GET", "/lib.jar", Reply{200, {}, body, Fault::slow_chunks(1000, 5ms)});
    Entry e = new_entry(server.url("/lib.jar"), dir / "sub" / "lib.jar");
    e.expected_size = 5000;
    e.expected_sha1 = sha1_of(body);

    const auto& s = ok(run(e));
    EXPECT_EQ(s.inner.size, 5000u);
    EXPECT_EQ(s.inner.sha1, sha1_of(body));
    EXPECT_FALSE(s.inner.handle);
    EXPECT_EQ(read_file(e.file), body);
    // No sidecar for an entry without the cache, and no temporary file left behind.
    EXPECT_EQ(folder_names(dir / "sub"), std::vector<std::string>{"lib.jar"});
    ASSERT_GE(handler.calls.size(), 2u);
    EXPECT_EQ(handler.calls.front(), Call(0, 1, 0, 5000));
    EXPECT_EQ(handler.calls.back(), Call(1, 1, 5000, 5000));

    auto request = server.requests().at(0);
    EXPECT_EQ(request.header("User-Agent"), "tessarine/5.0.5");
    EXPECT_EQ(request.header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(request.header("If-None-Match"), std::nullopt);
}

TEST_F(Download, ChecksFailWithoutLeavingAFile) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> size;
        std::optional<Sha1> sha1;
        bool size_error;
    } cases[] = {
        {"shorter than expected", 11, std::nullopt, true},
        {"longer than expected", 9, std::nullopt, true},
        {"other-digest", 10, sha1_of("something else"), false},
    };
    server.route("GET", "/ten", Reply{200, {{"ETag", "\"t\""}}, "0123456789"});
    for (const auto& c : cases) {
        Entry e = cached("/ten", "ten");
        e.expected_size = c.size;
        e.expected_sha1 = c.sha1;
        const auto& kind = err(run(e));
        EXPECT_EQ(kind.is_invalid_size(), c.size_error) << c.name;
        EXPECT_EQ(kind.is_invalid_sha1(), !c.size_error) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
    }
}

// A body longer than expected is cut off as soon as it passes the expected size,
// instead of being received (and stored) to its end.
TEST_F(Download, BodyLongerThanExpectedIsStoppedEarly) {
    server.route("GET", "/endless",
                 Reply{200, {}, std::string(2000, 'e'), Fault::slow_chunks(100, 20ms)});
    Entry e = new_entry(server.url("/endless"), dir / "endless");
    e.expected_size = 100;
    EXPECT_TRUE(err(run(e)).is_invalid_size());
    ASSERT_FALSE(handler.calls.empty());
    EXPECT_LE(std::get<2>(handler.calls.back()), 1000u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Download, EmptyBodyMakesAnEmptyFile) {
    server.route("GET", "/empty", Reply{200, {}, ""});
    Entry e = new_entry(server.url("/empty"), dir / "empty");
    const auto& s = ok(run(e));
    EXPECT_EQ(s.inner.size, 0u);
    EXPECT_EQ(s.inner.sha1, sha1_of(""));
    ASSERT_TRUE(std::filesystem::exists(e.file));
    EXPECT_EQ(std::filesystem::file_size(e.file), 0u);
}

TEST_F(Download, BodyCutOnceIsFetchedAgainFromTheStart) {
    const std::string first = "AAAAAAAAAAAAAAAAAAAA";
    const std::string second = "BBBBBBBBBBBBBBBBBBBB";
    server.route("GET", "/cut",
                 zolvantia::testnet::sequence({
                     Reply{200, {}, first, Fault::close_after(8)},
                     Reply{200, {}, second},
                 }));
    Entry e = new_entry(server.url("/cut"), dir / "cut");
    e.expected_size = 20;
    const auto& s = ok(run(e));
    EXPECT_EQ(s.inner.sha1, sha1_of(second));
    EXPECT_EQ(read_file(e.file), second);
    EXPECT_EQ(server.request_count(), 2u);
    // Lengths once given are not taken back: both attempts count.
    EXPECT_EQ(handler.calls.back(), Call(1, 1, 28, 20));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"cut"});
}

TEST_F(Download, RetriesAreCountedOverTheWholeDownload) {
    server.route("GET", "/cut-always",
                 Reply{200, {}, std::string(100, 'x'), Fault::close_after(10)});
    for (std::uint8_t retries : {0, 2}) {
        server.clear_log();
        Entry e = new_entry(server.url("/cut-always"), dir / "cut");
        e.retries = retries;
        const auto& kind = err(run(e));
        ASSERT_NE(kind.internal_error(), nullptr);
        EXPECT_EQ(server.request_count(), retries + 1u);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST_F(Download, StatusesOtherThan200LeaveTheDestinationAlone) {
    write_file(dir / "kept", "old");
    server.route("GET", "/304", Reply{304, {{"ETag", "\"x\""}}, ""});
    server.route("GET", "/204", Reply{204, {}, ""});
    server.route("GET", "/206", Reply{206, {}, "part"});
    struct Case {
        const char* path;
        std::uint16_t status;
    } cases[] = {{"/304", 304}, {"/204", 204}, {"/206", 206}, {"/missing", 404}};
    for (const auto& c : cases) {
        Entry e = cached(c.path, "kept");
        EXPECT_EQ(err(run(e)).status(), c.status) << c.path;
        EXPECT_EQ(read_file(dir / "kept"), "old");
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"kept"});
    }
}

TEST_F(Download, SidecarIsWrittenAndMakesTheNextRequestConditional) {
    const std::string body = "asset bytes";
    server.route(
        "GET", "/a",
        zolvantia::testnet::conditional(Reply{
            200, {{"ETag", "\"v1\""}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}}, body}));
    Entry e = cached("/a", "a");
    e.keep_open = true;
    ok(run(e));
    auto meta = parse_cache_meta(read_file(cache_file_path(e.file)));
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta,
              (CacheMeta{e.url, 11, sha1_of(body), "\"v1\"", "Wed, 21 Oct 2015 07:28:00 GMT"}));

    // Second run: the copy is confirmed by 304 and handed back open at its start.
    auto file_id_before = std::filesystem::last_write_time(e.file);
    const auto& s = ok(run(e));
    EXPECT_EQ(s.inner.size, 11u);
    ASSERT_TRUE(s.inner.handle);
    char buf[32] = {};
    EXPECT_EQ(::read(s.inner.handle->get(), buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf, 11), body);
    auto second = server.requests().at(1);
    EXPECT_EQ(second.header("If-None-Match"), "\"v1\"");
    EXPECT_EQ(second.header("If-Modified-Since"), "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_EQ(std::filesystem::last_write_time(e.file), file_id_before);
    EXPECT_EQ(handler.calls.back(), Call(1, 1, 0, 0));
}

// The test server drops header lines with an empty value, so this one request is
// read off a bare socket.
TEST_F(Download, EmptyStoredEtagIsStillSent) {
    RawPeer peer([](const std::string&) {
        return std::string("HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
    });
    Entry e = new_entry(peer.url("/e"), dir / "e");
    e.use_cache = true;
    seed_copy(e, "cached", "");
    ok(run(e));
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\r\nIf-None-Match:\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[0].find("If-Modified-Since"), std::string::npos);
}

// A sidecar is a local file anyone may edit: a validator that could never have been a
// header value (a line break, a NUL) damages it, and the request goes out without any
// condition, read here off a bare socket.
TEST_F(Download, ValidatorsThatAreNoHeaderValuesMakeTheRequestUnconditional) {
    RawPeer peer([](const std::string&) {
        return std::string(
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfresh");
    });
    const std::string breaks[] = {"\r", "\n", "\r\n", std::string(1, '\0')};
    int n = 0;
    for (bool in_etag : {true, false}) {
        for (const std::string& cut : breaks) {
            SCOPED_TRACE(::testing::Message() << (in_etag ? "etag " : "last_modified ") << n);
            Entry e = new_entry(peer.url("/v"), dir / ("v" + std::to_string(n++)));
            e.use_cache = true;
            const std::string bad = "\"v\"" + cut + "X-Injected: yes";
            const std::string good = "Wed, 21 Oct 2015 07:28:00 GMT";
            write_file(e.file, "cached");
            write_file(cache_file_path(e.file),
                       cache_meta_text(CacheMeta{e.url, 6, sha1_of("cached"),
                                                 in_etag ? bad : "\"v\"", in_etag ? good : bad}));
            const auto& s = ok(run(e));
            EXPECT_EQ(s.inner.size, 5u);
            EXPECT_EQ(read_file(e.file), "fresh");
            const auto requests = peer.requests();
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.back().find("If-None-Match"), std::string::npos) << requests.back();
            EXPECT_EQ(requests.back().find("If-Modified-Since"), std::string::npos)
                << requests.back();
            EXPECT_EQ(requests.back().find("X-Injected"), std::string::npos) << requests.back();
        }
    }
}

// A proxy's answer to CONNECT is not the server's response: when the tunnel breaks
// right after it, the download falls back to its validated copy like any failed
// connection, and leaves no temporary file.
TEST_F(Download, ProxyTunnelAnswerIsNotTheResponse) {
    RawPeer proxy([](const std::string&) {
        return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
    });
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnv https_proxy("https_proxy", proxy_url.c_str());
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    ScopedEnv env("ZOLVANTIA_VERIFY_HTTP", "1");
    Entry e = cached("/behind-proxy", "proxied");
    seed_copy(e, "validated", "\"v\"");

    ::testing::internal::CaptureStderr();
    auto result = run(e);
    auto lines = lines_of(::testing::internal::GetCapturedStderr());

    const auto& s = ok(std::move(result));
    EXPECT_EQ(s.inner.sha1, sha1_of("validated"));
    const auto requests = proxy.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests[0].starts_with("CONNECT ")) << requests[0];
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("phase=verified_cache_fallback "), std::string::npos)
        << lines.back();
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("phase=response_headers "), std::string::npos) << line;
    }
    EXPECT_EQ(read_file(e.file), "validated");
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"proxied", "proxied.cache"}));
}

// A redirect status whose Location is empty is not followed: it is the final answer
// and fails with its own status. The test server drops empty header values, so the
// answer comes off a bare socket.
TEST_F(Download, RedirectWithoutTargetFailsWithItsStatus) {
    RawPeer peer([](const std::string&) {
        return std::string(
            "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
    });
    ScopedEnv env("ZOLVANTIA_VERIFY_HTTP", "1");
    Entry e = new_entry(peer.url("/nowhere"), dir / "nowhere");
    e.use_cache = true;
    ::testing::internal::CaptureStderr();
    auto result = run(e);
    auto lines = lines_of(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(err(std::move(result)).status(), 302);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("phase=response_headers "), std::string::npos) << lines.back();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A 3xx whose Location is empty is the final answer also when it carries a body.
TEST_F(Download, RedirectWithoutTargetAndABodyFailsWithItsStatus) {
    struct Case {
        std::string reply;
        std::uint16_t status;
    } cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 5\r\n\r\nhello", 302},
        {"HTTP/1.1 301 Moved\r\nLocation:\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         301},
    };
    ScopedEnv env("ZOLVANTIA_VERIFY_HTTP", "1");
    for (const auto& [head, status] : cases) {
        RawPeer peer([&](const std::string&) { return head; });
        Entry e = new_entry(peer.url("/nowhere"), dir / "nowhere");
        e.use_cache = true;
        ::testing::internal::CaptureStderr();
        auto result = run(e);
        auto lines = lines_of(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(err(std::move(result)).status(), status) << head;
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("phase=response_headers "), std::string::npos) << head;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << head;
    }
}

// Replies that break before a final head was received fail like a request that could
// not be sent: with a validated copy at hand, the copy is the answer.
TEST_F(Download, BrokenHeadsFallBackToTheValidatedCopy) {
    std::string long_line =
        "HTTP/1.1 200 OK\r\nX-Long: " + std::string(150 * 1024, 'a') + "\r\n\r\n";
    std::string many_lines = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 3500; ++i) {
        many_lines += "X-Many-" + std::to_string(i) + ": " + std::string(95, 'm') + "\r\n";
    }
    many_lines += "\r\n";
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"a TLS alert", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
        {"a broken status line", "HTTP/1.1 2x0 OK\r\nContent-Length: 3\r\n\r\nnew"},
        {"one huge header line", long_line},
        {"too many header lines", many_lines},
        {"nothing at all", ""},
    };
    ScopedEnv env("ZOLVANTIA_VERIFY_HTTP", "1");
    for (const auto& c : cases) {
        RawPeer peer([&](const std::string&) { return c.reply; });
        Entry e = new_entry(peer.url("/jar"), dir / "jar");
        e.use_cache = true;
        seed_copy(e, "validated", "\"v\"");
        ::testing::internal::CaptureStderr();
        auto result = run(e);
        auto lines = lines_of(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(ok(std::move(result)).inner.sha1, sha1_of("validated")) << c.name;
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_NE(lines.back().find("phase=verified_cache_fallback "), std::string::npos)
            << c.name << ": " << lines.back();
        EXPECT_EQ(read_file(e.file), "validated") << c.name;
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"jar", "jar.cache"}))
            << c.name;
    }
}

// A redirect to a scheme other than the web's is the server's final answer, copy or not.
TEST_F(Download, RedirectToAnotherSchemeIsFinalWithACopy) {
    RawPeer peer([](const std::string&) {
        return std::string(
            "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n");
    });
    Entry e = new_entry(peer.url("/to-file"), dir / "to-file");
    e.use_cache = true;
    seed_copy(e, "validated", "\"v\"");
    const auto& kind = err(run(e));
    auto* transport = dynamic_cast<const TransportError*>(kind.internal_error());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->transport_class(), TransportClass::Other) << transport->debug();
    EXPECT_EQ(read_file(e.file), "validated");
}

// A 304 confirms the copy; a Location beside it sends no further request.
TEST_F(Download, NotModifiedWithALocationIsFinal) {
    RawPeer peer([&](const std::string&) {
        return std::string("HTTP/1.1 304 Not Modified\r\nLocation: /elsewhere\r\n\r\n");
    });
    Entry e = new_entry(peer.url("/nm"), dir / "nm");
    e.use_cache = true;
    seed_copy(e, "validated", "\"v\"");
    EXPECT_EQ(ok(run(e)).inner.sha1, sha1_of("validated"));
    EXPECT_EQ(peer.requests().size(), 1u);
}

// Trailers of a chunked body are not response headers: an ETag among them must not
// make a sidecar for a response that carried no validator.
TEST_F(Download, TrailerValidatorsWriteNoSidecar) {
    RawPeer peer([](const std::string&) {
        return std::string(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: ETag\r\n"
            "Connection: close\r\n\r\n3\r\nabc\r\n0\r\nETag: \"late\"\r\n\r\n");
    });
    Entry e = new_entry(peer.url("/t"), dir / "t");
    e.use_cache = true;
    EXPECT_EQ(ok(run(e)).inner.sha1, sha1_of("abc"));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"t"});
}

TEST_F(Download, ResponseWithoutValidatorsWritesNoSidecar) {
    server.route("GET", "/plain", Reply{200, {}, "x"});
    server.route("GET", "/lm",
                 Reply{200, {{"Last-Modified", "Thu, 01 Jan 1970 00:00:00 GMT"}}, "y"});
    server.route("GET", "/bad", Reply{200, {{"ETag", "\"caf\xc3\xa9\""}}, "z"});
    ok(run(cached("/plain", "plain")));
    EXPECT_FALSE(std::filesystem::exists(dir / "plain.cache"));
    ok(run(cached("/bad", "bad")));
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.cache"));
    ok(run(cached("/lm", "lm")));
    auto meta = parse_cache_meta(read_file(dir / "lm.cache"));
    ASSERT_TRUE(meta);
    EXPECT_FALSE(meta->etag);
    EXPECT_EQ(meta->last_modified, "Thu, 01 Jan 1970 00:00:00 GMT");
}

// A server that refuses request heads over 8 KiB, as nginx and Apache do a header line
// over 8 KiB, and answers conditional requests for `reply`.
zolvantia::testnet::Handler refusing_large_heads(Reply reply, std::size_t limit = 8192) {
    return [inner = zolvantia::testnet::conditional(std::move(reply)),
            limit](const zolvantia::testnet::Request& request) {
        Reply answer = inner(request);
        answer.fault = Fault::refuse_large_head(limit);
        return answer;
    };
}

// A validator far longer than real ones is neither kept nor sent: a server that sends
// one (20 KB, or 90 KB, still within what the transport reads) and refuses heads over
// 8 KiB serves its entry on every run, its short validator making the later requests
// conditional.
TEST_F(Download, ValidatorsPastTheBoundAreNeitherKeptNorSent) {
    const std::string modified = "Wed, 21 Oct 2015 07:28:00 GMT";
    for (const std::size_t length : {std::size_t{20'000}, std::size_t{90'000}}) {
        SCOPED_TRACE(length);
        server.clear_log();
        const std::string path = "/long-etag-" + std::to_string(length);
        server.route("GET", path,
                     refusing_large_heads(Reply{200,
                                                {{"ETag", "\"" + std::string(length, 'e') + "\""},
                                                 {"Last-Modified", modified}},
                                                "entry body"}));
        Entry e = cached(path, "long" + std::to_string(length));
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(ok(run(e)).inner.sha1, sha1_of("entry body"));
        }
        auto meta = parse_cache_meta(read_file(cache_file_path(e.file)));
        ASSERT_TRUE(meta);
        EXPECT_FALSE(meta->etag);
        EXPECT_EQ(meta->last_modified, modified);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        for (const auto& request : requests) {
            EXPECT_FALSE(request.header("If-None-Match"));
        }
        EXPECT_EQ(requests[2].header("If-Modified-Since"), modified);
    }
    // Only a Last-Modified past the bound: no validator to keep, so no sidecar.
    server.route("GET", "/long-date",
                 Reply{200, {{"Last-Modified", std::string(kMaxValidatorBytes + 1, 'd')}}, "x"});
    ok(run(cached("/long-date", "long-date")));
    EXPECT_FALSE(std::filesystem::exists(dir / "long-date.cache"));
    // At the bound a validator is kept.
    const std::string longest = std::string(kMaxValidatorBytes, 'f');
    server.route("GET", "/longest", Reply{200, {{"ETag", longest}}, "y"});
    ok(run(cached("/longest", "longest")));
    auto kept = parse_cache_meta(read_file(dir / "longest.cache"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->etag, longest);
}

// A sidecar holding a validator past the bound (an older engine's, or one put there by
// hand) is damaged: the request goes out without condition and the entry is refreshed,
// never refused for its head (20 KB) nor stuck on its copy because the request could
// not be sent (2 MB).
TEST_F(Download, ASidecarWithAValidatorPastTheBoundIsDamaged) {
    for (const std::size_t length : {std::size_t{20'000}, std::size_t{2'000'000}}) {
        for (const bool in_etag : {true, false}) {
            SCOPED_TRACE(::testing::Message() << length << (in_etag ? " etag" : " date"));
            server.clear_log();
            server.route("GET", "/stored",
                         refusing_large_heads(Reply{200, {{"ETag", "\"v2\""}}, "fresh"}));
            Entry e = cached("/stored", "stored");
            const std::string validator(length, 'v');
            write_file(e.file, "cached");
            write_file(
                cache_file_path(e.file),
                cache_meta_text(CacheMeta{e.url, 6, sha1_of("cached"),
                                          in_etag ? std::optional(validator) : std::nullopt,
                                          in_etag ? std::nullopt : std::optional(validator)}));
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(round);
                EXPECT_EQ(ok(run(e)).inner.sha1, sha1_of("fresh"));
                EXPECT_EQ(read_file(e.file), "fresh");
            }
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 3u);
            EXPECT_FALSE(requests[0].header("If-None-Match"));
            EXPECT_FALSE(requests[0].header("If-Modified-Since"));
            EXPECT_EQ(requests[2].header("If-None-Match"), "\"v2\"");
        }
    }
}

// A conditional request that a server refuses as too large is not sent again: its
// validators leave the sidecar, whose copy stays, and the next run asks without them.
// Here the validator (from an earlier deployment of the server) is within the bound,
// and this server takes heads of at most 512 bytes.
TEST_F(Download, AConditionalRequestRefusedForItsSizeIsNotRepeated) {
    server.route("GET", "/small-heads",
                 refusing_large_heads(Reply{200, {{"ETag", "\"v2\""}}, "fresh"}, 512));
    Entry e = cached("/small-heads", "small-heads");
    seed_copy(e, "cached", "\"" + std::string(900, 'o') + "\"");
    EXPECT_EQ(err(run(e)).status(), std::uint16_t{431});
    EXPECT_EQ(read_file(e.file), "cached");
    auto dropped = parse_cache_meta(read_file(cache_file_path(e.file)));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, (CacheMeta{e.url, 6, sha1_of("cached"), std::nullopt, std::nullopt}));
    for (int round = 1; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(ok(run(e)).inner.sha1, sha1_of("fresh"));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[1].header("If-None-Match"));
    EXPECT_EQ(requests[2].header("If-None-Match"), "\"v2\"");

    // The answers servers give a head too large for them drop the validators; other
    // refusals leave the sidecar as it was.
    const struct {
        int status;
        bool dropped;
    } cases[] = {{400, true},  {413, true},  {431, true},  {494, true},
                 {403, false}, {404, false}, {414, false}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.route("GET", "/refused", Reply{.status = c.status});
        Entry r = cached("/refused", "refused");
        seed_copy(r, "cached", "\"v1\"");
        const std::string before = read_file(cache_file_path(r.file));
        EXPECT_EQ(err(run(r)).status(), static_cast<std::uint16_t>(c.status));
        auto meta = parse_cache_meta(read_file(cache_file_path(r.file)));
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->etag.has_value(), !c.dropped);
        if (!c.dropped) {
            EXPECT_EQ(read_file(cache_file_path(r.file)), before);
        }
    }
}

// Every file below `folder` (a link to a folder followed), with its content.
std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            out[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
        }
    }
    return out;
}

// With no home folder the cache lies in the temporary folder, which every user may
// write, in a folder of this user's alone. One another user made first, or one open
// to the writes of others, holding a copy and sidecar that someone planted, is not
// used: the entry of an unreachable server fails instead of answering the planted copy,
// that of a reachable one is served without the cache, and nothing there is written.
// The shared folder an older engine used is never looked at.
TEST_F(Download, WithoutAHomeOnlyACacheFolderOfTheUsersAloneIsUsed) {
    namespace fs = std::filesystem;
    ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
    ScopedEnv xdg("XDG_CACHE_HOME", nullptr);
    ScopedEnv home("HOME", "relative/home");
    const fs::path own = dir / ("tessarine-cache-" + std::to_string(::geteuid()));
    const fs::path shared = dir / "tessarine-cache";
    const fs::path elsewhere = dir / "elsewhere";
    zolvantia::testnet::RefusingPort unreachable;
    const std::string gone = unreachable.url("/mc/game/version_manifest_v2.json");
    server.route("GET", "/served", Reply{200, {{"ETag", "\"s\""}}, "served"});
    const std::string served = server.url("/served");
    const auto plant = [&](const fs::path& folder, fs::perms mode) {
        fs::create_directories(folder);
        for (const std::string& url : {gone, served}) {
            const fs::path file = folder / sha1_hex(sha1_of(url));
            write_file(file, "planted");
            write_file(cache_file_path(file), cache_meta_text(CacheMeta{url, 7, sha1_of("planted"),
                                                                        "\"p\"", std::nullopt}));
        }
        fs::permissions(folder, mode);
    };
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> make;
        bool needs_root;
    } cases[] = {
        {"another user's",
         [&] {
             plant(own, fs::perms::owner_all);
             ASSERT_EQ(::chown(own.c_str(), 54321, 54321), 0);
         },
         true},
        {"open to its group", [&] { plant(own, fs::perms::owner_all | fs::perms::group_all); },
         false},
        {"open to others",
         [&] {
             plant(own, fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
         },
         false},
        {"a link to a folder of the user's",
         [&] {
             plant(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, own);
         },
         false},
    };
    for (const auto& c : cases) {
        if (c.needs_root && !root) {
            continue;  // only root can hand a folder to another user
        }
        SCOPED_TRACE(c.name);
        fs::remove_all(own);
        fs::remove_all(elsewhere);
        fs::remove_all(shared);
        plant(shared, fs::perms::all);
        c.make();
        const auto planted = files_below(own);
        ASSERT_EQ(planted.size(), 4u);

        Entry offline = new_cached_entry(gone);
        EXPECT_FALSE(offline.use_cache);
        EXPECT_TRUE(std::holds_alternative<EntryError>(run(offline)));
        Entry online = new_cached_entry(served);
        EXPECT_EQ(ok(run(online)).inner.sha1, sha1_of("served"));
        EXPECT_EQ(read_file(online.file), "served");
        EXPECT_FALSE(fs::exists(cache_file_path(online.file)));

        EXPECT_EQ(files_below(own), planted);
        EXPECT_EQ(files_below(shared).size(), 4u);
    }
    // A folder of the user's alone is the cache: its copy answers for a server that
    // cannot be reached.
    fs::remove_all(own);
    plant(own, fs::perms::owner_all);
    Entry cached_entry = new_cached_entry(gone);
    EXPECT_TRUE(cached_entry.use_cache);
    EXPECT_EQ(ok(run(cached_entry)).inner.sha1, sha1_of("planted"));
}

// Something other than a file in the place of a cached copy or of its sidecar (a
// folder, a pipe) is a damaged cache entry: the request goes out unconditionally, the
// download succeeds and reaches its caller, and no pipe is ever opened.
TEST_F(Download, AWrongKindInTheCacheNeitherFailsNorHoldsTheDownload) {
    using zolvantia::testsupport::Planted;
    const std::string body = "listing bytes";
    server.route("GET", "/listing",
                 zolvantia::testnet::conditional(Reply{200, {{"ETag", "\"v2\""}}, body}));
    for (bool at_sidecar : {false, true}) {
        for (Planted planted : {Planted::folder, Planted::pipe}) {
            SCOPED_TRACE(std::string(at_sidecar ? "sidecar " : "copy ") +
                         zolvantia::testsupport::planted_name(planted));
            server.clear_log();
            Entry e = cached("/listing", "listing");
            e.keep_open = true;
            std::filesystem::remove_all(e.file);
            std::filesystem::remove_all(cache_file_path(e.file));
            seed_copy(e, "older bytes", "\"v1\"");
            const std::filesystem::path entry = zolvantia::testsupport::plant(
                at_sidecar ? cache_file_path(e.file) : e.file, planted);
            zolvantia::testsupport::OpenWatch watch(entry);

            auto [result, in_time] =
                zolvantia::testsupport::run_freeing_pipes(dir.path(), [&] { return run(e); });
            EXPECT_TRUE(in_time) << "the download waited on a pipe";
            const auto success = ok(std::move(result));
            ASSERT_TRUE(success.inner.handle);
            char buf[64] = {};
            EXPECT_EQ(::read(success.inner.handle->get(), buf, sizeof buf),
                      static_cast<ssize_t>(body.size()));
            EXPECT_EQ(std::string(buf, body.size()), body);
            ASSERT_EQ(server.requests().size(), 1u);
            EXPECT_FALSE(server.requests()[0].header("If-None-Match"));
            EXPECT_FALSE(watch.opened());
            if (at_sidecar) {
                // The copy is fresh; the sidecar's place keeps what stands there.
                EXPECT_EQ(read_file(e.file), body);
                EXPECT_EQ(std::filesystem::symlink_status(entry).type(),
                          planted == Planted::folder ? std::filesystem::file_type::directory
                                                     : std::filesystem::file_type::fifo);
            } else if (planted == Planted::pipe) {
                // A pipe gives way to the copy as any file would, and the sidecar is
                // written for it.
                EXPECT_EQ(read_file(e.file), body);
                EXPECT_EQ(parse_cache_meta(read_file(cache_file_path(e.file)))->etag, "\"v2\"");
            } else {
                // A folder stays; the next run finds no copy there and asks again.
                EXPECT_TRUE(std::filesystem::is_directory(e.file));
                auto again = check_cached_file(e.file, cache_file_path(e.file));
                ASSERT_TRUE(again);
                EXPECT_FALSE(again->has_value());
            }
        }
    }
}

TEST_F(Download, StalledServerFallsBackToTheCachedCopyWithItsLines) {
    ScopedEnv env("ZOLVANTIA_VERIFY_HTTP", "1");
    Entry e = cached("/slow/client.jar", "client.jar");
    seed_copy(e, "validated", "\"v\"");
    server.route("GET", "/slow/client.jar",
                 Reply{200, {}, "new", Fault::stall_before_headers(patience)});

    ::testing::internal::CaptureStderr();
    auto result = run(e, stall_limits());
    auto lines = lines_of(::testing::internal::GetCapturedStderr());

    const auto& s = ok(std::move(result));
    EXPECT_EQ(s.inner.size, 9u);
    EXPECT_EQ(s.inner.sha1, sha1_of("validated"));
    EXPECT_EQ(read_file(e.file), "validated");
    const std::string prefix = "ZOLVANTIA_VERIFY_HTTP phase=";
    const std::string where = " host=127.0.0.1 path=/slow/client.jar";
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> expected = {
        prefix + "client_start" + where + " validated_cache=false",
        prefix + "client_ready" + where + " validated_cache=false",
        prefix + "cache_checked" + where + " validated_cache=true",
        prefix + "request_start" + where + " validated_cache=true",
        prefix + "verified_cache_fallback" + where + " validated_cache=true",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(without_elapsed(lines[i]), expected[i]);
        std::string elapsed = lines[i].substr(lines[i].rfind('=') + 1);
        EXPECT_FALSE(elapsed.empty());
        EXPECT_EQ(elapsed.find_first_not_of("0123456789"), std::string::npos) << lines[i];
    }
    EXPECT_TRUE(lines[0].ends_with(" elapsed_ms=0"));
    EXPECT_TRUE(lines[3].ends_with(" elapsed_ms=0"));
}

TEST_F(Download, LinesOnlyForCachedEntriesAndParsableUrls) {
    ScopedEnv env("ZOLVANTIA_VERIFY_HTTP", "1");
    server.route("GET", "/x", Reply{200, {}, "x"});
    ::testing::internal::CaptureStderr();
    ok(run(new_entry(server.url("/x"), dir / "x")));
    Entry bad = new_entry("not a url", dir / "bad");
    bad.use_cache = true;
    const auto& kind = err(run(bad));
    auto lines = lines_of(::testing::internal::GetCapturedStderr());
    EXPECT_TRUE(lines.empty());
    EXPECT_NE(kind.internal_error(), nullptr);
}

TEST_F(Download, ResponseLinesOfAFreshCachedDownload) {
    ScopedEnv env("ZOLVANTIA_VERIFY_HTTP", "1");
    server.route("GET", "/f", Reply{404, {}, ""});
    ::testing::internal::CaptureStderr();
    err(run(cached("/f", "f")));
    auto lines = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[2].find("phase=cache_checked "), std::string::npos);
    EXPECT_NE(lines[4].find("phase=response_headers "), std::string::npos);
    EXPECT_NE(lines[4].find(" validated_cache=false "), std::string::npos);
}

// A stalled server without a cached copy no longer hangs for ever: the low-speed
// limit ends the wait, and the previous file and sidecar stay as they were.
TEST_F(Download, StallWithoutCopyEndsAtTheLowSpeedLimit) {
    server.route("GET", "/stall", Reply{200, {}, "abc", Fault::stall_before_headers(patience)});
    Entry e = new_entry(server.url("/stall"), dir / "stall");
    const auto& kind = err(run(e, quick_limits()));
    auto* transport = dynamic_cast<const TransportError*>(kind.internal_error());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->transport_class(), TransportClass::Timeout) << transport->debug();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Download, BodyStallIsRetriedAfterTheLowSpeedLimit) {
    server.route("GET", "/mid",
                 zolvantia::testnet::sequence({
                     Reply{200, {}, "0123456789", Fault::stall_mid_body(4, patience)},
                     Reply{200, {}, "9876543210"},
                 }));
    Entry e = new_entry(server.url("/mid"), dir / "mid");
    // Four bytes and then silence: well under this limit at once.
    DownloadLimits limits = quick_limits();
    limits.low_speed_bytes = 1000;
    ok(run(e, limits));
    EXPECT_EQ(read_file(e.file), "9876543210");
}

// A re-fetch that breaks off keeps the validated copy that the next offline run needs.
TEST_F(Download, FailedRefetchKeepsThePreviousCopyAndSidecar) {
    Entry e = cached("/r", "r");
    e.retries = 0;
    seed_copy(e, "old copy", "\"old\"");
    const std::string sidecar_before = read_file(cache_file_path(e.file));
    server.route("GET", "/r",
                 Reply{200, {{"ETag", "\"new\""}}, std::string(64, 'n'), Fault::close_after(16)});
    err(run(e));
    EXPECT_EQ(read_file(e.file), "old copy");
    EXPECT_EQ(read_file(cache_file_path(e.file)), sidecar_before);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"r", "r.cache"}));

    // And a good answer replaces both.
    server.route("GET", "/r", Reply{200, {{"ETag", "\"new\""}}, "new copy"});
    ok(run(e));
    EXPECT_EQ(read_file(e.file), "new copy");
    EXPECT_EQ(parse_cache_meta(read_file(cache_file_path(e.file)))->etag, "\"new\"");
}

TEST_F(Download, RedirectsAreFollowedOnlyToTheWebSchemes) {
    server.route("GET", "/moved", Reply{301, {{"Location", "/target"}}, ""});
    server.route("GET", "/target", Reply{200, {}, "here"});
    server.route("GET", "/to-file", Reply{302, {{"Location", "file:///etc/hostname"}}, ""});
    ok(run(new_entry(server.url("/moved"), dir / "moved")));
    EXPECT_EQ(read_file(dir / "moved"), "here");
    EXPECT_NE(err(run(new_entry(server.url("/to-file"), dir / "to-file"))).internal_error(),
              nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "to-file"));
}

TEST_F(Download, ConnectionFailureWithoutCopyIsInternal) {
    Server closed;
    std::string url = closed.url("/gone");
    closed.stop();
    Entry e = new_entry(url, dir / "gone");
    const auto& kind = err(run(e));
    auto* transport = dynamic_cast<const TransportError*>(kind.internal_error());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->transport_class(), TransportClass::Connect);
}

// Only the trusted authorities vouch for a server: one signed by an authority of its
// own fails to connect, on every loop, and a copy at hand is the answer.
TEST_F(Download, ServerOfAnUntrustedAuthorityIsRefused) {
    Server stranger(zolvantia::testnet::Scheme::https,
                    std::make_shared<const zolvantia::testnet::TestCa>());
    stranger.route("GET", "/x", Reply{200, {}, "untrusted"});
    Batch batch;
    for (int i = 0; i < 6; ++i) {
        push_entry(batch, stranger.url("/x"), dir / ("x" + std::to_string(i)));
    }
    auto result = run_batch_blocking(batch, handler);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->errors.size(), 6u);
    for (const auto& entry : result->entries) {
        const auto& kind = std::get<EntryError>(entry).kind;
        auto* transport = dynamic_cast<const TransportError*>(kind.internal_error());
        ASSERT_NE(transport, nullptr) << debug_text(kind);
        EXPECT_EQ(transport->transport_class(), TransportClass::Connect) << transport->debug();
    }
    EXPECT_EQ(stranger.request_count(), 0u);

    Entry e = new_entry(stranger.url("/x"), dir / "copy");
    e.use_cache = true;
    seed_copy(e, "validated", "\"v\"");
    EXPECT_EQ(ok(run(e)).inner.sha1, sha1_of("validated"));
}

TEST_F(Download, ProgressCallsOfASingleEntryAndABatchOfOne) {
    const std::string body(5000, 'p');
    server.route("GET", "/p", Reply{200, {}, body, Fault::slow_chunks(1000, 30ms)});
    const std::vector<Call> single = {{0, 1, 0, 5000},    {0, 1, 1000, 5000}, {0, 1, 2000, 5000},
                                      {0, 1, 3000, 5000}, {0, 1, 4000, 5000}, {0, 1, 5000, 5000},
                                      {1, 1, 5000, 5000}};
    Entry e = new_entry(server.url("/p"), dir / "p");
    e.expected_size = 5000;
    ok(run(e));
    EXPECT_EQ(handler.calls, single);

    // A batch of one reports every chunk too (the step is 5 bytes) and its end.
    handler.calls.clear();
    std::optional<BatchResult> result;
    run_blocking([&](Runtime& runtime) {
        download_batch(runtime, {e}, *shared_http_client(), handler, 40, patient_limits(),
                       [&](BatchResult r) { result = std::move(r); });
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(handler.calls, single);
}

TEST_F(Download, ProgressOfAnEntryThatFailsAfterItsFirstChunk) {
    server.route("GET", "/f300", Reply{200, {}, std::string(1000, 'f'), Fault::close_after(300)});
    Entry e = new_entry(server.url("/f300"), dir / "f300");
    e.expected_size = 1000;
    e.retries = 0;
    err(run(e));
    EXPECT_EQ(handler.calls,
              (std::vector<Call>{{0, 1, 0, 1000}, {0, 1, 300, 1000}, {1, 1, 300, 1000}}));
}

// Progress counts only what reached the file: with the file limited to 1000 bytes, the
// chunk that fails to be written is not reported.
TEST_F(Download, ProgressCountsOnlyWrittenBytes) {
    server.route("GET", "/big",
                 Reply{200, {}, std::string(5000, 'b'), Fault::slow_chunks(1000, 5ms)});
    Entry e = new_entry(server.url("/big"), dir / "big");
    e.expected_size = 5000;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = run(e);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);

    const auto& kind = err(std::move(result));
    auto* io = dynamic_cast<const IoError*>(kind.internal_error());
    ASSERT_NE(io, nullptr) << debug_text(kind);
    EXPECT_EQ(io->error_number(), EFBIG);
    ASSERT_FALSE(handler.calls.empty());
    EXPECT_LE(std::get<2>(handler.calls.back()), 1000u);
    EXPECT_EQ(std::get<0>(handler.calls.back()), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Chunks are written together, but a length is reported only once its bytes are in the
// file: at every call, the file on disk (the temporary one, or the destination once it
// is in place) holds at least the bytes reported, for a fast body whose chunks pile up
// between writes and for a slow one that arrives a chunk at a time.
TEST_F(Download, ProgressNeverCountsBytesNotYetInTheFile) {
    class OnDisk final : public DownloadHandler {
      public:
        OnDisk(std::filesystem::path dir, std::filesystem::path destination)
            : dir_(std::move(dir)), destination_(std::move(destination)) {}
        void progress(std::uint32_t count, std::uint32_t, std::uint32_t size,
                      std::uint32_t) override {
            ++calls;
            last = size;
            if (count != 0 || size == 0) {
                return;
            }
            std::uintmax_t held = 0;
            auto hold = [&](const std::filesystem::path& file) {
                std::error_code ec;
                std::uintmax_t n = std::filesystem::file_size(file, ec);
                if (!ec) {
                    held = std::max(held, n);
                }
            };
            for (const auto& e : std::filesystem::directory_iterator(dir_)) {
                hold(e.path());
            }
            // A listing made while the finished file is renamed into place may show
            // neither of its names; the destination, looked at after it, is in place.
            hold(destination_);
            if (held < size) {
                ++ahead;
            }
        }
        int calls = 0;
        int ahead = 0;
        std::uint32_t last = 0;

      private:
        std::filesystem::path dir_;
        std::filesystem::path destination_;
    };
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"fast", Reply{200, {}, std::string(6 << 20, 'f')}},
        {"slow", Reply{200, {}, std::string(40000, 's'), Fault::slow_chunks(1000, 2ms)}},
    };
    for (const auto& c : cases) {
        TempDir folder;
        server.route("GET", std::string("/on-disk-") + c.name, c.reply);
        Entry e = new_entry(server.url(std::string("/on-disk-") + c.name), folder / "file");
        e.expected_size = static_cast<std::uint32_t>(c.reply.body.size());
        OnDisk on_disk(folder.path(), e.file);
        EXPECT_TRUE(std::holds_alternative<EntrySuccess>(run_entry_blocking(e, on_disk))) << c.name;
        EXPECT_GT(on_disk.calls, 3) << c.name;
        EXPECT_EQ(on_disk.ahead, 0) << c.name;
        EXPECT_EQ(on_disk.last, c.reply.body.size()) << c.name;
        EXPECT_EQ(read_file(e.file), c.reply.body) << c.name;
    }
}

// Bodies long enough that their chunks are written together: a body cut off, one too
// long and one with another digest report exactly the bytes received before the end and
// leave nothing behind; a body cut once is fetched again, and both attempts count.
TEST_F(Download, GatheredChunksEndAsSingleWritesDid) {
    const std::string body(1 << 20, 'g');
    const std::string other(1 << 20, 'h');
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::optional<Sha1> sha1;
        std::uint8_t retries;
        bool succeeds;
        std::uint32_t reported;
    } cases[] = {
        {"cut", {Reply{200, {}, body, Fault::close_after(700001)}}, std::nullopt, 0, false, 700001},
        {"other-digest",
         {Reply{200, {}, body}},
         sha1_of("else"),
         0,
         false,
         static_cast<std::uint32_t>(body.size())},
        {"cut-once",
         {Reply{200, {}, body, Fault::close_after(500003)}, Reply{200, {{"ETag", "\"2\""}}, other}},
         sha1_of(other),
         1,
         true,
         static_cast<std::uint32_t>(500003 + other.size())},
    };
    for (const auto& c : cases) {
        TempDir folder;
        handler.calls.clear();
        std::string path = std::string("/gathered-") + c.name;
        server.route("GET", path, zolvantia::testnet::sequence(c.replies));
        Entry e = new_entry(server.url(path), folder / "file");
        e.use_cache = true;
        e.expected_size = static_cast<std::uint32_t>(body.size());
        e.expected_sha1 = c.sha1;
        e.retries = c.retries;
        EntryResult result = run(e);
        EXPECT_EQ(std::holds_alternative<EntrySuccess>(result), c.succeeds) << c.name;
        ASSERT_FALSE(handler.calls.empty()) << c.name;
        EXPECT_EQ(handler.calls.back(), Call(1, 1, c.reported, body.size())) << c.name;
        if (c.succeeds) {
            EXPECT_EQ(read_file(e.file), other) << c.name;
            EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"file", "file.cache"}))
                << c.name;
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << c.name;
        }
    }
    // Too long: stopped at the first chunk past the expected size, with what came before
    // it written and reported.
    server.route("GET", "/gathered-long", Reply{200, {}, body});
    handler.calls.clear();
    TempDir folder;
    Entry e = new_entry(server.url("/gathered-long"), folder / "file");
    e.expected_size = 300000;
    EXPECT_TRUE(err(run(e)).is_invalid_size());
    ASSERT_FALSE(handler.calls.empty());
    EXPECT_LE(std::get<2>(handler.calls.back()), 300000u);
    EXPECT_GT(std::get<2>(handler.calls.back()), 300000u - 16384u);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A handler slower than the network holds the transfer back instead of losing or
// reordering lengths: every chunk is reported, in order, before the end.
TEST_F(Download, SlowHandlerHoldsTheTransferBackWithoutLosingProgress) {
    class Slow final : public DownloadHandler {
      public:
        void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                      std::uint32_t total_size) override {
            calls.emplace_back(count, total_count, size, total_size);
            if (calls.size() < 150) {
                std::this_thread::sleep_for(2ms);
            }
        }
        std::vector<Call> calls;
    } slow;
    // More chunks than a transfer may have waiting for the driver.
    const std::string body(20 << 20, 's');
    server.route("GET", "/slow-handler", Reply{200, {}, body});
    std::vector<Entry> entries = {new_entry(server.url("/slow-handler"), dir / "s")};
    entries[0].expected_size = static_cast<std::uint32_t>(body.size());
    std::optional<BatchResult> result;
    run_blocking([&](Runtime& runtime) {
        download_batch(runtime, entries, *shared_http_client(), slow, 40, DownloadLimits{},
                       [&](BatchResult r) { result = std::move(r); });
    });
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->errors.empty())
        << debug_text(std::get<EntryError>(result->entries[result->errors[0]]));
    ASSERT_GE(slow.calls.size(), 3u);
    std::uint32_t last = 0;
    for (const auto& call : slow.calls) {
        EXPECT_GE(std::get<2>(call), last);
        last = std::get<2>(call);
    }
    EXPECT_EQ(slow.calls.back(), Call(1, 1, body.size(), body.size()));
    EXPECT_EQ(read_file(entries[0].file).size(), body.size());
}

TEST_F(Download, BatchTotalWrapsAround) {
    Batch batch;
    push_entry(batch, server.url("/w0"), dir / "w0").expected_size = 4294967295u;
    push_entry(batch, server.url("/w1"), dir / "w1").expected_size = 2;
    auto result = run_batch_blocking(batch, handler, patient_limits());
    ASSERT_TRUE(result);
    EXPECT_EQ(handler.calls.front(), Call(0, 2, 0, 1));
    EXPECT_EQ(result->errors, (std::vector<std::size_t>{0, 1}));
}

TEST_F(Download, KeptOpenHandleReadsTheFreshFileFromItsStart) {
    server.route("GET", "/k", Reply{200, {}, "kept open"});
    Entry e = new_entry(server.url("/k"), dir / "k");
    e.keep_open = true;
    auto s = ok(run(e));
    ASSERT_TRUE(s.inner.handle);
    char buf[32] = {};
    EXPECT_EQ(::read(s.inner.handle->get(), buf, sizeof buf), 9);
    EXPECT_EQ(std::string(buf, 9), "kept open");
}

// With a copy, the time limit covers the body too; a body cut off by it is fetched
// again without a limit and is not replaced by the copy.
TEST_F(Download, BodyCutByTheCachedRequestLimitIsFetchedAgain) {
    Entry e = cached("/late", "late");
    seed_copy(e, "copy", "\"c\"");
    server.route("GET", "/late",
                 zolvantia::testnet::sequence({
                     Reply{200, {}, "0123456789", Fault::stall_mid_body(4, patience)},
                     Reply{200, {}, "fresh body"},
                 }));
    // A connection in the client's pool beforehand, so that the short limit covers
    // the request and its stall but no TLS handshake.
    server.route("GET", "/warm", Reply{200, {}, "w"});
    ok(run(new_entry(server.url("/warm"), dir / "warm")));
    server.clear_log();
    auto s = ok(run(e, stall_limits()));
    EXPECT_EQ(read_file(e.file), "fresh body");
    EXPECT_EQ(s.inner.sha1, sha1_of("fresh body"));
    // The re-fetch is unconditional.
    EXPECT_EQ(server.requests().at(1).header("If-None-Match"), std::nullopt);
}

// Far more entries than the bound, most ending before any request (an address that
// does not parse) between ones the server answers: every slot gets its own outcome, the
// finished count climbs by one per entry, and the batch ends.
TEST_F(Download, BatchOfManyInstantFailuresBetweenServedEntriesEndsWithEverySlotFilled) {
    server.route("GET", "/m", Reply{200, {}, "m"});
    Batch batch;
    constexpr std::size_t kEntries = 600;
    for (std::size_t i = 0; i < kEntries; ++i) {
        bool served = i % 50 == 0;
        push_entry(batch, served ? server.url("/m") : "not a url " + std::to_string(i),
                   dir / ("m" + std::to_string(i)));
    }
    auto result = run_batch_blocking(batch, handler, patient_limits());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->entries.size(), kEntries);
    std::vector<std::size_t> expected_errors;
    for (std::size_t i = 0; i < kEntries; ++i) {
        bool served = i % 50 == 0;
        if (!served) {
            expected_errors.push_back(i);
        }
        EXPECT_EQ(std::holds_alternative<EntrySuccess>(result->entries[i]), served) << i;
    }
    EXPECT_EQ(result->errors, expected_errors);
    std::uint32_t finished = 0;
    for (const auto& call : handler.calls) {
        std::uint32_t now = std::get<0>(call);
        EXPECT_TRUE(now == finished || now == finished + 1);
        finished = now;
    }
    EXPECT_EQ(finished, kEntries);
}

TEST_F(Download, EmptyBatchMakesOneProgressCall) {
    Batch batch;
    auto result = run_batch_blocking(batch, handler);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->entries.empty());
    EXPECT_TRUE(result->errors.empty());
    EXPECT_EQ(handler.calls, std::vector<Call>{Call(0, 0, 0, 0)});
}

TEST_F(Download, BatchStartsUnknownSizesFirstThenLargestWithinTheBound) {
    // A server of its own, so that no request of another test counts in its peak.
    Server server;
    std::optional<std::uint32_t> sizes[] = {10, std::nullopt, 5, 10, std::nullopt};
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 5; ++i) {
        std::string path = "/o" + std::to_string(i);
        std::string body(sizes[i].value_or(3), static_cast<char>('a' + i));
        // The bound decides when the next entry starts, and each start reaches the
        // server on its own: /o1 answers once /o4 has arrived, so the third
        // request can only be the one its slot starts next; /o4 holds the other
        // slot until every request has arrived.
        const Reply reply{200, {}, body};
        if (i == 1 || i == 4) {
            const std::size_t wait_for = i == 1 ? 2 : 5;
            server.route("GET", path, [&server, reply, wait_for](const auto&) {
                EXPECT_TRUE(server.wait_for_requests(wait_for, patience));
                return reply;
            });
        } else {
            server.route("GET", path, reply);
        }
        Entry e = new_entry(server.url(path), dir / path.substr(1));
        e.expected_size = sizes[i];
        entries.push_back(e);
    }
    std::optional<BatchResult> result;
    auto client = shared_http_client();
    ASSERT_TRUE(client);
    run_blocking([&](Runtime& runtime) {
        // The held answers are waits of the plan, not stalls to abort.
        DownloadLimits patient = quick_limits();
        patient.low_speed_time = 2 * patience;
        download_batch(runtime, entries, *client, handler, 2, patient,
                       [&](BatchResult r) { result = std::move(r); });
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->errors.empty());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    std::vector<std::string> first_two = {requests[0].path, requests[1].path};
    std::sort(first_two.begin(), first_two.end());
    EXPECT_EQ(first_two, (std::vector<std::string>{"/o1", "/o4"}));
    EXPECT_EQ(requests[2].path, "/o3");
    EXPECT_EQ(requests[3].path, "/o0");
    EXPECT_EQ(requests[4].path, "/o2");
    EXPECT_LE(server.peak_in_flight(), 2u);
    // Results in input order; totals of the known sizes only.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(std::get<EntrySuccess>(result->entries[i]).core.file, entries[i].file);
    }
    EXPECT_EQ(handler.calls.front(), Call(0, 5, 0, 25));
    EXPECT_EQ(std::get<0>(handler.calls.back()), 5u);
}

TEST_F(Download, FailedEntriesDoNotStopTheBatch) {
    Batch batch;
    for (int i = 0; i < 5; ++i) {
        std::string path = "/b" + std::to_string(i);
        if (i != 1 && i != 3) {
            server.route("GET", path, Reply{200, {}, "ok"});
        }
        push_entry(batch, server.url(path), dir / path.substr(1));
    }
    auto result = run_batch_blocking(batch, handler, patient_limits());
    ASSERT_TRUE(result);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(result->errors, (std::vector<std::size_t>{1, 3}));
    for (std::size_t i = 0; i < 5; ++i) {
        bool failed = i == 1 || i == 3;
        EXPECT_EQ(std::holds_alternative<EntryError>(result->entries[i]), failed) << i;
    }
    EXPECT_EQ(std::get<EntryError>(result->entries[3]).kind.status(), 404);
}

TEST_F(Download, HundredEntriesNeverExceedFortyInFlight) {
    // A server of its own, so that no request of another test counts in its peak.
    Server server;
    Batch batch;
    for (int i = 0; i < 100; ++i) {
        std::string path = "/h" + std::to_string(i);
        server.route("GET", path, Reply{200, {}, path, Fault::stall_before_headers(40ms)});
        push_entry(batch, server.url(path), dir / path.substr(1)).expected_size =
            static_cast<std::uint32_t>(path.size());
    }
    auto result = run_batch_blocking(batch, handler);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->errors.empty())
        << debug_text(std::get<EntryError>(result->entries[result->errors[0]]));
    EXPECT_EQ(server.request_count(), 100u);
    EXPECT_LE(server.peak_in_flight(), 40u);
    EXPECT_GT(server.peak_in_flight(), 1u);
    // Counts never go back, and every end is reported.
    std::uint32_t last = 0;
    for (const auto& c : handler.calls) {
        EXPECT_GE(std::get<0>(c), last);
        last = std::get<0>(c);
    }
    EXPECT_EQ(last, 100u);
}

TEST_F(Download, FailedClientBuildIsRetriedByTheNextCall) {
    testing::reset_shared_http_client();
    testing::fail_next_client_builds(1);
    server.route("GET", "/c", Reply{200, {}, "c"});
    Batch batch;
    push_entry(batch, server.url("/c"), dir / "c");
    EXPECT_FALSE(run_batch_blocking(batch, handler));
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_EQ(server.request_count(), 0u);
    auto result = run_batch_blocking(batch, handler);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->errors.empty());
    EXPECT_TRUE(batch.empty());

    testing::fail_next_client_builds(1);
    testing::reset_shared_http_client();
    Entry single = new_entry(server.url("/c"), dir / "c2");
    EXPECT_NE(err(run(single)).internal_error(), nullptr);
    ok(run(single));
}

TEST_F(Download, ConcurrentFirstCallsBuildTheClientOnce) {
    testing::reset_shared_http_client();
    int before = testing::shared_http_client_builds();
    std::vector<HttpClientPtr> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = shared_http_client().value(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(testing::shared_http_client_builds(), before + 1);
    for (const auto& c : seen) {
        EXPECT_EQ(c, seen[0]);
    }
}

// Blocking calls on many threads at once each run on connections of their own: every
// batch of every thread completes with the right files, fresh and from its cache.
TEST_F(Download, ManyBatchesFromManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 12;
    // The first request of every thread waits at this gate until all threads have sent
    // theirs, so that the runs surely overlap.
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    int arrived = 0;
    Server server(zolvantia::testnet::Scheme::http);
    server.route("GET", "/gate", [&](const zolvantia::testnet::Request&) {
        std::unique_lock lock(gate_mutex);
        ++arrived;
        gate_cv.notify_all();
        gate_cv.wait_for(lock, patience, [&] { return arrived >= kThreads; });
        return Reply{200, {}, "gate"};
    });
    auto body_of = [](int t, int i) {
        return std::string(1000 + 997 * i, static_cast<char>('a' + t)) + std::to_string(i);
    };
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEntries; ++i) {
            std::string path = "/t" + std::to_string(t) + "/e" + std::to_string(i);
            server.route("GET", path,
                         zolvantia::testnet::conditional(Reply{
                             200, {{"ETag", "\"" + std::to_string(i) + "\""}}, body_of(t, i)}));
        }
    }
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::filesystem::path folder = dir / ("t" + std::to_string(t));
            // Fresh, then every file from its cache, then fresh again.
            for (int round = 0; round < 3; ++round) {
                if (round == 2) {
                    std::filesystem::remove_all(folder);
                }
                Batch batch;
                if (round == 0) {
                    push_entry(batch, server.url("/gate"), folder / "gate");
                }
                for (int i = 0; i < kEntries; ++i) {
                    std::string path = "/t" + std::to_string(t) + "/e" + std::to_string(i);
                    Entry& e = push_entry(batch, server.url(path), folder / path.substr(4));
                    e.expected_sha1 = sha1_of(body_of(t, i));
                    e.use_cache = true;
                }
                NoopDownloadHandler quiet;
                // The default limits: the gate and a busy machine may hold answers a while.
                auto result = run_batch_blocking(batch, quiet);
                if (!result) {
                    failures[t] += "no client; ";
                    return;
                }
                for (std::size_t k : result->errors) {
                    failures[t] += debug_text(std::get<EntryError>(result->entries[k])) + "; ";
                }
                for (int i = 0; i < kEntries; ++i) {
                    if (read_file(folder / ("e" + std::to_string(i))) != body_of(t, i)) {
                        failures[t] += "round " + std::to_string(round) + " file " +
                                       std::to_string(i) + " differs; ";
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
    // (A request on a connection the server had just closed is sent once more.)
    EXPECT_GE(arrived, kThreads);
    // Every overlapping run had connections of its own.
    EXPECT_GE(testing::peak_connection_caches_in_use(), kThreads);
    // The middle round confirmed every copy without a body.
    std::size_t conditional = 0;
    for (const auto& request : server.requests()) {
        conditional += request.header("If-None-Match").has_value() ? 1 : 0;
    }
    EXPECT_EQ(conditional, static_cast<std::size_t>(kThreads * kEntries));
}

TEST_F(Download, ConcurrencyZeroIsRefusedAfterTheFirstCall) {
    std::vector<Entry> entries = {new_entry(server.url("/z"), dir / "z")};
    EXPECT_THROW(run_blocking([&](Runtime& runtime) {
                     download_batch(runtime, entries, *shared_http_client(), handler, 0,
                                    quick_limits(), [](BatchResult) {});
                 }),
                 std::logic_error);
    EXPECT_EQ(handler.calls, std::vector<Call>{Call(0, 1, 0, 0)});
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Download, BlockingCallFromInsideARuntimeIsRefused) {
    EXPECT_THROW(run_blocking([](Runtime&) { run_blocking([](Runtime&) {}); }), std::logic_error);
}

// The batch of the killed run: a few entries in each of four folders, as libraries and
// asset objects lie.
constexpr int kKilledEntries = 24;

std::string killed_body(int i) {
    return std::string(64 * 1024, static_cast<char>('a' + i % 26));
}

Batch killed_batch(const std::string& base, const std::filesystem::path& folder) {
    const char* folders[] = {"libraries/a", "libraries/b", "objects/0f", "objects/a3"};
    Batch batch;
    for (int i = 0; i < kKilledEntries; ++i) {
        Entry& e = push_entry(batch, base + "k" + std::to_string(i),
                              folder / folders[i % 4] / ("f" + std::to_string(i)));
        e.expected_size = static_cast<std::uint32_t>(killed_body(i).size());
    }
    return batch;
}

// The engine's own temporary files below `folder`.
std::vector<std::filesystem::path> engine_leftovers(const std::filesystem::path& folder) {
    const zolvantia::platform::TemporaryNames names{"", ".tmp"};
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (names.matches(it->path().filename().string())) {
            out.push_back(it->path());
        }
    }
    return out;
}

// A run ended by SIGKILL with every transfer of its batch in flight leaves one
// temporary file per transfer; the next run of the same batch clears them, and only
// them, as it writes in those folders. The killed run is this test binary started
// again with the batch's place in its environment.
TEST_F(Download, AKilledBatchLeavesNothingForTheNextRun) {
    if (const char* child = std::getenv("ZV_KILLED_BATCH_CHILD")) {
        std::istringstream place(child);
        std::string authority, base, folder;
        std::getline(place, authority);
        std::getline(place, base);
        std::getline(place, folder);
        testing::trust_extra_ca(read_file(authority));
        Batch batch = killed_batch(base, folder);
        auto result = run_batch_blocking(batch, handler, patient_limits());
        // Only reached when the parent did not kill it: it could not download.
        ADD_FAILURE() << (result ? debug_text(*result) : result.error().message());
        return;
    }
    Server stalling;
    for (int i = 0; i < kKilledEntries; ++i) {
        stalling.route(
            "GET", "/k" + std::to_string(i),
            Reply{
                200, {}, killed_body(i), Fault::stall_mid_body(1000, zolvantia::testnet::forever)});
    }
    write_file(dir / "authority.pem", stalling.ca().ca_pem());
    const std::filesystem::path folder = dir / "runtime";
    // A player's files of similar names are never the engine's.
    std::filesystem::create_directories(folder / "objects/0f");
    const std::vector<std::filesystem::path> players = {
        folder / "objects/0f/notes.tmp",
        folder / "objects/0f/0F8C2A4E-5B7D-4C1E-9A3F-2D6B8E0C4A71.tmp",
        folder / "objects/0f/0f8c2a4e-5b7d-4c1e-9a3f-2d6b8e0c4a71.tmp.txt"};
    for (const auto& file : players) {
        write_file(file, "mine");
    }

    const pid_t child = zolvantia::testsupport::start_this_binary(
        {"--gtest_filter=Download.AKilledBatchLeavesNothingForTheNextRun"},
        {"ZV_KILLED_BATCH_CHILD=" + (dir / "authority.pem").string() + "\n" + stalling.url("/") +
         "\n" + folder.string() + "\n"});
    ASSERT_GT(child, 0);
    const auto end = std::chrono::steady_clock::now() + patience;
    bool ended = false;  // by itself: it failed, and said why
    while (engine_leftovers(folder).size() < kKilledEntries &&
           std::chrono::steady_clock::now() < end && !ended) {
        ended = ::waitpid(child, nullptr, WNOHANG) == child;
        std::this_thread::sleep_for(20ms);
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    }
    ASSERT_EQ(engine_leftovers(folder).size(), static_cast<std::size_t>(kKilledEntries));

    for (int i = 0; i < kKilledEntries; ++i) {
        stalling.route("GET", "/k" + std::to_string(i), Reply{200, {}, killed_body(i)});
    }
    Batch again = killed_batch(stalling.url("/"), folder);
    auto result = run_batch_blocking(again, handler, patient_limits());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->errors.empty());
    EXPECT_EQ(engine_leftovers(folder), std::vector<std::filesystem::path>{});
    for (int i = 0; i < kKilledEntries; ++i) {
        const auto* done = std::get_if<EntrySuccess>(&result->entries[i]);
        ASSERT_NE(done, nullptr) << i;
        EXPECT_EQ(read_file(done->core.file), killed_body(i)) << i;
    }
    for (const auto& file : players) {
        EXPECT_EQ(read_file(file), "mine") << file;
    }
}

}  // namespace
}  // namespace tessarine
#endif  // ZV_TEST_HOOKS
