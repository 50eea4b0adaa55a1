/*
 * Serves the page's commands for the launcher's own update. The check reports the newest signed
 * release as JSON. The install downloads it, stages it, starts a helper and then asks the process
 * to exit. The acknowledgement confirms a started update when the launcher opens. Check and
 * install both hold state.update_lock, so they never overlap, and both refuse unless the
 * configuration says the launcher is installed. The install also passes enter_guards, so it waits
 * on the start-up acknowledgement and a stopped game, and that gate opens only once
 * acknowledge_launcher_update succeeds. Network failures become refusals carrying a fallback text.
 */
#include <string>
#include <utility>

#include "commands/command_support.hpp"
#include "json/writer.hpp"
#include "launcher-core/progress.hpp"
#include "launcher-core/updater/confirmation.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher-core/updater/staging.hpp"
#include "launcher-core/updater/target_platform.hpp"

namespace zolvantia::app {

// The launcher's own updates.

namespace {

constexpr std::string_view kInstallNotInstalled =
    "Обновление доступно только в установленном лаунчере";
constexpr std::string_view kDiscordPending = "Заверши вход через Discord перед обновлением";
constexpr std::string_view kUpToDate = "Установлена актуальная версия лаунчера";
constexpr std::string_view kCheckNetwork = "Не удалось проверить обновление лаунчера";
constexpr std::string_view kFetchNetwork = "Не удалось получить обновление лаунчера";
constexpr std::string_view kDownloadNetwork =
    "Не удалось скачать обновление. Текущая версия сохранена";
// The download callback sends its progress payloads under this event name.
constexpr std::string_view kProgressEvent = "launcher-update-progress";
constexpr std::string_view kProgressMessage = "Скачиваем подписанное обновление лаунчера";

}  // namespace

CommandOutcome check_launcher_update(App& app, Arguments&) {
    AppState& state = app.state();
    // Checks and installs never overlap; the value is not used.
    auto update = state.update_lock.lock();
    if (!state.config.installed()) {
        return refuse(core::kUpdateNeedsInstalledText);
    }
    auto folder = launcher_folder(app.executable_path());
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    const std::string& version = app.services().version;
    auto fetched = core::fetch_latest_release(state.updater_trust, *folder, version);
    if (!fetched) {
        return refuse(std::move(fetched.error()), kCheckNetwork);
    }
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("version");
    w.string(fetched->release.version);
    w.key("available");
    // Any difference counts as available, not only a newer one: a release "1.2.0" against a
    // running "1.3.0" also gives true.
    w.boolean(fetched->release.version != version);
    w.key("notes");
    w.string(fetched->release.notes);
    w.end_object();
    return out;
}

// Both locks are locals declared in this order, so the language destroys them in reverse on every
// return.
CommandOutcome install_launcher_update(App& app, Arguments&) {
    AppState& state = app.state();
    // The operation lock first, then the update lock, and only then the
    // start-up and the game; both locks go in reverse order on every answer.
    ZV_TAKE(operation, enter_guards(app, kOperationOnly));
    auto update = state.update_lock.lock();
    // With needs_acknowledgement this refuses until startup_acknowledged is set; a non-empty
    // game_text refuses while the game runs.
    ZV_TAKE(entered,
            enter_guards(app, {.needs_acknowledgement = true, .game_text = kGameUpdateText}));
    if (state.discord_flow.lock()->has_value()) {
        return refuse(kDiscordPending);
    }
    if (!state.config.installed()) {
        return refuse(kInstallNotInstalled);
    }
    auto executable = app.executable_path();
    auto folder = launcher_folder(executable);
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    const std::string& version = app.services().version;
    auto fetched = core::fetch_latest_release(state.updater_trust, *folder, version);
    if (!fetched) {
        return refuse(std::move(fetched.error()), kFetchNetwork);
    }
    // Only an equal version string stops here; an older release goes ahead like a newer one.
    if (fetched->release.version == version) {
        return refuse(kUpToDate);
    }
    // The callback captures this local by reference, so it must not be kept past the
    // download_launcher_update call.
    const AppHandle handle = app.handle();
    auto candidate = core::download_launcher_update(
        fetched->release, state.updater_trust,
        [&handle](std::uint64_t received, std::uint64_t total) {
            // Each call reports bytes received so far against the total, always with the phase
            // "download".
            handle.emit(kProgressEvent, core::write_progress_payload(core::ProgressPayload{
                                            .phase = "download",
                                            .message = std::string(kProgressMessage),
                                            .completed = received,
                                            .total = total}));
        });
    if (!candidate) {
        return refuse(std::move(candidate.error()), kDownloadNetwork);
    }
    // Staging takes the fetched document as well as the downloaded candidate and the running
    // version, and yields the helper to start.
    auto helper = core::stage_update(state.updater_trust, *executable, version, fetched->document,
                                     *candidate);
    if (!helper) {
        return refuse(std::move(helper.error()));
    }
    // The helper runs on by itself; it waits for this process to end.
    if (auto started = core::start_update_helper(*helper); !started) {
        return refuse(std::move(started.error()));
    }
    // Exit is requested only after the helper started; an earlier failure leaves this process
    // running the current version.
    handle.request_exit(0);
    return std::string("null");
}

// Confirms a pending launcher update, if any, and opens the gate of
// launch_game and install_launcher_update.
CommandOutcome acknowledge_launcher_update(App& app) {
    auto executable = app.executable_path();
    if (!executable) {
        return refuse(executable.error().message());
    }
    AppState& state = app.state();
    auto confirmed =
        core::confirm_started_update(state.updater_trust, *executable, app.services().version);
    if (!confirmed) {
        return refuse(confirmed.error());
    }
    // Set only on success, so after a failed confirmation every command guarded by
    // needs_acknowledgement keeps refusing.
    state.startup_acknowledged.store(true);
    return std::string("null");
}

}  // namespace zolvantia::app
