// The hand-off listener of the Discord sign-in, spoken to over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "launcher-core/account/loopback.hpp"
#include "platform/executable.hpp"
#include "platform/process.hpp"
#include "testnet/loopback_peer.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test binary doubles as a process that holds one listener, so that a test
// can stop the listener's thread by stopping that process. Started with
// ZV_LOOPBACK_TEST_CHILD=<file>, it writes the listener's address to <file>
// and, once the listener has ended, the code it kept to <file>.code; then it
// waits to be killed.
constexpr const char* kChildVariable = "ZV_LOOPBACK_TEST_CHILD";

void write_whole(const fs::path& file, const std::string& text) {
    const fs::path part = file.string() + ".part";
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, file);
}

// Runs once the test program is set up, before any test.
class ListenerChild : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* file = std::getenv(kChildVariable);
        if (file == nullptr) {
            return;
        }
        // A test that dies must not leave its child waiting for ever.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() == 1) {
            std::_Exit(4);
        }
        // No timer of its own wakes the thread: with nothing arriving, it waits
        // in one place, where the test can stop it.
        ListenerOptions options;
        options.lifetime = 3 * testsupport::patience;
        options.connection_deadline = 3 * testsupport::patience;
        options.idle_pause = 3 * testsupport::patience;
        auto listener = start_loopback_listener(options);
        if (!listener) {
            std::_Exit(3);
        }
        write_whole(file, listener->redirect_url());
        while (!listener->finished()) {
            std::this_thread::sleep_for(10ms);
        }
        write_whole(std::string(file) + ".code", listener->take_login_code().value_or("none"));
        for (;;) {
            ::pause();
        }
    }
};

[[maybe_unused]] ::testing::Environment* const kListenerChild =
    ::testing::AddGlobalTestEnvironment(new ListenerChild);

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

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int local_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// The listener's end of one connection as the system sees it: whether the
// listener has accepted it and how many bytes it has not read yet.
struct ServerEnd {
    bool found = false;
    bool accepted = false;
    unsigned long unread = 0;
};

ServerEnd server_end(int listener_port, int client_port) {
    const auto port_of = [](const std::string& address) {
        return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
    };
    std::istringstream table(read_text("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (port_of(local) == listener_port && port_of(remote) == client_port) {
            // A connection still waiting to be accepted belongs to no socket file.
            return {.found = true,
                    .accepted = inode != "0",
                    .unread = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16)};
        }
    }
    return {};
}

// Whether every thread of the process but its main one is in `state` ('S'
// sleeping, 'T' stopped), and the main one too when `main_too`.
bool threads_in(pid_t pid, char state, bool main_too) {
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    int seen = 0;
    for (const auto& task : fs::directory_iterator(tasks)) {
        if (!main_too && task.path().filename() == std::to_string(pid)) {
            continue;
        }
        const std::string stat = read_text(task.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != state) {
            return false;
        }
        ++seen;
    }
    return seen > 0;
}

// Two browsers that hand over a code at the same moment are decided in one
// round. Only the code that is kept gets the page that says so; the other is
// refused, since its sign-in goes nowhere. The listener's process is stopped
// while both requests are completed, so that one round sees both.
TEST(LoopbackListener, OfTwoCodesInOneRoundOnlyTheKeptOneIsTold) {
    testsupport::TempDir temp;
    const fs::path file = temp / "listener";
    ::setenv(kChildVariable, file.c_str(), 1);
    auto started = platform::spawn_process(*platform::executable_path());
    ::unsetenv(kChildVariable);
    ASSERT_TRUE(started) << started.error().message();
    struct Reaper {
        platform::Process& child;
        ~Reaper() {
            (void)child.terminate();
            (void)child.wait();
        }
    } reaper{*started};
    const pid_t pid = started->pid();

    ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
    const std::string url = read_text(file);
    const int port = testnet::loopback_port(url);
    const std::string path = url.substr(url.find('/', std::string("http://").size()));

    const std::string codes[] = {kCode, kOtherCode};
    int peers[2];
    for (int i = 0; i < 2; ++i) {
        peers[i] = silent_peer(port);
        ASSERT_GE(peers[i], 0);
        // All but the last byte: the listener reads it and waits for more.
        const std::string partial =
            "GET " + path + "?code=" + codes[i] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r";
        ASSERT_EQ(::send(peers[i], partial.data(), partial.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(partial.size()));
    }
    const int client_ports[] = {local_port(peers[0]), local_port(peers[1])};
    ASSERT_TRUE(eventually([&] {
        for (const int client : client_ports) {
            const ServerEnd end = server_end(port, client);
            if (!end.found || !end.accepted || end.unread != 0) {
                return false;
            }
        }
        return true;
    }));
    // Both read, nothing more to come: the listener's thread goes back to
    // waiting for the next event, and is stopped there.
    ASSERT_TRUE(eventually([&] { return threads_in(pid, 'S', false); }));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return threads_in(pid, 'T', true); }));
    for (const int peer : peers) {
        ASSERT_EQ(::send(peer, "\n", 1, MSG_NOSIGNAL), 1);
    }
    ASSERT_TRUE(eventually([&] {
        return server_end(port, client_ports[0]).unread == 1 &&
               server_end(port, client_ports[1]).unread == 1;
    }));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    // The first connection was accepted first and is decided first.
    const std::string first = testnet::read_until_closed(peers[0]);
    const std::string second = testnet::read_until_closed(peers[1]);
    ::close(peers[0]);
    ::close(peers[1]);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
    EXPECT_TRUE(second.starts_with("HTTP/1.1 404 Not Found\r\n")) << second;
    EXPECT_TRUE(second.ends_with("\r\n\r\nПопытка входа не подтверждена.")) << second;
    ASSERT_TRUE(eventually([&] { return fs::exists(file.string() + ".code"); }));
    EXPECT_EQ(read_text(file.string() + ".code"), kCode);
}

}  // namespace
}  // namespace zolvantia::core
