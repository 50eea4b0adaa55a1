#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "launcher-core/account/discord.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/game/runtime_steps.hpp"
#include "launcher-core/install.hpp"
#include "launcher/app_state.hpp"
#include "launcher/event_sink.hpp"
#include "launcher/play_record.hpp"
#include "launcher/startup_work.hpp"
#include "launcher/task_runner.hpp"
#include "platform/credential_store.hpp"
#include "platform/error.hpp"
#include "platform/memory.hpp"
#include "platform/opener.hpp"

namespace zolvantia::app {

inline constexpr std::string_view kAppVersion = "0.4.1";
// The reverse-domain name of the application: the per-user data folder and the
// credential store's service name.
inline constexpr std::string_view kAppIdentifier = "pro.zolvantia.launcher";

using ExecutablePath = std::function<platform::Result<std::filesystem::path>()>;

// The launcher folder: the running executable's parent. A failure is the text
// a command answers: the system's own when the path is unknown, "Нет папки
// лаунчера" when it has no parent.
std::expected<std::filesystem::path, std::string> launcher_folder(
    const platform::Result<std::filesystem::path>& executable);

// What the commands use of the world outside the state. The window issue gives
// the real sink and opener; tests give recording ones.
struct AppServices {
    std::shared_ptr<EventSink> events;
    std::shared_ptr<platform::Opener> opener;
    // The Secret Service when none is given.
    std::shared_ptr<platform::CredentialStore> credentials;
    // The running executable's path; tests name one in a temporary folder.
    ExecutablePath executable_path;
    core::CatalogLoadOptions catalog{};
    // The system's memory figures; /proc/meminfo when none is given.
    std::function<platform::Result<platform::MemoryFigures>()> memory{};
    // Time limits of the account service's requests and of the Discord hand-off.
    core::DiscordOptions account{};
    // Time limits of the install transaction and the runtime steps, and the
    // vendor hosts of the install library.
    core::InstallOptions install{};
    core::RuntimeOptions runtime{};
    // Ends the application with an exit code: posted to the window's loop,
    // returns at once. Without one the process ends directly.
    std::function<void(int code)> request_exit;
    // The build's version text; a test build of another version names its own.
    std::string version = std::string(kAppVersion);
};

// The handle a command gets to act on the application: events to the page, the
// system's programs for folders and addresses.
class AppHandle {
  public:
    explicit AppHandle(const AppServices& services) : services_(&services) {}
    // Does nothing without a sink.
    void emit(std::string_view event, std::string_view payload_json) const;
    platform::Opener* opener() const { return services_->opener.get(); }
    // Asks the application to end with `code`; returns at once.
    void request_exit(int code) const;

  private:
    const AppServices* services_;
};

// The running back end: the shared state, the services and where tasks run.
class App {
  public:
    App(std::unique_ptr<AppState> state, AppServices services, MainLoop& main,
        RunnerOptions runner = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppState& state() { return *state_; }
    const AppServices& services() const { return services_; }
    AppHandle handle() const { return AppHandle(services_); }
    TaskRunner& runner() { return runner_; }
    platform::CredentialStore& credentials() { return *services_.credentials; }
    EarlyCatalog& early_catalog() { return early_catalog_; }
    PlayRecord& play_record() { return play_record_; }
    platform::Result<std::filesystem::path> executable_path() const {
        return services_.executable_path();
    }
    // The launcher closes: the child processes that steps wait for without a
    // time limit (not the game) are killed and collected, within `limit`;
    // whether that came to an end.
    bool end_child_waits(std::chrono::milliseconds limit);

  private:
    std::unique_ptr<AppState> state_;
    // Before the services: their event sink keeps the Play's progress in it.
    PlayRecord play_record_;
    AppServices services_;
    EarlyCatalog early_catalog_;
    // Last: its threads end before the state and services they use.
    TaskRunner runner_;
};

}  // namespace zolvantia::app
