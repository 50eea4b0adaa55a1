#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher-core/account/session.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/game/launch_command.hpp"
#include "launcher-core/game/mojmaps.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/progress.hpp"
#include "launcher-core/vendor_hosts.hpp"
#include "platform/stop_signal.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/base/launch_arguments.hpp"
#include "tessarine/install/base/read_ahead.hpp"
#include "tessarine/install/handler.hpp"
#include "tessarine/install/loader/processors.hpp"

namespace zolvantia::core {

inline constexpr std::string_view kRuntimeInstallErrorTag = "ZOLVANTIA_RUNTIME_INSTALL_ERROR";
// Below the runtime folder: where entries standing in a runtime file's place go.
inline constexpr std::string_view kRuntimeQuarantinePath = ".zolvantia/quarantine";
inline constexpr std::string_view kRuntimeInstallFailedText =
    "Не удалось подготовить Minecraft, Java или NeoForge. Проверь соединение";
inline constexpr std::string_view kWrongJavaText = "Установленная Java не соответствует версии21";
// A prepare that could not run to its end: its step was stopped or not joined.
inline constexpr std::string_view kClientInterruptedText = "Подготовка клиента прервана";
inline constexpr std::string_view kStaleManifestText =
    "Манифест устарел или не поддерживается. Проверь время на компьютере";
inline constexpr std::string_view kRuntimeStartText = "Устанавливаем Java 21, Minecraft и NeoForge";
inline constexpr std::string_view kRuntimeDownloadText = "Загружаем игровые компоненты";
inline constexpr std::string_view kRuntimeLoaderText = "Устанавливаем NeoForge";

// Turns the install library's events into "installation-progress" and takes
// over the loader's processors the launcher does itself. One per install.
class InstallEventSink final : public tessarine::ForgeHandler, public tessarine::BaseHandler {
  public:
    InstallEventSink(std::filesystem::path runtime_folder, EventSender& events,
                     MappingsOptions mappings = {})
        : runtime_folder_(std::move(runtime_folder)),
          events_(events),
          mappings_(std::move(mappings)) {}

    void on_event(tessarine::Event& event) override;
    tessarine::ProcessorAnswer run_processor(const std::vector<std::string>& arguments) override;

  private:
    std::filesystem::path runtime_folder_;
    EventSender& events_;
    MappingsOptions mappings_;
};

// Settings of the runtime steps; the defaults are the launcher's, tests point
// the vendor hosts at loopback servers and shorten the limits. Builds other than
// release builds fetch the game from the demo network.
struct RuntimeOptions {
    tessarine::VendorHosts hosts = build_vendor_hosts();
    MappingsOptions mappings{.data_host = build_mappings_host(), .http = {}};
    // Raised when the launcher closes: the Java check, or a loader's processor,
    // still running is killed and collected. Without one, a check waits for its
    // Java alone and a processor has its time limit only.
    std::shared_ptr<platform::StopSignal> stop{};
    // Where the install's failure line goes (standard error when empty).
    std::function<void(std::string_view)> error_line{};
    // How long one of the loader's processors may run.
    std::chrono::milliseconds processor_time_limit = tessarine::kDefaultProcessorTimeLimit;
};

// The install library's settings for this manifest: every area below the
// data folder's `runtime`, the game in the instance folder, strict checks and
// only the vendor's Java; its checks take what `read_ahead` has read, and an
// entry of the wrong kind where a runtime file belongs is set aside into the
// runtime's own quarantine (kRuntimeQuarantinePath) and fetched again.
tessarine::BaseInstaller new_installer(const Manifest& manifest,
                                       const std::filesystem::path& data_dir,
                                       const std::filesystem::path& instance_dir,
                                       const RuntimeOptions& options = {},
                                       std::shared_ptr<tessarine::ReadAhead> read_ahead = {});

// The runtime's files that the install for this manifest will check by SHA-1,
// as far as the runtime folder's documents tell, in the order it checks them:
// what the Play's threads read ahead while the build is checked.
std::vector<std::filesystem::path> runtime_files_to_check(const Manifest& manifest,
                                                          const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& instance_dir,
                                                          const RuntimeOptions& options = {});

// Who the game command is for; none for a prepare, which installs only.
struct LaunchIdentity {
    std::string username;  // at most 16 bytes
    std::array<std::uint8_t, 16> uuid{};
    std::optional<tessarine::QuickPlay> quick_play;
    bool disable_multiplayer = false;
    bool disable_chat = false;
};

// A failed install: the install library's structural debug text and, when it
// failed on a file of the runtime folder that it could not mend (not on a
// download), that file error as the launcher shows it.
struct InstallFailure {
    std::string debug;
    std::optional<CoreError> file_error;
};

// Runs the installer's layers in their order (loader, game vendor, base) with
// `sink`; the one place that knows which layers this build has.
std::expected<tessarine::Game, InstallFailure> run_install_layers(
    const tessarine::BaseInstaller& installer, const Manifest& manifest, InstallEventSink& sink,
    const std::optional<LaunchIdentity>& identity = std::nullopt,
    std::chrono::milliseconds processor_time_limit = tessarine::kDefaultProcessorTimeLimit);

// Runs `java --version` (without the Java option variables), waits for its end
// however long it takes, and requires version 21 on its first line. A raised
// `stop` kills and collects the Java and ends the check with
// kClientInterruptedText.
Result<void> check_java_version(const std::filesystem::path& java,
                                platform::StopSignal* stop = nullptr);

// Whether `first_line` of `java --version` names version 21.
bool is_java21_version_line(std::string_view output);

// Makes room for the runtime folder and its areas before an install: a
// `runtime` of another kind than a folder goes into the data folder's
// quarantine, an area of the install library (its loader installers' work
// folder included) or the agent's folder of another
// kind into the runtime's own (".zolvantia/quarantine" in it), unopened, so that
// the install makes them anew.
Result<void> clear_runtime_folders(const std::filesystem::path& data_dir);

// The checks every runtime step starts with.
Result<void> check_step_inputs(const LauncherConfig& config, const Manifest& manifest);

// For prepare_server: installs Java, the game and the loader into the
// runtime folder, checks the Java and writes the authentication agent.
Result<void> prepare_runtime_step(EventSender& events, const LauncherConfig& config,
                                  const std::filesystem::path& data_dir, const Manifest& manifest,
                                  const std::filesystem::path& instance_dir,
                                  const RuntimeOptions& options = {},
                                  std::shared_ptr<tessarine::ReadAhead> read_ahead = {});

inline constexpr std::string_view kLaunchCheckText = "Проверяем Java 21, Minecraft и NeoForge";
inline constexpr std::string_view kLocalClientText = "Готовим клиент Minecraft";
inline constexpr std::string_view kNoGameBuildText =
    "Для этого сервера ещё не опубликована игровая сборка";
inline constexpr std::string_view kBadGameAddressText = "Неверный адрес игрового сервера";
inline constexpr std::string_view kNoGameHostText = "Неверный адрес сервера";
inline constexpr std::string_view kLaunchInstallFailedText =
    "Не удалось подготовить Minecraft, Java или NeoForge. Повтори попытку";
inline constexpr std::string_view kLocalClientOffText = "Локальный запуск клиента не включён";
inline constexpr std::string_view kLocalInstallFailedText =
    "Не удалось подготовить локальный клиент";

// The game server's host and port from the catalog's address (port 25565
// when none is given).
Result<tessarine::QuickPlay::Multiplayer> game_server_address(std::string_view address);

// For launch_game on a server that can be played: the same install, then the
// command that joins the server with the signed-in account, with the agent and
// memory arguments.
Result<LaunchCommand> launch_preparation_step(
    EventSender& events, const LauncherConfig& config, const Manifest& manifest,
    const Server& server, const Session& session, const std::filesystem::path& data_dir,
    const std::filesystem::path& instance_dir, std::uint32_t memory_mb,
    const RuntimeOptions& options = {}, std::shared_ptr<tessarine::ReadAhead> read_ahead = {});

// For launch_game on a delivery profile: the game without a server, with
// multiplayer and chat off.
Result<LaunchCommand> local_client_launch_step(
    EventSender& events, const LauncherConfig& config, const Manifest& manifest,
    const Session& session, const std::filesystem::path& data_dir,
    const std::filesystem::path& instance_dir, std::uint32_t memory_mb,
    const RuntimeOptions& options = {}, std::shared_ptr<tessarine::ReadAhead> read_ahead = {});

}  // namespace zolvantia::core
