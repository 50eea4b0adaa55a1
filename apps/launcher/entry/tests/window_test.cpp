#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo-network/demo_network.hpp"
#include "launcher-core/config.hpp"
#include "launcher_main.hpp"
#include "shell/host.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/processes.hpp"

namespace zolvantia::launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::patience;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The build's development configuration, pointed at a loopback port of the test's.
std::string config_for_port(int port) {
    std::string config = read_text(std::filesystem::path(ZV_DEMO_DIR) / "launcher-config.json");
    const std::string from = ":" + std::to_string(ZV_DEMO_PORT) + "/";
    const std::string to = ":" + std::to_string(port) + "/";
    for (auto at = config.find(from); at != std::string::npos; at = config.find(from, at)) {
        config.replace(at, from.size(), to);
        at += to.size();
    }
    return config;
}

// The launcher as a player starts it, against the demo network its build is
// configured for: the page's start-up reaches the back end, the catalog loads
// through the whole trust chain, and closing the window ends the run with 0.
TEST(LauncherWindow, StartsAgainstTheDemoNetworkAndClosesWithZero) {
    // A port of its own, so that a demo network started by hand does not stand in
    // the way; the build's configuration is pointed at it.
    demo::DemoNetwork network(demo::DemoOptions{.dir = ZV_DEMO_DIR, .port = 0});
    const std::string config = config_for_port(network.port());

    bool checked = false;
    LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust()};
    environment.launcher_config = config;
    // The catalog's answer may take a busy machine longer than a handshake's ten
    // seconds; the designed limits are the client's own tests' subject.
    environment.request_time_limit = patience;
    auto drive = [&](shell::Host& host) {
        ASSERT_TRUE(host.test_wait_loaded(patience));
        const auto bootstrap = host.test_call(
            "return await window.__ZOLVANTIA_BRIDGE__.invoke('bootstrap', {});", patience);
        ASSERT_TRUE(bootstrap) << bootstrap.error();
        EXPECT_NE(bootstrap->find("\"version\":\"0.4.1\""), std::string::npos) << *bootstrap;

        // The page lists the demo servers once its own catalog load is done.
        EXPECT_TRUE(host.test_wait(
            [&] {
                auto text = host.test_call("return document.body.innerText;", patience);
                return text && text->find("demo") != std::string::npos;
            },
            patience));
        // What the first frame waited for is what it drew: each picture and
        // font of the page was fetched once, not again for the frame.
        std::map<std::string, int> fetched;
        for (const auto& resource : host.test_resources()) {
            if (resource.uri.ends_with(".png") || resource.uri.ends_with(".woff2"))
                ++fetched[resource.uri];
        }
        EXPECT_FALSE(fetched.empty());
        for (const auto& [uri, count] : fetched)
            EXPECT_EQ(count, 1) << uri;
        const auto catalog = host.test_call(
            "return await window.__ZOLVANTIA_BRIDGE__.invoke('load_catalog', {});", patience);
        ASSERT_TRUE(catalog) << catalog.error();
        EXPECT_NE(catalog->find("\"demo-survival\""), std::string::npos) << *catalog;
        EXPECT_NE(catalog->find("\"offline\":false"), std::string::npos) << *catalog;

        const auto folder = std::filesystem::path(ZV_BINARY_DIR) / "launcher-screenshots";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(host.test_snapshot((folder / "demo-home.png").string(), patience));
        checked = true;
    };
    environment.on_window_shown = [&](shell::Host& host) {
        drive(host);
        // Closed whatever the checks found, so the run always ends.
        host.close();
    };
    const char* args[] = {"zolvantia-launcher"};
    EXPECT_EQ(launcher_main(args, environment), 0);
    EXPECT_TRUE(checked);
}

// Takes connections on a free loopback port and never answers them, so a
// request to it waits until its time-out.
class SilentListener {
  public:
    SilentListener() {
        const int port = 0;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 16) == 0;
        socklen_t length = sizeof address;
        if (listening_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        if (listening_) {
            thread_ = std::thread([this] {
                for (;;) {
                    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client < 0) {
                        return;
                    }
                    std::lock_guard lock(mutex_);
                    clients_.push_back(client);
                    accepted_.store(static_cast<int>(clients_.size()));
                }
            });
        }
    }
    // The connections taken stay open until this process ends: a request that
    // a closed launcher left waiting on one keeps waiting, instead of waking to
    // fail and retry while this process goes on or ends.
    ~SilentListener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool listening() const { return listening_; }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

    // The connections whose peer has not hung up: a request still waiting for
    // its answer.
    int still_open() const {
        std::lock_guard lock(mutex_);
        int open = 0;
        for (int client : clients_) {
            pollfd watched{client, POLLRDHUP, 0};
            open += ::poll(&watched, 1, 0) == 0;
        }
        return open;
    }

  private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    int port_ = 0;
    bool listening_ = false;
    std::thread thread_;
    std::vector<int> clients_;
    std::atomic<int> accepted_{0};
};

// Closing the window ends the run at once, also while commands still wait for
// the network: the page's catalog load and an account request hang here, and
// the run does not wait for them. The launcher's requests are given a time
// limit beyond any run that is not stuck, so none gives up by itself: the
// proof is that the commands' connections still wait for their answers when
// the run is over. The start-up's own fetch is no command: the launcher calls
// it off itself, so one connection may have ended.
TEST(LauncherWindow, ClosingDoesNotWaitForRunningCommands) {
    SilentListener network;
    ASSERT_TRUE(network.listening());
    LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust()};
    environment.launcher_config = config_for_port(network.port());
    environment.request_time_limit = patience;
    environment.on_window_shown = [&](shell::Host& host) {
        EXPECT_TRUE(host.test_wait_loaded(patience));
        // The page loads the catalog by itself once it has started; the account
        // request comes beside it, so that two connections are certain to come
        // whenever the start-up's fetch was called off.
        const auto sent = host.test_call(
            "window.__ZOLVANTIA_BRIDGE__.invoke('auth_capabilities', {}); return 'sent';",
            patience);
        EXPECT_TRUE(sent) << sent.error();
        EXPECT_TRUE(host.test_wait([&] { return network.accepted() >= 2; }, patience));
        host.close();
    };
    const char* args[] = {"zolvantia-launcher"};
    EXPECT_EQ(launcher_main(args, environment), 0);
    EXPECT_GE(network.accepted(), 2);
    EXPECT_GE(network.still_open(), network.accepted() - 1);
}

// What /proc/PID/NAME holds, or nothing once the process is gone: WebKit may
// end a process of its own between the listing and the read.
std::optional<std::string> proc_text(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return got < 0 ? std::nullopt : std::optional<std::string>(std::move(text));
}

// Whether a process runs with the script interpreter only; nothing once it is gone.
std::optional<bool> runs_without_jit(pid_t pid) {
    const auto block = proc_text(pid, "environ");
    if (!block) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < block->size();) {
        const std::size_t end = std::min(block->find('\0', at), block->size());
        if (block->compare(at, end - at, "JSC_useJIT=false") == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// When the page's web process ends unexpectedly (a crash, or the system ending
// it for its memory), the page is loaded again and works as before.
TEST(LauncherWindow, APageWhoseWebProcessEndsIsLoadedAgain) {
    demo::DemoNetwork network(demo::DemoOptions{.dir = ZV_DEMO_DIR, .port = 0});
    LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust()};
    environment.launcher_config = config_for_port(network.port());
    bool checked = false;
    auto drive = [&](shell::Host& host) {
        ASSERT_TRUE(host.test_wait_loaded(patience));
        const auto loads = host.test_finished_loads();
        const std::vector<pid_t> ended = testsupport::own_web_processes();
        ASSERT_FALSE(ended.empty());
        for (const pid_t pid : ended) {
            // The page runs in the script interpreter (see the host).
            EXPECT_NE(runs_without_jit(pid), std::optional<bool>(false));
            ::kill(pid, SIGKILL);
        }
        EXPECT_TRUE(host.test_wait([&] { return host.test_finished_loads() > loads; }, patience));
        // The page's new process too, once one is there to look at.
        std::vector<bool> checks;
        EXPECT_TRUE(host.test_wait(
            [&] {
                checks.clear();
                for (const pid_t pid : testsupport::own_web_processes()) {
                    if (std::find(ended.begin(), ended.end(), pid) != ended.end())
                        continue;
                    if (const auto without_jit = runs_without_jit(pid))
                        checks.push_back(*without_jit);
                }
                return !checks.empty();
            },
            patience));
        EXPECT_EQ(checks, std::vector<bool>(checks.size(), true));
        EXPECT_EQ(host.test_current_uri(), std::string(shell::page_start));
        const auto bootstrap = host.test_call(
            "return await window.__ZOLVANTIA_BRIDGE__.invoke('bootstrap', {});", patience);
        ASSERT_TRUE(bootstrap) << bootstrap.error();
        EXPECT_NE(bootstrap->find("\"version\":\"0.4.1\""), std::string::npos) << *bootstrap;
        checked = true;
    };
    environment.on_window_shown = [&](shell::Host& host) {
        drive(host);
        host.close();
    };
    const char* args[] = {"zolvantia-launcher"};
    EXPECT_EQ(launcher_main(args, environment), 0);
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace zolvantia::launcher
