#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "commands/command_support.hpp"
#include "commands/play_pipeline.hpp"
#include "json/document.hpp"
#include "json/record.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher/game_memory.hpp"
#include "platform/memory.hpp"

namespace zolvantia::app {

// Preparing and launching a server's build, memory and the client folder.

namespace {

constexpr std::string_view kBadAmountText = "Выбери от 2 до 16 ГБ с шагом 512 МБ";
constexpr std::string_view kBadServerIdText = "Неверный идентификатор сервера";
constexpr std::string_view kNotInstalledText = "Сначала установи сборку";
constexpr std::string_view kNoLogsText = "Папка логов появится после первого запуска";
constexpr std::string_view kOpenFailedText = "Не удалось открыть папку";

// The body of "play-finished": the command's reply, or its failure's text.
struct PlayFinished {
    std::string server_id;
    bool launch = false;
    std::optional<PrepareResult> result;
    std::optional<std::string> error;
};

const json::Record<PlayFinished>& json_record(json::tag<PlayFinished>) {
    static const json::Record<PlayFinished> record{
        "PlayFinished",
        {
            json::field<&PlayFinished::server_id>("serverId"),
            json::field<&PlayFinished::launch>("launch"),
            json::field<&PlayFinished::result>("result"),
            json::field<&PlayFinished::error>("error"),
        }};
    return record;
}

// Links followed; any failure to look counts as missing.
bool is_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

}  // namespace

std::expected<core::MemoryAdvice, std::string> current_memory_advice(App& app) {
    auto preferences = app.state().preferences_slot.lock();
    auto figures = app.services().memory();
    if (!figures) {
        const auto& error = figures.error();
        return std::unexpected(
            core::error_message(error.kind() == platform::ErrorKind::system
                                    ? core::CoreError::io_os(error.code())
                                    : core::CoreError::io_text(error.message())));
    }
    return core::memory_advice(preferences->ram_mb, preferences->automatic_memory, *figures);
}

std::expected<std::uint32_t, std::string> resolve_game_memory(App& app) {
    auto advice = current_memory_advice(app);
    if (!advice) {
        return std::unexpected(std::move(advice.error()));
    }
    if (!advice->can_launch) {
        return std::unexpected(std::string(core::kLowMemoryText));
    }
    return advice->selected_mb;
}

namespace {

// The operation lock is held for the whole call and freed when it answers,
// also when a game it started goes on running. A launch waits for the start-up
// acknowledgement first; a running game is the pipeline's own check. While it
// runs, the Play is on record for a page loaded meanwhile, which learns its end
// from the event sent as it leaves the record, however it ends.
CommandOutcome prepare_or_launch(App& app, std::string_view server_id, bool launch) {
    ZV_TAKE(held, enter_guards(app, {.needs_acknowledgement = launch,
                                     .operation_lock = true,
                                     .busy_text = kBuildBusyText}));
    PlayFinished finished{
        .server_id = std::string(server_id), .launch = launch, .result = {}, .error = {}};
    PlayRecord::Running running(app.play_record(), finished.server_id, launch);
    try {
        auto report = prepare_and_launch(app, server_id, launch);
        if (report) {
            finished.result = prepare_result(*report);
        } else {
            finished.error = std::move(report.error());
        }
    } catch (const std::exception&) {
        // Answered as the dispatcher answers any command that throws; a page
        // that follows the Play is told the same.
        finished.error = std::string(kInternalFailureText);
    }
    const std::string payload = json::write_document(finished);
    // The lock is free before the end is sent: a page that hears it can load
    // its catalog at once.
    running.end([&] {
        (*held)->release();
        app.handle().emit(kPlayFinishedEvent, payload);
    });
    // What the Play's install and checks took and freed would otherwise stay
    // with the launcher, which idles beside the game.
    platform::return_free_heap();
    if (finished.error) {
        return std::unexpected(std::move(*finished.error));
    }
    return json::write_document(*finished.result);
}

}  // namespace

CommandOutcome prepare_server(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    return prepare_or_launch(app, *server_id, false);
}

CommandOutcome launch_game(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    return prepare_or_launch(app, *server_id, true);
}

CommandOutcome memory_status(App& app, Arguments&) {
    // Neither the operation lock nor a running game matters here.
    auto advice = current_memory_advice(app);
    if (!advice) {
        return std::unexpected(std::move(advice.error()));
    }
    return core::write_memory_status(*advice);
}

CommandOutcome save_preferences(App& app, Arguments& args) {
    ZV_TAKE(ram_mb, args.u32("ramMb"));
    ZV_TAKE(automatic_memory, args.boolean("automaticMemory"));
    ZV_TAKE(held, enter_guards(app, kOperationOnly));
    AppState& state = app.state();
    // The saved amount stays the limit after a switch back from automatic,
    // so it must be valid either way.
    if (!valid_ram_amount(*ram_mb)) {
        return refuse(kBadAmountText);
    }
    // The file first: a failed write leaves the running launcher on the old choice too.
    {
        auto root = core::open_instance_root(state.data_dir);
        if (!root) {
            return refuse(std::move(root.error()));
        }
        const std::string bytes = fmt::format(R"({{"ramMb":{},"automaticMemory":{}}})", *ram_mb,
                                              *automatic_memory ? "true" : "false");
        // A ".zolvantia" or a preferences file of another kind goes aside unopened.
        if (auto cleared = core::clear_wrong_kind(*root, kPreferencesPath,
                                                  platform::EntryKind::file, core::kQuarantinePath);
            !cleared) {
            return refuse(std::move(cleared.error()));
        }
        if (auto written = core::atomic_write(*root, kPreferencesPath, bytes); !written) {
            return refuse(std::move(written.error()));
        }
    }
    {
        auto preferences = state.preferences_slot.lock();
        preferences->ram_mb = *ram_mb;
        preferences->automatic_memory = *automatic_memory;
    }
    return "null";
}

CommandOutcome open_client_folder(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    ZV_TAKE(logs, args.boolean("logs"));
    // No lock and no look at a running game: the folders are there to be looked at
    // while the game runs.
    if (!core::valid_server_id(*server_id)) {
        return refuse(kBadServerIdText);
    }
    const std::filesystem::path instance = app.state().data_dir / "instances" / *server_id;
    if (!is_folder(instance)) {
        return refuse(kNotInstalledText);
    }
    auto root = core::open_instance_root(instance);
    if (!root) {
        return refuse(std::move(root.error()));
    }
    std::filesystem::path folder = instance;
    if (*logs) {
        if (auto checked = core::check_managed_path(*root, "logs"); !checked) {
            return refuse(std::move(checked.error()));
        }
        folder /= "logs";
    }
    if (!is_folder(folder)) {
        return refuse(kNoLogsText);
    }
    platform::Opener* opener = app.handle().opener();
    if (opener == nullptr || !opener->open_folder(folder)) {
        return refuse(kOpenFailedText);
    }
    return "null";
}

}  // namespace zolvantia::app
