/*
 * Resolves the launcher's folder from the executable path, forwards events and exit requests
 * through the app's services, and builds App with every missing service filled by a platform
 * default. The constructor passes the app's play record to with_defaults, so the events service it
 * keeps is the one recording_progress returns. Destruction first raises the shared stop signal and
 * then stops the early catalog fetch.
 */
#include "launcher/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "launcher-core/account/session_store.hpp"
#include "launcher-core/updater/release.hpp"
#include "platform/executable.hpp"
#include "platform/secret_service_store.hpp"

namespace zolvantia::app {

// The stored session and the update confirmation name the application and its
// version themselves; they must agree with the window's.
static_assert(kAppIdentifier == core::kSessionService);
static_assert(kAppVersion == core::kLauncherVersion);

// A failed executable lookup is passed on as its message; a path with no parent, or one that is
// its own parent such as "/", is refused; otherwise "/opt/z/launcher" gives "/opt/z".
std::expected<std::filesystem::path, std::string> launcher_folder(
    const platform::Result<std::filesystem::path>& executable) {
    if (!executable) {
        return std::unexpected(executable.error().message());
    }
    if (!executable->has_parent_path() || executable->parent_path() == *executable) {
        return std::unexpected("Нет папки лаунчера");
    }
    return executable->parent_path();
}

void AppHandle::emit(std::string_view event, std::string_view payload_json) const {
    if (services_->events) {
        services_->events->emit(event, payload_json);
    }
}

// Without an exit service, every C stream is flushed first, because _Exit runs no destructors or
// atexit handlers and would otherwise drop buffered output.
void AppHandle::request_exit(int code) const {
    if (services_->request_exit) {
        services_->request_exit(code);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

namespace {

// Events are always wrapped by recording_progress; each other service is replaced only when
// absent, so a caller such as a test keeps whatever it supplies.
AppServices with_defaults(AppServices services, PlayRecord& play) {
    services.events = recording_progress(std::move(services.events), play);
    if (!services.credentials) {
        services.credentials = std::make_shared<platform::SecretServiceStore>();
    }
    if (!services.memory) {
        services.memory = [] { return platform::memory_figures(); };
    }
    if (!services.executable_path) {
        services.executable_path = [] { return platform::executable_path(); };
    }
    if (!services.runtime.stop) {
        services.runtime.stop = std::make_shared<platform::StopSignal>();
    }
    return services;
}

}  // namespace

App::App(std::unique_ptr<AppState> state, AppServices services, MainLoop& main,
         RunnerOptions runner)
    : state_(std::move(state)),
      services_(with_defaults(std::move(services), play_record_)),
      runner_(main, runner) {}

// Raising stop first ends the children that steps are waiting on, so the runner's threads can
// finish.
App::~App() {
    // Children that steps still wait for end first, so that the runner's threads can.
    services_.runtime.stop->raise();
    early_catalog_.stop();
}

// Raises the stop signal and returns whatever raise_and_wait reports for the given limit.
bool App::end_child_waits(std::chrono::milliseconds limit) {
    return services_.runtime.stop->raise_and_wait(limit);
}

}  // namespace zolvantia::app
