// zolvantia-demo-network [--dir DIR] [--port N]: the loopback network that a
// development build of the launcher talks to. Runs until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "demo-network/demo_network.hpp"

namespace {

// Built by concatenating string literals with the build's default macros, so the defaults printed
// here are the same text main starts from.
constexpr std::string_view kUsage =
    "usage: zolvantia-demo-network [--dir DIR] [--port N] [--game-jar JAR] [--loader-installer "
    "JAR]\n"
    "  --dir DIR   the build folder's demo keys (default " ZV_DEMO_DEFAULT_DIR
    ")\n"
    "  --port N    the port on 127.0.0.1, 0 for a free one (default " ZV_DEMO_DEFAULT_PORT
    ")\n"
    "  --game-jar JAR  the demo game, served as the game's client jar "
    "(default " ZV_DEMO_DEFAULT_GAME_JAR
    ")\n"
    "  --loader-installer JAR  a loader installer served in the demo's loader repository\n";

// The whole text must be a decimal number from 0 to 65535: "80x" stops after 80 with end short of
// the text, "65536" is over the range, and empty text fails from_chars, so all three give nullopt.
std::optional<int> parse_port(std::string_view text) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// Exit status 2 marks a bad command line, which keeps it apart from the 1 that main returns when
// the network fails to start.
int usage_error(const std::string& why) {
    std::fprintf(stderr, "zolvantia-demo-network: %s\n%.*s", why.c_str(),
                 static_cast<int>(kUsage.size()), kUsage.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zolvantia::demo::DemoOptions options;
    options.dir = ZV_DEMO_DEFAULT_DIR;
    // The default port goes through the same parser as --port.
    options.port = *parse_port(ZV_DEMO_DEFAULT_PORT);
    zolvantia::demo::DemoGameFiles game{.game_jar = ZV_DEMO_DEFAULT_GAME_JAR,
                                        .loader_installer = {}};
    // Options are read left to right, and a repeated option overwrites the earlier value; --help
    // exits 0 at once, but only if no earlier argument was already rejected.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        }
        const bool takes_value =
            arg == "--dir" || arg == "--port" || arg == "--game-jar" || arg == "--loader-installer";
        // Checked before the branches below, so argv[++i] never reads past the last argument.
        if (takes_value && i + 1 == argc) {
            return usage_error(std::string(arg) + " needs a value");
        }
        if (arg == "--dir") {
            options.dir = argv[++i];
        } else if (arg == "--game-jar") {
            game.game_jar = argv[++i];
        } else if (arg == "--loader-installer") {
            game.loader_installer = argv[++i];
        } else if (arg == "--port") {
            const auto port = parse_port(argv[++i]);
            if (!port) {
                return usage_error(std::string("not a port: ") + argv[i]);
            }
            options.port = *port;
        } else {
            return usage_error("unknown argument: " + std::string(arg));
        }
    }

    // The stop signals are taken by sigwait below; the server's threads, started
    // after this, inherit the mask and never see them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        // Startup failures surface here as exceptions (missing keys, a catalog key of the wrong
        // type, a port already taken) and lead to exit status 1.
        zolvantia::demo::DemoNetwork network(options, game);
        std::printf("demo account: %.*s / %.*s\n",
                    static_cast<int>(zolvantia::demo::kDemoUsername.size()),
                    zolvantia::demo::kDemoUsername.data(),
                    static_cast<int>(zolvantia::demo::kDemoPassword.size()),
                    zolvantia::demo::kDemoPassword.data());
        // Tests wait for this exact "demo network on " prefix as the ready signal; the flush
        // matters because stdout is a pipe there and would otherwise stay buffered.
        std::printf("demo network on %s\n", network.base_url().c_str());
        std::fflush(stdout);

        int signal_number = 0;
        // Blocks until SIGINT or SIGTERM is pending; both are handled the same way, so
        // signal_number is not looked at.
        sigwait(&stop_signals, &signal_number);
        // The server is stopped before the try block ends, and the process then exits with 0.
        network.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zolvantia-demo-network: %s\n", e.what());
        return 1;
    }
    return 0;
}
