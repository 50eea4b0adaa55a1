// The setup step with the executable and the per-user data folder in a
// temporary folder.
#include "launcher/setup.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "app_test_support.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/instance_lock.hpp"
#include "launcher/preferences.hpp"
#include "testsupport/child.hpp"
#include "testsupport/patience.hpp"

namespace zolvantia::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConfigText;
using testing::Launcher;
using testing::write_file;

const std::string kAlreadyOpen = "Лаунчер уже открыт. Переключись в его окно";

TEST(Setup, DataFolderFollowsTheConfiguration) {
    Launcher launcher;
    // The folder is named by the digest of the key's text as written.
    launcher.config.public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    const std::string digest = "c9fc2f15f224";
    struct Case {
        bool portable;
        bool development;
        fs::path expected;
    };
    const fs::path bin = launcher.executable().parent_path();
    const fs::path user = launcher.root() / "user" / "pro.zolvantia.launcher";
    const std::vector<Case> cases = {
        {true, false, bin / "data" / "stable"},
        {true, true, bin / "data" / "development" / digest},
        {false, false, user / "stable"},
        {false, true, user / "development" / digest},
    };
    for (const auto& c : cases) {
        launcher.config.portable_data = c.portable;
        launcher.config.development = c.development;
        auto state = setup_app(core::UpdaterTrust{}, launcher.setup_options());
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ((*state)->data_dir, c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
        // Only the installed configuration holds the installation lock.
        EXPECT_EQ((*state)->installation_lock.has_value(), c.portable && !c.development);
    }
}

TEST(Setup, StartValuesOfTheState) {
    Launcher launcher;
    launcher.config.local_client = false;
    auto state = setup_app(core::UpdaterTrust{.installed_sequence = 2}, launcher.setup_options());
    ASSERT_TRUE(state) << state.error();
    AppState& s = **state;
    EXPECT_FALSE(s.config.local_client);
    EXPECT_EQ(s.updater_trust.installed_sequence, 2u);
    EXPECT_FALSE(s.game_running->load());
    EXPECT_FALSE(s.startup_acknowledged.load());
    EXPECT_FALSE(s.operation_lock.held());
    EXPECT_FALSE(s.session_slot.lock()->has_value());
    EXPECT_FALSE(s.discord_flow.lock()->has_value());
    EXPECT_FALSE(s.update_lock.lock()->has_value());
    EXPECT_EQ(*s.preferences_slot.lock(), kDefaultPreferences);
}

TEST(Setup, FailuresOfTheSteps) {
    {
        Launcher launcher;
        auto options = launcher.setup_options();
        options.launcher_config = R"({"catalogUrl":"https://a/"})";
        auto state = setup_app({}, options);
        ASSERT_FALSE(state);
        EXPECT_NE(state.error().find("missing field"), std::string::npos) << state.error();
    }
    {
        Launcher launcher;
        launcher.config.portable_data = true;
        launcher.executable_path.reset();
        auto state = setup_app({}, launcher.setup_options());
        ASSERT_FALSE(state);
        EXPECT_NE(state.error().find("/proc/self/exe"), std::string::npos) << state.error();
    }
    {
        Launcher launcher;
        launcher.config.portable_data = true;
        launcher.executable_path = "zolvantia";
        auto state = setup_app({}, launcher.setup_options());
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), "Launcher installation directory missing");
    }
    {
        // The executable's folder is reached through a link.
        Launcher launcher;
        launcher.config.portable_data = true;
        fs::create_directory_symlink(launcher.executable().parent_path(), launcher.root() / "via");
        launcher.executable_path = launcher.root() / "via" / "zolvantia";
        auto state = setup_app({}, launcher.setup_options());
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), "Папка установки или её родитель не должны быть ссылкой");
    }
    {
        // The preferences file is a link.
        Launcher launcher;
        const fs::path data = launcher.root() / "user" / "pro.zolvantia.launcher" / "stable";
        write_file(launcher.root() / "elsewhere.json", R"({"ramMb":4096})");
        fs::create_directories(data / ".zolvantia");
        fs::create_symlink(launcher.root() / "elsewhere.json",
                           data / ".zolvantia/preferences.json");
        auto state = setup_app({}, launcher.setup_options());
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), "Ссылка в управляемой папке: установка остановлена");
    }
}

// Some systems keep /home as a link (/home -> /var/home): the data folder then
// lies below a link that is the system's own. The launcher starts there, keeps
// the folder's real location, and still refuses every link from it down.
TEST(Setup, DataFolderBelowALinkedSystemFolder) {
    const std::string kParentIsLink = "Папка установки или её родитель не должны быть ссылкой";
    Launcher launcher;
    const fs::path real_home = launcher.root() / "var" / "home";
    fs::create_directories(real_home / "player");
    fs::create_directory_symlink(real_home, launcher.root() / "home");
    auto options = launcher.setup_options();
    options.user_data_dir = [&]() -> platform::Result<fs::path> {
        return launcher.root() / "home" / "player" / ".local" / "share";
    };
    const fs::path data =
        fs::canonical(real_home) / "player/.local/share/pro.zolvantia.launcher/stable";

    auto state = setup_app({}, options);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)->data_dir, data);
    EXPECT_TRUE(fs::is_directory(data));
    auto lock = core::acquire_instance_lock((*state)->data_dir / "instances" / "main-1");
    ASSERT_TRUE(lock) << lock.error().debug();
    EXPECT_TRUE(fs::is_regular_file(data / "instances/main-1/.zolvantia/instance.lock"));

    // Below the data folder a link is refused as before...
    fs::create_directories(launcher.root() / "elsewhere");
    fs::create_directory_symlink(launcher.root() / "elsewhere", data / "instances" / "linked");
    auto linked = core::acquire_instance_lock((*state)->data_dir / "instances" / "linked");
    ASSERT_FALSE(linked);
    EXPECT_EQ(core::error_message(linked.error()), kParentIsLink);
    EXPECT_TRUE(fs::is_empty(launcher.root() / "elsewhere"));
    state->reset();

    // ...and so is a data folder that is itself a link.
    fs::rename(data, launcher.root() / "moved-data");
    fs::create_directory_symlink(launcher.root() / "moved-data", data);
    auto refused = setup_app({}, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kParentIsLink);
}

TEST(Setup, PreferencesAtStart) {
    struct Case {
        std::optional<std::string> file;  // none: no file
        Preferences expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {10240, true}},
        {R"({"ramMb":4096})", {4096, false}},
        {R"({"ramMb":4096,"automaticMemory":false})", {4096, false}},
        {R"( {"automaticMemory":true,"ramMb":2048} )", {2048, true}},
        {R"({"ramMb":4000,"automaticMemory":false})", {10240, true}},
        {R"({"ramMb":16384,"automaticMemory":false})", {16384, false}},
        {R"({"ramMb":16896,"automaticMemory":false})", {10240, true}},
        {R"({"ramMb":1536,"automaticMemory":false})", {10240, true}},
        {R"({"ramMb":4096,"automaticMemory":false,"theme":"dark"})", {10240, true}},
        {R"({"ramMb":4096,"ramMb":4096})", {10240, true}},
        {R"({"ramMb":4096} x)", {10240, true}},
        {R"({"ramMb":"4096"})", {10240, true}},
        {R"({"automaticMemory":false})", {10240, true}},
        {R"([4096,false])", {10240, true}},
        {"", {10240, true}},
        // Read under the record limit: beyond it a file is unreadable, whatever it holds.
        {R"({"ramMb":4096})" + std::string(core::kMaxRecordBytes - 14, ' '), {4096, false}},
        {R"({"ramMb":4096})" + std::string(core::kMaxRecordBytes - 13, ' '), {10240, true}},
    };
    for (const auto& c : cases) {
        Launcher launcher;
        const fs::path data = launcher.root() / "user" / "pro.zolvantia.launcher" / "stable";
        if (c.file) {
            write_file(data / ".zolvantia/preferences.json", *c.file);
        }
        auto state = setup_app({}, launcher.setup_options());
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(*(*state)->preferences_slot.lock(), c.expected)
            << c.file.value_or("(none)").substr(0, 80);
    }
    auto read = read_preferences(R"({"ramMb":4096,"theme":1})");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("unknown field `theme`"), std::string::npos) << read.error();
}

// A preferences file that is a pipe cannot be read: the defaults, without
// waiting for a writer.
TEST(Setup, PreferencesFileThatIsAPipe) {
    Launcher launcher;
    const fs::path file = launcher.root() / "user" / "pro.zolvantia.launcher" / "stable" /
                          ".zolvantia/preferences.json";
    testing::make_fifo(file);
    auto setup =
        std::async(std::launch::async, [&] { return setup_app({}, launcher.setup_options()); });
    // No writer ever comes by itself: a reader that waited on the pipe would hold
    // the setup until the wait gives up.
    const bool done = setup.wait_for(testsupport::patience) == std::future_status::ready;
    // Lets such a reader go on, so the test can end.
    while (setup.wait_for(100ms) != std::future_status::ready) {
        testing::release_fifo(file);
    }
    ASSERT_TRUE(done);
    auto state = setup.get();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*(*state)->preferences_slot.lock(), kDefaultPreferences);
}

// A second launcher with the same installed folder runs as a process of its
// own: this binary again, told by the environment to run only the setup and
// leave before any test starts.
bool run_setup_child() {
    const char* exe = std::getenv("ZV_SETUP_CHILD_EXE");
    const char* out = std::getenv("ZV_SETUP_CHILD_OUT");
    if (exe == nullptr || out == nullptr) {
        return false;
    }
    SetupOptions options;
    ConfigText config;
    config.portable_data = true;
    options.launcher_config = config.text();
    options.executable_path = [path = fs::path(exe)]() -> platform::Result<fs::path> {
        return path;
    };
    auto state = setup_app({}, options);
    std::ofstream(out) << (state ? "started" : state.error());
    std::_Exit(state ? 0 : 101);
}

[[maybe_unused]] const bool setup_child = run_setup_child();

TEST(Setup, SecondInstalledLauncherStopsAtTheInstallationLock) {
    Launcher launcher;
    launcher.config.portable_data = true;
    auto first = setup_app({}, launcher.setup_options());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE((*first)->installation_lock.has_value());
    EXPECT_TRUE(fs::is_regular_file(launcher.executable().parent_path() /
                                    ".launcher-updates/installation.lock"));

    const fs::path out = launcher.root() / "child.txt";
    auto run_child = [&]() {
        const pid_t pid = testsupport::start_this_binary(
            {}, {"ZV_SETUP_CHILD_EXE=" + launcher.executable().string(),
                 "ZV_SETUP_CHILD_OUT=" + out.string()});
        EXPECT_GT(pid, 0);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str());
    };

    auto [code, message] = run_child();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(message, kAlreadyOpen);
    // The first launcher keeps its lock: with it released, a new start passes.
    first->reset();
    std::tie(code, message) = run_child();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message, "started");
}

}  // namespace
}  // namespace zolvantia::app
