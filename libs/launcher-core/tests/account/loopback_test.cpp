// The hand-off listener of the Discord sign-in, spoken to over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "launcher-core/account/loopback.hpp"
#include "testnet/loopback_peer.hpp"
#include "testsupport/patience.hpp"

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;

const std::string kCode(43, 'C');
const std::string kOtherCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";

// Waits for something the listener's thread does by itself.
template <class F>
bool eventually(F&& done) {
    const auto until = std::chrono::steady_clock::now() + testsupport::patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string path_of(const LoopbackListener& listener) {
    const std::string& url = listener.redirect_url();
    return url.substr(url.find('/', std::string("http://").size()));
}

int status_of(const testnet::PeerReply& reply) {
    if (!reply.bytes.starts_with("HTTP/1.1 ") || reply.bytes.size() < 12) {
        return 0;
    }
    return std::stoi(reply.bytes.substr(9, 3));
}

TEST(LoopbackListener, RedirectAddressIsLoopbackWithANonce) {
    auto listener = start_loopback_listener();
    ASSERT_TRUE(listener);
    const std::string& url = listener->redirect_url();
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    const std::string path = path_of(*listener);
    ASSERT_TRUE(path.starts_with("/zolv-id/discord/")) << path;
    EXPECT_EQ(path.size(), std::string("/zolv-id/discord/").size() + 43);
    // Each listener draws its own nonce and port.
    auto second = start_loopback_listener();
    ASSERT_TRUE(second);
    EXPECT_NE(second->redirect_url(), url);
}

TEST(LoopbackListener, TakesTheCodeOnceAndCloses) {
    auto listener = start_loopback_listener();
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->take_login_code(), std::nullopt);
    const int port = testnet::loopback_port(listener->redirect_url());
    const auto reply = testnet::raw_http(
        port, {"GET " + path_of(*listener) + "?code=" + kCode + " HTTP/1.1\r\nHost: x\r\n\r\n"});
    ASSERT_TRUE(reply.connected);
    const std::string page =
        "<!doctype html><meta charset=utf-8><title>ZOLV ID</title><h1>Вход передан твоему "
        "лаунчеру.</h1><p>Вернись в ZOLVANTIA. Это окно можно закрыть.</p>";
    EXPECT_EQ(reply.bytes,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 198\r\n"
              "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
              "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'; base-uri "
              "'none'\r\nConnection: close\r\n\r\n" +
                  page);
    EXPECT_EQ(page.size(), 198u);
    EXPECT_EQ(listener->take_login_code(), kCode);
    EXPECT_EQ(listener->take_login_code(), kCode);
    ASSERT_TRUE(eventually([&] { return listener->finished(); }));
    EXPECT_FALSE(testnet::raw_http(port, {"GET / HTTP/1.1\r\n\r\n"}).connected);
    EXPECT_EQ(listener->take_login_code(), kCode);
}

TEST(LoopbackListener, RequestLineTable) {
    auto listener = start_loopback_listener();
    ASSERT_TRUE(listener);
    const int port = testnet::loopback_port(listener->redirect_url());
    const std::string path = path_of(*listener);
    const std::string other_path = "/zolv-id/discord/" + std::string(43, 'n');
    struct Case {
        std::string request;
        int status;
    };
    // Refused ones first: the listener keeps serving after each of them.
    const Case cases[] = {
        {"POST " + path + "?code=" + kCode + " HTTP/1.1\r\n\r\n", 404},
        {"get " + path + "?code=" + kCode + " HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode + " HTTP/2\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode + " HTTP/1.1 extra\r\n\r\n", 404},
        {"GET " + path.substr(1) + "?code=" + kCode + " HTTP/1.1\r\n\r\n", 404},
        {"GET " + other_path + "?code=" + kCode + " HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode + "&x=1 HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode.substr(1) + " HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode + "A HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode.substr(1) + "= HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode.substr(1) + "+ HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode + "#top HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + " HTTP/1.1\r\n\r\n", 404},
        {"GET " + path + "?code=" + kCode + " HTTP/1.1\r\nHost: x\r\n", 404},      // no blank line
        {"GET " + path + "?code=" + kCode + " HTTP/1.1\r\nX: \xff\r\n\r\n", 404},  // not UTF-8
        {"", 404},
        // Accepted: tabs and runs of white space between the tokens, HTTP/1.0, and a
        // percent-encoded code.
        {"GET\t " + path + "?code=%41" + kOtherCode.substr(1) + "  \tHTTP/1.0\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        const auto reply = testnet::raw_http(port, {c.request});
        EXPECT_EQ(status_of(reply), c.status) << c.request;
        if (c.status == 404) {
            EXPECT_TRUE(reply.bytes.ends_with("\r\n\r\nПопытка входа не подтверждена."));
            EXPECT_NE(reply.bytes.find("Content-Length: 56\r\n"), std::string::npos);
            EXPECT_EQ(listener->take_login_code(), std::nullopt) << c.request;
        }
    }
    EXPECT_EQ(listener->take_login_code(), "A" + kOtherCode.substr(1));
}

TEST(LoopbackListener, PutsASplitRequestTogether) {
    auto listener = start_loopback_listener();
    ASSERT_TRUE(listener);
    const int port = testnet::loopback_port(listener->redirect_url());
    const std::string request =
        "GET " + path_of(*listener) + "?code=" + kCode + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto reply = testnet::raw_http(
        port, {request.substr(0, 5), request.substr(5, 30), request.substr(35)}, 50ms);
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(listener->take_login_code(), kCode);
}

// A connected socket that sends nothing: queued at the listener before whatever
// connects after it.
int silent_peer(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

TEST(LoopbackListener, AStalledPeerDoesNotHoldTheBrowsersRequest) {
    ListenerOptions options;
    // Longer than the browser's request below waits for its answer.
    options.connection_deadline = 2 * testsupport::patience;
    auto listener = start_loopback_listener(options);
    ASSERT_TRUE(listener);
    const int port = testnet::loopback_port(listener->redirect_url());
    const int stalled = silent_peer(port);
    ASSERT_GE(stalled, 0);
    (void)::send(stalled, "GET /", 5, MSG_NOSIGNAL);
    const auto reply = testnet::raw_http(
        port, {"GET " + path_of(*listener) + "?code=" + kCode + " HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(status_of(reply), 200);
    EXPECT_EQ(listener->take_login_code(), kCode);
    ::close(stalled);
}

TEST(LoopbackListener, APeerThatTricklesIsCutOffAtItsDeadline) {
    ListenerOptions options;
    options.connection_deadline = 300ms;
    auto listener = start_loopback_listener(options);
    ASSERT_TRUE(listener);
    const int fd = silent_peer(testnet::loopback_port(listener->redirect_url()));
    ASSERT_GE(fd, 0);
    // One byte every 50 ms never trips a per-read limit; only a deadline for the
    // whole connection ends it. Without one this would run for minutes.
    std::string answer;
    int sent = 0;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (::send(fd, "X", 1, MSG_NOSIGNAL) == 1) {
            ++sent;
        }
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 50) > 0) {
            char buffer[1024];
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                answer.append(buffer, static_cast<std::size_t>(got));
            }
            break;
        }
    }
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << answer;
    EXPECT_LT(sent, 1000);
}

TEST(LoopbackListener, AnEndlessHeaderBlockIsRefused) {
    auto listener = start_loopback_listener();
    ASSERT_TRUE(listener);
    const int port = testnet::loopback_port(listener->redirect_url());
    const std::string head = "GET " + path_of(*listener) + "?code=" + kCode + " HTTP/1.1\r\n";
    const auto reply = testnet::raw_http(port, {head + std::string(9000, 'h')});
    EXPECT_EQ(status_of(reply), 404);
    EXPECT_EQ(listener->take_login_code(), std::nullopt);
}

TEST(LoopbackListener, EndsAfterItsConnectionsOrItsLife) {
    {
        ListenerOptions options;
        options.max_connections = 3;
        auto listener = start_loopback_listener(options);
        ASSERT_TRUE(listener);
        const int port = testnet::loopback_port(listener->redirect_url());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(status_of(testnet::raw_http(port, {"GET / HTTP/1.1\r\n\r\n"})), 404);
        }
        ASSERT_TRUE(eventually([&] { return listener->finished(); }));
        EXPECT_FALSE(testnet::raw_http(port, {"GET / HTTP/1.1\r\n\r\n"}).connected);
    }
    {
        ListenerOptions options;
        options.lifetime = 100ms;
        auto listener = start_loopback_listener(options);
        ASSERT_TRUE(listener);
        ASSERT_TRUE(eventually([&] { return listener->finished(); }));
        EXPECT_FALSE(
            testnet::raw_http(testnet::loopback_port(listener->redirect_url()), {"x"}).connected);
    }
}

TEST(LoopbackListener, DestroyingTheHandleStopsTheThread) {
    auto listener = start_loopback_listener();
    ASSERT_TRUE(listener);
    const int port = testnet::loopback_port(listener->redirect_url());
    std::optional<LoopbackListener> held(std::move(*listener));
    held.reset();
    EXPECT_TRUE(eventually(
        [&] { return !testnet::raw_http(port, {"GET / HTTP/1.1\r\n\r\n"}, 0ms, 5s).connected; }));
}

}  // namespace
}  // namespace zolvantia::core
