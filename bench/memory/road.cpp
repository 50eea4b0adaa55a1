// The launcher for bench/memory/run.sh's second measure: its own entry and
// window, with the page driven along a player's road through the demo network:
// sign in, then Play on the demo server, which installs the build, Java and the
// game and starts the game. It prints "memory_road: the game runs" and then rests
// as the launcher does; the script ends the game and measures the rest after it.
// Built only with the benchmarks, beside the launcher.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "demo-network/demo_network.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher_main.hpp"
#include "shell/host.hpp"

namespace {

using namespace zolvantia;
using namespace std::chrono_literals;

// A whole install on a busy machine takes minutes; this only ends a stuck road.
constexpr std::chrono::minutes kPatience{20};

[[noreturn]] void give_up(std::string_view what, shell::Host& host) {
    const auto error = host.test_call(
        "return (document.querySelector('.message.error .message-text') ||"
        " document.querySelector('.account-error'))?.textContent ?? '';",
        1min);
    std::fprintf(stderr, "memory_road: %.*s; the page says: %s\n", static_cast<int>(what.size()),
                 what.data(), error ? error->c_str() : error.error().c_str());
    std::fflush(nullptr);
    std::_Exit(3);
}

void run(shell::Host& host, const std::string& script) {
    if (auto done = host.test_call(script, kPatience); !done)
        give_up("a step failed: " + done.error(), host);
}

// Lets the window work until the page's `condition` (an expression) holds;
// `step` runs in the page at each look (the memory dialog's choice).
void until(shell::Host& host, std::string_view what, const std::string& condition,
           const std::string& step = "") {
    const bool reached = host.test_wait(
        [&] {
            const auto value =
                host.test_call(step + "return String(Boolean(" + condition + "));", kPatience);
            if (value && *value == "true")
                return true;
            host.test_wait([] { return false; }, 200ms);
            return false;
        },
        kPatience);
    if (!reached)
        give_up(what, host);
}

constexpr std::string_view kPlay =
    "(document.querySelector('.launch-panel .play-label')?.textContent ?? '')";
constexpr std::string_view kPlayEnabled =
    "document.querySelector('.launch-panel .play-button')?.disabled === false";
constexpr std::string_view kPressPlay =
    "document.querySelector('.launch-panel .play-button').click(); return 'ok';";

void walk_the_road(shell::Host& host) {
    if (!host.test_wait_loaded(kPatience))
        give_up("the page did not load", host);
    until(host, "no catalog",
          std::string(kPlay) + " === 'Войти в ZOLV ID' && " + std::string(kPlayEnabled));
    run(host, std::string(kPressPlay));
    until(host, "no sign-in form", "document.querySelector('.account-submit')?.disabled === false");
    run(host, R"js(
const type = (id, value) => {
  const field = document.getElementById(id);
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
};
type('account-name', ')js" +
                  std::string(demo::kDemoUsername) +
                  R"js(');
type('account-password', ')js" +
                  std::string(demo::kDemoPassword) +
                  R"js(');
return 'typed';)js");
    until(host, "the form did not take the name",
          "document.querySelector('.account-submit')?.disabled === false");
    run(host, "document.querySelector('.account-submit').click(); return 'sent';");
    until(host, "no sign-in",
          "document.querySelector('.profile-text strong')?.textContent === '" +
              std::string(demo::kDemoUsername) + "'");
    run(host,
        "[...document.querySelectorAll('.nav-item')].find((b) => b.textContent.includes('Играть'))"
        ".click(); return 'ok';");
    until(host, "no Play after the sign-in",
          std::string(kPlay) + " === 'Играть' && " + std::string(kPlayEnabled));
    run(host, std::string(kPressPlay));
    // The install runs, then the game starts; the memory advice may ask first, and
    // the player takes the recommended amount.
    until(host, "the game did not start",
          std::string(kPlay) + " === 'Игра запущена' || " +
              "(document.querySelector('.message.error .message-text')?.textContent ?? '') "
              "!== ''",
          "document.querySelector('.memory-auto')?.click();");
    until(host, "Play failed", std::string(kPlay) + " === 'Игра запущена'");
}

}  // namespace

int main(int argc, char** argv) {
    launcher::LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust(),
                                            .version = core::kLauncherVersion};
    environment.on_window_shown = [](shell::Host& host) {
        walk_the_road(host);
        std::puts("memory_road: the game runs");
        std::fflush(stdout);
    };
    const int code = launcher::launcher_main(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)), environment);
    std::fflush(nullptr);
    std::_Exit(code);
}
