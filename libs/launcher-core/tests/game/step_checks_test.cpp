// The checks the runtime steps make before they install anything: each
// refusal is its own text, and nothing reaches the runtime folder or the page.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "launcher-core/game/runtime_steps.hpp"
#include "platform/clock.hpp"
#include "step_fixtures.hpp"
#include "testnet/dead_ends.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;

using step_fixtures::Recorder;

// Picks which of the three step functions a case calls.
enum class Step { prepare, launch, local };

// Defaults from step_fixtures that pass every check; each case's change alters only the field
// under test.
struct Inputs {
    LauncherConfig config = step_fixtures::step_config();
    Manifest manifest = step_fixtures::step_manifest();
    Server server = step_fixtures::step_server();
    Session session = step_fixtures::step_session();
    std::uint32_t memory_mb = 4096;
};

struct Case {
    const char* what;
    Step step;
    std::function<void(Inputs&)> change;
    std::string text;
};

TEST(RuntimeStepChecks, RefuseBeforeInstalling) {
    // expires_at is set equal to the current unix second. The cases expect this to count as stale
    // in all three steps.
    const auto stale = [](Inputs& in) {
        in.manifest.expires_at = static_cast<std::uint64_t>(platform::unix_now());
    };
    const auto other_game = [](Inputs& in) { in.manifest.minecraft = "1.20.1"; };
    const auto bad_profile = [](Inputs& in) { in.session.selected_profile.name = "x"; };
    const std::string stale_text(kStaleManifestText);
    const std::string profile_text(kBadProfileText);
    const std::string no_build(kNoGameBuildText);
    const std::string memory_text = "Недопустимый объём памяти";
    const Case cases[] = {
        {"development configuration", Step::prepare,
         [](Inputs& in) { in.config.development = true; },
         "Этот файл настроек предназначен только для разработки"},
        {"schema 2", Step::prepare, [](Inputs& in) { in.manifest.schema = 2; }, stale_text},
        {"expires this second", Step::prepare, stale, stale_text},
        {"expires this second", Step::launch, stale, stale_text},
        {"expires this second", Step::local, stale, stale_text},
        {"another game version", Step::launch, other_game,
         "Версия игры или формат сборки не поддерживается"},
        {"bad profile", Step::launch, bad_profile, profile_text},
        {"bad profile", Step::local, bad_profile, profile_text},
        {"server not playable", Step::launch, [](Inputs& in) { in.server.playable = false; },
         no_build},
        {"loader one character off", Step::launch,
         [](Inputs& in) { in.server.loader_version = "21.1.78"; }, no_build},
        {"game version off", Step::launch, [](Inputs& in) { in.server.minecraft = "1.21.2"; },
         no_build},
        {"memory below", Step::launch, [](Inputs& in) { in.memory_mb = 1536; }, memory_text},
        {"memory above", Step::launch, [](Inputs& in) { in.memory_mb = 16896; }, memory_text},
        {"port out of range", Step::launch,
         [](Inputs& in) { in.server.address = "play.zolvantia.example:65536"; },
         "Неверный адрес игрового сервера"},
        {"no host", Step::launch, [](Inputs& in) { in.server.address = ""; },
         "Неверный адрес сервера"},
        {"local client off", Step::local, [](Inputs& in) { in.config.local_client = false; },
         "Локальный запуск клиента не включён"},
    };
    // A vendor nobody answers for: a check that let the install run shows as
    // the install's failure text instead of the refusal.
    testnet::RefusingPort nobody;
    // Every host points at a port that refuses connections. If a check let a case through, the
    // install would fail with its own text and an error line instead of the expected refusal.
    RuntimeOptions options;
    options.hosts.metadata = nobody.url("");
    options.hosts.libraries = nobody.url("/");
    options.hosts.resources = nobody.url("/");
    options.hosts.neoforge_maven = nobody.url("/releases");
    std::vector<std::string> lines;
    options.error_line = [&](std::string_view line) { lines.emplace_back(line); };

    // A fresh temporary root for each case, so a runtime folder left by one case cannot affect the
    // next one's check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir root;
        const fs::path data = root / "data";
        const fs::path instance = data / "instances/main";
        fs::create_directories(instance);
        Inputs in;
        c.change(in);
        Recorder events;
        std::optional<CoreError> error;
        switch (c.step) {
            case Step::prepare:
                if (auto r = prepare_runtime_step(events, in.config, data, in.manifest, instance,
                                                  options);
                    !r) {
                    error = r.error();
                }
                break;
            case Step::launch:
                if (auto r =
                        launch_preparation_step(events, in.config, in.manifest, in.server,
                                                in.session, data, instance, in.memory_mb, options);
                    !r) {
                    error = r.error();
                }
                break;
            case Step::local:
                if (auto r = local_client_launch_step(events, in.config, in.manifest, in.session,
                                                      data, instance, in.memory_mb, options);
                    !r) {
                    error = r.error();
                }
                break;
        }
        // Each case must be refused with its exact text, send no events, and never create the
        // runtime folder.
        ASSERT_TRUE(error);
        EXPECT_EQ(error_message(*error), c.text);
        EXPECT_TRUE(events.events.empty());
        EXPECT_FALSE(fs::exists(data / "runtime"));
    }
    // An empty list shows no case reached the install library's error reporting.
    EXPECT_TRUE(lines.empty());
}

// game_server_address defaults the port to 25565 and keeps the brackets of an IPv6 host; 65535 is
// accepted.
TEST(RuntimeStepChecks, GameServerAddress) {
    struct Address {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    const Address good[] = {
        {"play.zolvantia.example", "play.zolvantia.example", 25565},
        {"play.zolvantia.example:25570", "play.zolvantia.example", 25570},
        {"127.0.0.1:65535", "127.0.0.1", 65535},
        {"[::1]:25566", "[::1]", 25566},
    };
    for (const auto& a : good) {
        auto parsed = game_server_address(a.text);
        ASSERT_TRUE(parsed) << a.text;
        EXPECT_EQ(parsed->host, a.host) << a.text;
        EXPECT_EQ(parsed->port, a.port) << a.text;
    }
    // The cases cover a port one past 65535, a non-numeric port, and an unclosed bracket. Each
    // gives the same game-server address text.
    for (const char* bad : {"play.zolvantia.example:65536", "play.zolvantia.example:x", "[::1"}) {
        auto parsed = game_server_address(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(error_message(parsed.error()), "Неверный адрес игрового сервера") << bad;
    }
}

}  // namespace
}  // namespace zolvantia::core
