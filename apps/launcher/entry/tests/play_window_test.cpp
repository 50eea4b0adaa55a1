// Play in the demo, through the launcher's window as a player walks it with
// scripts/run.sh: sign in, press Play, watch the install, play the demo game,
// close its window, and the launcher is ready again; then a game that crashes,
// and the sandbox installed and started as a local client.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "demo-network/demo_network.hpp"
#include "launcher-core/config.hpp"
#include "launcher_main.hpp"
#include "shell/host.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/processes.hpp"
#include "testsupport/temp_dir.hpp"
#include "x11_window.hpp"

namespace zolvantia::launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::patience;
using json = nlohmann::json;

constexpr std::string_view kGameTitle = "ZOLVANTIA demo game";
constexpr std::string_view kServerId = "demo-survival";
// The demo's server without a game server: installed first, then started as a
// local client.
constexpr std::string_view kSandboxId = "demo-sandbox";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `text` with the build's demo port replaced by a loopback port of the test's.
std::string for_port(std::string text, int port) {
    const std::string from = ":" + std::to_string(ZV_DEMO_PORT) + "/";
    const std::string to = ":" + std::to_string(port) + "/";
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// The build's development configuration as scripts/run.sh builds it: an
// installed launcher, its data next to its executable.
std::string installed_config_for_port(int port) {
    std::string config =
        for_port(read_text(std::filesystem::path(ZV_DEMO_DIR) / "launcher-config.json"), port);
    const std::string from = "\"portableData\": false";
    const auto at = config.find(from);
    if (at != std::string::npos) {
        config.replace(at, from.size(), "\"portableData\": true");
    }
    return config;
}

// A file of /proc, or nothing once its process is gone.
std::string read_proc(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    for (ssize_t n = ::read(fd, chunk, sizeof chunk); n > 0; n = ::read(fd, chunk, sizeof chunk)) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The processes below this one that run the demo game, by their ids.
std::vector<pid_t> running_games() {
    std::map<pid_t, pid_t> parent_of;
    std::vector<pid_t> games;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_proc(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        parent_of[pid] = std::atoi(stat.c_str() + close + 4);
        if (read_proc(entry.path() / "cmdline").find(demo::kDemoGameMainClass) !=
            std::string::npos) {
            games.push_back(pid);
        }
    }
    std::vector<pid_t> own;
    for (const pid_t game : games) {
        for (pid_t at = parent_of[game]; at > 1; at = parent_of[at]) {
            if (at == ::getpid()) {
                own.push_back(game);
                break;
            }
        }
    }
    return own;
}

// Waits until no demo game of this test runs any more; whether that came.
bool games_have_ended() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!running_games().empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Ends every demo game this test started, whatever the test found: no game and
// no game window outlives it. The launcher's watcher collects their exits.
void end_games() {
    for (const pid_t game : running_games()) {
        ::kill(game, SIGKILL);
    }
    games_have_ended();
}

// A data folder of its own: the launcher installs into it from nothing.
class FreshDataFolder {
  public:
    FreshDataFolder() {
        if (const char* old = std::getenv("XDG_DATA_HOME")) {
            previous_ = old;
        }
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    ~FreshDataFolder() {
        if (previous_) {
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    FreshDataFolder(const FreshDataFolder&) = delete;
    FreshDataFolder& operator=(const FreshDataFolder&) = delete;

    // The launcher's executable there: an installed launcher keeps its data beside it.
    std::filesystem::path executable() const { return dir_.path() / "zolvantia-launcher"; }

    // The game's log in the server's instance, wherever the launcher keeps it.
    std::optional<std::filesystem::path> game_log(std::string_view server_id) const {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(dir_.path(), error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const auto& path = it->path();
            if (path.filename() == "latest.log" && path.parent_path().filename() == "logs" &&
                path.parent_path().parent_path().filename() == server_id) {
                return path;
            }
        }
        return std::nullopt;
    }

  private:
    testsupport::TempDir dir_;
    std::optional<std::string> previous_;
};

// What the player sees, read from the page, with the events it received.
constexpr std::string_view kPageState = R"js(
const q = (s) => document.querySelector(s);
const t = (s) => (q(s)?.textContent ?? '').trim();
const play = q('.launch-panel .play-button');
return JSON.stringify({
  view: t('.breadcrumb strong'),
  play: play ? t('.launch-panel .play-label') : '',
  playEnabled: play ? !play.disabled : false,
  title: t('.launch-title'),
  line: t('.launch-line'),
  notice: t('.message.success .message-text') || t('.account-notice'),
  error: t('.message.error .message-text') || t('.account-error'),
  profile: t('.profile-text strong'),
  memoryDialog: q('.memory-auto') !== null,
  submitEnabled: q('.account-submit') ? !q('.account-submit').disabled : false,
  update: t('.launcher-update'),
  logsEnabled: [...document.querySelectorAll('.story-links .text-button')].some(
    (b) => b.textContent.includes('Логи игры') && !b.disabled),
  events: window.__zvEvents ?? [],
});
)js";

// Records the Play road's events as the page receives them, beside the page's
// own listeners.
constexpr std::string_view kRecordEvents = R"js(
const bridge = window.__ZOLVANTIA_BRIDGE__;
window.__zvEvents = [];
for (const name of ['installation-progress', 'client-memory', 'game-exited']) {
  const handle = bridge.register_callback((record) =>
    window.__zvEvents.push({ event: record.event, payload: record.payload }));
  await bridge.listen(name, handle);
}
return 'recorded';
)js";

// Where the test's pictures go, to be looked at after a run.
std::string screenshot_path(const std::string& name) {
    const auto folder = std::filesystem::path(ZV_BINARY_DIR) / "launcher-screenshots";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

class Page {
  public:
    explicit Page(shell::Host& host) : host_(host) {}

    json state() {
        const auto text = host_.test_call(kPageState, patience);
        if (!text) {
            return json{{"callError", text.error()}};
        }
        json state = json::parse(*text, nullptr, false);
        if (!state.is_object()) {
            return json{{"callError", "not a state: " + *text}};
        }
        return state;
    }

    // Runs `script` in the page; its failure fails the test.
    void run(std::string_view script) {
        const auto done = host_.test_call(script, patience);
        EXPECT_TRUE(done) << script << ": " << done.error();
    }

    // Lets the window work until the page's state satisfies `done`.
    template <class F>
    bool wait_for(F&& done, std::chrono::milliseconds limit) {
        return host_.test_wait([&] { return done(state()); }, limit);
    }

    // Lets the window work until `done` holds.
    template <class F>
    bool until(F&& done) {
        return host_.test_wait(std::forward<F>(done), patience);
    }

    // Lets the window work for a while.
    void pump(std::chrono::milliseconds time) {
        host_.test_wait([] { return false; }, time);
    }

    void snapshot(const std::string& name) {
        EXPECT_TRUE(host_.test_snapshot(screenshot_path(name), patience)) << name;
    }

  private:
    shell::Host& host_;
};

std::size_t count_events(const json& state, std::string_view event) {
    std::size_t count = 0;
    for (const json& record : state.value("events", json::array())) {
        count += record.value("event", "") == event ? 1 : 0;
    }
    return count;
}

std::optional<json> last_event(const json& state, std::string_view event) {
    std::optional<json> found;
    for (const json& record : state.value("events", json::array())) {
        if (record.value("event", "") == event) {
            found = record.value("payload", json());
        }
    }
    return found;
}

// The line of `log` that starts with `prefix`, without it.
std::optional<std::string> log_value(const std::string& log, std::string_view prefix) {
    for (std::size_t at = 0; at < log.size();) {
        auto end = log.find('\n', at);
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string_view line(log.data() + at, end - at);
        if (line.starts_with(prefix)) {
            return std::string(line.substr(prefix.size()));
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The window of the demo game this test started, once it is there: another
// test may show a demo game on the same display.
std::optional<pid_t> shown_game(demo::X11Session& display) {
    const std::vector<pid_t> games = running_games();
    if (games.size() == 1 && display.has_window(kGameTitle, games.front())) {
        return games.front();
    }
    return std::nullopt;
}

// Presses Play and waits, through the install on a first run, until the demo
// game's window is there; `game` is then its process. Fails with the page's
// error when Play fails.
void play_until_the_game_shows(Page& page, demo::X11Session& display, const char* progress_shot,
                               pid_t& game) {
    page.run("document.querySelector('.launch-panel .play-button').click(); return 'pressed';");
    // A full install under a sanitizer beside other tests takes minutes; the
    // limit only ends a run that is stuck.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool progress_taken = progress_shot == nullptr;
    bool runtime_taken = progress_shot == nullptr;
    std::optional<pid_t> shown;
    while (!(shown = shown_game(display))) {
        const json s = page.state();
        ASSERT_FALSE(s.contains("callError")) << s.dump();
        ASSERT_EQ(s.value("error", ""), "") << s.dump();
        if (s.value("memoryDialog", false)) {
            // The memory advice asks first; the player takes the recommended amount.
            page.run("document.querySelector('.memory-auto').click(); return 'auto';");
        }
        // Pictures of the build's progress and of the game's files, when caught.
        const std::string title = s.value("title", "");
        const bool runtime =
            title == "Загружаем игровые компоненты" || title == "Устанавливаем NeoForge";
        if (!progress_taken && s.value("play", "") == "Подготовка…" &&
            s.value("line", "").find('%') != std::string::npos) {
            page.snapshot(std::string(progress_shot) + "-build.png");
            progress_taken = true;
        }
        if (!runtime_taken && runtime) {
            page.snapshot(std::string(progress_shot) + "-game-files.png");
            runtime_taken = true;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "no game window; the page shows " << s.dump();
        page.pump(250ms);
    }
    game = *shown;
}

// Ends the game, by closing its window as a window manager does or, with
// `crash`, by killing it, and waits until the page hears of the game's end and
// offers Play (`label`) again with the notice for that end.
void end_the_game(Page& page, demo::X11Session& display, pid_t game, bool crash,
                  std::size_t exits_before, std::string_view label = "Играть",
                  std::string_view title = "Всё начинается здесь") {
    if (crash) {
        ASSERT_EQ(::kill(game, SIGKILL), 0);
    } else {
        ASSERT_TRUE(display.ask_to_close(kGameTitle, game));
    }
    EXPECT_TRUE(page.wait_for(
        [&](const json& s) { return count_events(s, "game-exited") > exits_before; }, patience))
        << page.state().dump();
    const json exited = last_event(page.state(), "game-exited").value_or(json());
    EXPECT_EQ(exited, json({{"failed", crash}}));
    EXPECT_TRUE(page.wait_for(
        [&](const json& s) {
            return s.value("play", "") == label && s.value("playEnabled", false);
        },
        patience))
        << page.state().dump();
    const json after = page.state();
    // A crash is told as a failure, in the error's look.
    if (crash) {
        EXPECT_EQ(after.value("error", ""),
                  "Игра завершилась с ошибкой. Логи находятся в папке сборки.")
            << after.dump();
        EXPECT_EQ(after.value("notice", ""), "") << after.dump();
    } else {
        EXPECT_EQ(after.value("notice", ""), "Игра закрыта. До новых встреч!") << after.dump();
    }
    EXPECT_EQ(after.value("title", ""), title) << after.dump();
    // The display server takes the window away once it sees its client gone.
    EXPECT_TRUE(page.until([&] { return !display.has_window(kGameTitle, game); }));
    EXPECT_TRUE(games_have_ended());
}

// The demo as scripts/run.sh starts it (the demo game as the client, the loader
// installer the network builds) for a launcher installed in a data folder of its
// own, whose update check asks the test's network too.
struct DemoRun {
    FreshDataFolder data;
    demo::DemoNetwork network{
        demo::DemoOptions{.dir = ZV_DEMO_DIR, .port = 0},
        demo::DemoGameFiles{.game_jar = ZV_DEMO_GAME_JAR, .loader_installer = {}}};
    const std::string trust = for_port(std::string(core::embedded_updater_trust()), network.port());
    LaunchEnvironment environment = [this] {
        LaunchEnvironment made{.updater_trust = trust};
        made.launcher_config = installed_config_for_port(network.port());
        made.vendor_origin = network.base_url();
        made.executable_path = data.executable();
        // A busy machine may take longer than the product's limits to answer.
        made.request_time_limit = patience;
        return made;
    }();

    // Runs the launcher; `drive` works its window once it shows. Whatever the
    // checks found, no game stays behind and the run ends. Answers the exit code.
    int run(const std::function<void(shell::Host&)>& drive) {
        environment.on_window_shown = [&](shell::Host& host) {
            drive(host);
            network.release_builds();
            end_games();
            host.close();
        };
        const char* args[] = {"zolvantia-launcher"};
        const int code = launcher_main(args, environment);
        end_games();
        return code;
    }
};

// Signs in behind the page's back once its catalog is in (the load holds the
// operation lock), loads the page again, which finds the profile, and waits for
// Play, ready.
void sign_in_behind_the_page(shell::Host& host, Page& page) {
    ASSERT_TRUE(page.wait_for(
        [](const json& s) {
            return s.value("play", "") == "Войти в ZOLV ID" && s.value("playEnabled", false);
        },
        patience))
        << page.state().dump();
    page.run(std::string("await window.__ZOLVANTIA_BRIDGE__.invoke('login', {username: '") +
             std::string(demo::kDemoUsername) + "', password: '" +
             std::string(demo::kDemoPassword) + "'}); return 'signed in';");
    const auto loads = host.test_finished_loads();
    host.test_load_uri(shell::page_start);
    ASSERT_TRUE(page.until([&] { return host.test_finished_loads() > loads; }));
    ASSERT_TRUE(page.wait_for(
        [](const json& s) {
            return s.value("play", "") == "Играть" && s.value("playEnabled", false);
        },
        patience))
        << page.state().dump();
}

// Whether this machine has the free memory to start the game.
bool game_fits(shell::Host& host) {
    const auto memory = host.test_call(
        "return await window.__ZOLVANTIA_BRIDGE__.invoke('memory_status', {});", patience);
    EXPECT_TRUE(memory) << memory.error();
    const json advice = json::parse(memory.value_or("{}"), nullptr, false);
    return advice.value("canLaunch", false) || advice.value("canAutoLaunch", false);
}

TEST(PlayWindow, PlaysTheDemoAsAPlayerDoes) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (scripts/with-services.sh)";
    }
    demo::X11Session display;
    ASSERT_TRUE(display.open()) << "cannot open the display";

    DemoRun demo_run;
    ASSERT_NE(demo_run.environment.launcher_config->find("\"portableData\": true"),
              std::string::npos);

    bool played = false;
    bool skipped = false;
    auto drive = [&](shell::Host& host) {
        Page page(host);
        ASSERT_TRUE(host.test_wait_loaded(patience));
        page.run(kRecordEvents);

        // The catalog is in: Play asks the player to sign in first.
        ASSERT_TRUE(page.wait_for(
            [](const json& s) {
                return s.value("play", "") == "Войти в ZOLV ID" && s.value("playEnabled", false);
            },
            patience))
            << page.state().dump();
        page.snapshot("play-0-home.png");
        page.run("document.querySelector('.launch-panel .play-button').click(); return 'ok';");
        ASSERT_TRUE(page.wait_for(
            [](const json& s) {
                return s.value("view", "") == "Аккаунт" && s.value("submitEnabled", false);
            },
            patience))
            << page.state().dump();
        page.run(std::string(R"js(
const type = (id, value) => {
  const field = document.getElementById(id);
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
};
type('account-name', ')js") +
                 std::string(demo::kDemoUsername) + R"js(');
type('account-password', ')js" +
                 std::string(demo::kDemoPassword) +
                 R"js(');
return 'typed';)js");
        page.pump(500ms);
        page.run("document.querySelector('.account-submit').click(); return 'sent';");
        ASSERT_TRUE(page.wait_for(
            [](const json& s) { return s.value("profile", "") == demo::kDemoUsername; }, patience))
            << page.state().dump();
        EXPECT_EQ(page.state().value("notice", ""), "С возвращением, Steve_Z");
        page.snapshot("play-1-signed-in.png");

        // Back to Play, where the demo server is chosen first.
        page.run(
            "[...document.querySelectorAll('.nav-item')].find((b) => "
            "b.textContent.includes('Играть'))"
            ".click(); return 'ok';");
        ASSERT_TRUE(page.wait_for(
            [](const json& s) {
                return s.value("view", "") == "Играть" && s.value("play", "") == "Играть" &&
                       s.value("playEnabled", false);
            },
            patience))
            << page.state().dump();

        if (!game_fits(host)) {
            skipped = true;
            return;
        }

        // A first Play installs everything, then starts the game.
        pid_t game = 0;
        play_until_the_game_shows(page, display, "play-2-installing", game);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        std::optional<std::filesystem::path> log;
        EXPECT_TRUE(host.test_wait(
            [&] {
                log = demo_run.data.game_log(kServerId);
                return log && read_text(*log).find("window shown") != std::string::npos;
            },
            patience));
        ASSERT_TRUE(log) << "the demo game wrote no log";
        ASSERT_TRUE(page.wait_for(
            [](const json& s) { return s.value("play", "") == "Игра запущена"; }, patience))
            << page.state().dump();
        // The game has painted its first frame by now.
        page.pump(1s);
        EXPECT_TRUE(display.snapshot(kGameTitle, screenshot_path("play-3-game.png"), game));
        page.snapshot("play-4-page-while-playing.png");

        const json running = page.state();
        EXPECT_FALSE(running.value("playEnabled", true));
        EXPECT_EQ(running.value("title", ""), "Хорошей игры!");
        EXPECT_GT(count_events(running, "installation-progress"), 0u);
        const json client_memory = last_event(running, "client-memory").value_or(json());
        ASSERT_TRUE(client_memory.contains("ramMb")) << running.dump();
        const int ram_mb = client_memory.at("ramMb").get<int>();
        EXPECT_NE(running.value("notice", "").find("Проверено файлов"), std::string::npos)
            << running.dump();
        // The build is installed: its folder and the game's logs can be opened.
        EXPECT_TRUE(running.value("logsEnabled", false)) << running.dump();
        // The update check found this version the newest: no notice.
        EXPECT_EQ(running.value("update", ""), "") << running.dump();

        // The game was given the signed-in player, the server and the memory.
        const std::string text = read_text(*log);
        EXPECT_EQ(log_value(text, "player: "), std::string(demo::kDemoUsername)) << text;
        EXPECT_EQ(log_value(text, "server: "), "127.0.0.1:25565") << text;
        const std::string memory_line = log_value(text, "memory: ").value_or("");
        ASSERT_TRUE(memory_line.ends_with(" MiB")) << text;
        // The heap's limit as the JVM reports it: the amount given, or a little less.
        const int game_mb = std::atoi(memory_line.c_str());
        EXPECT_LE(game_mb, ram_mb) << text;
        EXPECT_GE(game_mb, ram_mb * 9 / 10) << text;

        end_the_game(page, display, game, false, 0);
        // The events of the first Play, to be read beside the pictures.
        std::ofstream(screenshot_path("play-events.json"))
            << page.state().value("events", json::array()).dump(1);
        EXPECT_NE(read_text(*log).find("window closed"), std::string::npos);
        page.snapshot("play-5-after-the-game.png");
        // The goodbye is under the server list.
        page.run(
            "document.querySelector('.message.success')?.scrollIntoView({ block: 'end' }); "
            "return 'ok';");
        page.pump(500ms);
        page.snapshot("play-6-goodbye.png");
        page.run("window.scrollTo(0, 0); return 'ok';");
        if (::testing::Test::HasFailure()) {
            return;
        }

        // Play again: the build is in place and the game starts once more. This
        // time it crashes, and the page says so and offers Play again.
        play_until_the_game_shows(page, display, nullptr, game);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        end_the_game(page, display, game, true, 1);
        page.snapshot("play-7-after-a-crash.png");
        if (::testing::Test::HasFailure()) {
            return;
        }

        // The sandbox has no game server: its build is installed first, and then
        // it starts as a local client without a server to join.
        page.run(
            "[...document.querySelectorAll('.server-card')].find((c) => "
            "c.textContent.includes('Demo Sandbox')).click(); return 'ok';");
        ASSERT_TRUE(page.wait_for(
            [](const json& s) {
                return s.value("play", "") == "Установить сборку" && s.value("playEnabled", false);
            },
            patience))
            << page.state().dump();
        page.run("document.querySelector('.launch-panel .play-button').click(); return 'ok';");
        ASSERT_TRUE(page.wait_for(
            [](const json& s) {
                return !s.value("error", "").empty() ||
                       (s.value("play", "") == "Запустить клиент" && s.value("playEnabled", false));
            },
            patience))
            << page.state().dump();
        const json installed = page.state();
        ASSERT_EQ(installed.value("error", ""), "") << installed.dump();
        EXPECT_EQ(installed.value("title", ""), "Сборка проверена") << installed.dump();
        EXPECT_NE(installed.value("notice", "").find("Проверено файлов"), std::string::npos)
            << installed.dump();
        page.snapshot("play-8-sandbox-installed.png");

        play_until_the_game_shows(page, display, nullptr, game);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        std::optional<std::filesystem::path> sandbox_log;
        EXPECT_TRUE(host.test_wait(
            [&] {
                sandbox_log = demo_run.data.game_log(kSandboxId);
                return sandbox_log &&
                       read_text(*sandbox_log).find("window shown") != std::string::npos;
            },
            patience));
        ASSERT_TRUE(sandbox_log) << "the local client wrote no log";
        const std::string local = read_text(*sandbox_log);
        EXPECT_EQ(log_value(local, "player: "), std::string(demo::kDemoUsername)) << local;
        EXPECT_EQ(log_value(local, "server: "), "-") << local;
        end_the_game(page, display, game, false, 2, "Запустить клиент", "Клиент готов к запуску");
        page.snapshot("play-9-sandbox-after-the-game.png");
        played = true;
    };
    EXPECT_EQ(demo_run.run(drive), 0);
    if (skipped) {
        GTEST_SKIP() << "too little free memory for the game on this machine";
    }
    EXPECT_TRUE(played);
}

// The page's process ends while Play downloads the build (the demo network holds
// the download): the page loaded in its place shows the Play's progress with
// Play disabled, then the running game, and Play again once the game ends.
TEST(PlayWindow, APageLoadedAgainDuringAPlayFollowsIt) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (scripts/with-services.sh)";
    }
    demo::X11Session display;
    ASSERT_TRUE(display.open()) << "cannot open the display";
    DemoRun demo_run;
    demo::DemoNetwork& network = demo_run.network;
    // The held download outlasts the install's own minute on a busy machine.
    demo_run.environment.build_stall_limit = patience;

    bool followed = false;
    bool skipped = false;
    auto drive = [&](shell::Host& host) {
        Page page(host);
        ASSERT_TRUE(host.test_wait_loaded(patience));
        if (!game_fits(host)) {
            skipped = true;
            return;
        }
        ASSERT_NO_FATAL_FAILURE(sign_in_behind_the_page(host, page));

        network.hold_builds();
        page.run("document.querySelector('.launch-panel .play-button').click(); return 'pressed';");
        ASSERT_TRUE(page.wait_for(
            [&](const json& s) {
                if (s.value("memoryDialog", false)) {
                    // The memory advice asks first; the player takes the recommended amount.
                    page.run("document.querySelector('.memory-auto').click(); return 'auto';");
                }
                return !s.value("error", "").empty() || network.held_build_requests() > 0;
            },
            patience))
            << page.state().dump();
        const json before = page.state();
        ASSERT_EQ(before.value("error", ""), "") << before.dump();
        ASSERT_EQ(before.value("play", ""), "Подготовка…") << before.dump();

        const auto loads = host.test_finished_loads();
        const std::vector<pid_t> web = testsupport::own_web_processes();
        ASSERT_FALSE(web.empty());
        for (const pid_t pid : web) {
            ::kill(pid, SIGKILL);
        }
        ASSERT_TRUE(page.until([&] { return host.test_finished_loads() > loads; }));
        // The page loaded again shows where the Play is, from the back end.
        ASSERT_TRUE(page.wait_for(
            [](const json& s) { return s.value("play", "") == "Подготовка…"; }, patience))
            << page.state().dump();
        const json during = page.state();
        EXPECT_EQ(during.value("title", ""), before.value("title", "")) << during.dump();
        EXPECT_FALSE(during.value("playEnabled", true)) << during.dump();
        EXPECT_EQ(during.value("error", ""), "") << during.dump();
        page.snapshot("reload-1-during-play.png");

        network.release_builds();
        std::optional<pid_t> game;
        ASSERT_TRUE(page.until([&] { return (game = shown_game(display)).has_value(); }))
            << page.state().dump();
        ASSERT_TRUE(page.wait_for(
            [](const json& s) {
                return s.value("play", "") == "Игра запущена" || !s.value("error", "").empty();
            },
            patience))
            << page.state().dump();
        const json running = page.state();
        EXPECT_EQ(running.value("error", ""), "") << running.dump();
        EXPECT_EQ(running.value("title", ""), "Хорошей игры!") << running.dump();
        EXPECT_FALSE(running.value("playEnabled", true)) << running.dump();
        EXPECT_NE(running.value("notice", "").find("Проверено файлов"), std::string::npos)
            << running.dump();
        page.snapshot("reload-2-game-running.png");

        ASSERT_TRUE(display.ask_to_close(kGameTitle, *game));
        EXPECT_TRUE(page.wait_for(
            [](const json& s) {
                return s.value("play", "") == "Играть" && s.value("playEnabled", false);
            },
            patience))
            << page.state().dump();
        followed = true;
    };
    EXPECT_EQ(demo_run.run(drive), 0);
    if (skipped) {
        GTEST_SKIP() << "too little free memory for the game on this machine";
    }
    EXPECT_TRUE(followed);
}

// Kills the page's web process; returns once the page has loaded again.
void reload_by_a_crash(shell::Host& host, Page& page) {
    const auto loads = host.test_finished_loads();
    const std::vector<pid_t> web = testsupport::own_web_processes();
    ASSERT_FALSE(web.empty());
    for (const pid_t pid : web) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(page.until([&] { return host.test_finished_loads() > loads; }));
}

// The game ends while the page loaded again waits for its catalog (the demo
// network holds it), and the page ends on Play, ready, once the catalog is in.
// First the page's process ends during a Play whose end comes while the page
// loads again; then it ends while the game of a second Play runs.
TEST(PlayWindow, AGameThatEndsWhileTheReloadedPageLoadsItsCatalogLeavesPlayReady) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (scripts/with-services.sh)";
    }
    demo::X11Session display;
    ASSERT_TRUE(display.open()) << "cannot open the display";
    DemoRun demo_run;
    demo::DemoNetwork& network = demo_run.network;
    // The held download outlasts the install's own minute on a busy machine.
    demo_run.environment.build_stall_limit = patience;

    bool done = false;
    bool skipped = false;
    auto drive = [&](shell::Host& host) {
        Page page(host);
        ASSERT_TRUE(host.test_wait_loaded(patience));
        if (!game_fits(host)) {
            skipped = true;
            return;
        }
        ASSERT_NO_FATAL_FAILURE(sign_in_behind_the_page(host, page));
        const auto ready = [](const json& s) {
            return s.value("play", "") == "Играть" && s.value("playEnabled", false);
        };

        // The Play waits in its build download, past its own catalog load.
        network.hold_builds();
        page.run("document.querySelector('.launch-panel .play-button').click(); return 'pressed';");
        ASSERT_TRUE(page.wait_for(
            [&](const json& s) {
                if (s.value("memoryDialog", false)) {
                    page.run("document.querySelector('.memory-auto').click(); return 'auto';");
                }
                return !s.value("error", "").empty() || network.held_build_requests() > 0;
            },
            patience))
            << page.state().dump();
        ASSERT_EQ(page.state().value("error", ""), "") << page.state().dump();

        // Its end comes while the page loads again, which then finds the Play
        // under way or hears its end; either way its catalog load waits after it.
        network.hold_catalog();
        ASSERT_NO_FATAL_FAILURE(reload_by_a_crash(host, page));
        network.release_builds();
        std::optional<pid_t> game;
        ASSERT_TRUE(page.until([&] {
            return (game = shown_game(display)).has_value() && network.held_catalog_requests() > 0;
        })) << page.state().dump();
        ASSERT_TRUE(page.wait_for(
            [](const json& s) { return s.value("play", "") == "Игра запущена"; }, patience))
            << page.state().dump();
        const auto heard_the_end = [](const json& s) {
            return s.value("notice", "") == "Игра закрыта. До новых встреч!";
        };
        ASSERT_TRUE(display.ask_to_close(kGameTitle, *game));
        EXPECT_TRUE(page.wait_for(heard_the_end, patience)) << page.state().dump();
        EXPECT_TRUE(games_have_ended());
        network.release_catalog();
        ASSERT_TRUE(page.wait_for(ready, patience)) << page.state().dump();
        json after = page.state();
        EXPECT_EQ(after.value("title", ""), "Всё начинается здесь") << after.dump();
        EXPECT_EQ(after.value("error", ""), "") << after.dump();
        page.snapshot("reload-3-game-ended-during-the-catalog.png");
        if (::testing::Test::HasFailure()) {
            return;
        }

        // Again with the game already running when the page's process ends.
        play_until_the_game_shows(page, display, nullptr, *game);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(page.wait_for(
            [](const json& s) { return s.value("play", "") == "Игра запущена"; }, patience))
            << page.state().dump();
        network.hold_catalog();
        ASSERT_NO_FATAL_FAILURE(reload_by_a_crash(host, page));
        ASSERT_TRUE(page.until([&] { return network.held_catalog_requests() > 0; }))
            << page.state().dump();
        ASSERT_TRUE(display.ask_to_close(kGameTitle, *game));
        EXPECT_TRUE(page.wait_for(heard_the_end, patience)) << page.state().dump();
        EXPECT_TRUE(games_have_ended());
        network.release_catalog();
        ASSERT_TRUE(page.wait_for(ready, patience)) << page.state().dump();
        after = page.state();
        EXPECT_EQ(after.value("title", ""), "Всё начинается здесь") << after.dump();
        EXPECT_EQ(after.value("error", ""), "") << after.dump();
        done = true;
    };
    EXPECT_EQ(demo_run.run(drive), 0);
    if (skipped) {
        GTEST_SKIP() << "too little free memory for the game on this machine";
    }
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace zolvantia::launcher
