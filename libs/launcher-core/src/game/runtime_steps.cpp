/*
 * Runs the install and launch steps for the game runtime. Each step checks the config and
 * manifest, builds a base installer aimed at folders under data_dir/runtime and clears wrong-kind
 * entries there. It then wraps the installer in a NeoForge layer over the vendor layer and runs it
 * with an InstallEventSink, which forwards progress and answers the mappings processor through
 * verify_mojang_mappings. A failed install becomes a file error when file_error_of finds one, else
 * a step-specific message. prepare_runtime_step then checks the Java and the agent jar; the two
 * launch steps set the account identity and finish the command with account, agent and memory
 * arguments.
 */
#include "launcher-core/game/runtime_steps.hpp"

#include <cstdio>
#include <string>
#include <variant>

#include "launcher-core/game/agent.hpp"
#include "launcher-core/game/launch_command.hpp"
#include "launcher-core/game/uuid_text.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/trust.hpp"
#include "platform/captured_process.hpp"
#include "platform/clock.hpp"
#include "tessarine/install/loader/forge_install.hpp"
#include "tessarine/install/mojang/moj_install.hpp"

namespace zolvantia::core {

namespace {

// Every runtime message carries phase "runtime"; steps without a count send 0 of 0.
void send_runtime_progress(EventSender& events, std::string_view message, std::uint64_t completed,
                           std::uint64_t total) {
    emit_installation_progress(events, ProgressPayload{.phase = "runtime",
                                                       .message = std::string(message),
                                                       .completed = completed,
                                                       .total = total});
}

// c is a decoded code point, not a byte, so multi-byte separators are matched only after
// split_words decodes them.
bool is_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Splits on white space; the line is UTF-8 (or close to it), so the multi-byte
// spaces are decoded where they stand and everything else passes as bytes.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::string current;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto byte = static_cast<unsigned char>(line[i]);
        char32_t c = byte;
        std::size_t length = 1;
        // Two-byte leads are 0xc2 to 0xdf and three-byte leads 0xe0 to 0xef, decoded only when
        // enough bytes follow. Continuation bytes are not checked, and four-byte leads or a
        // sequence cut short at the end pass as single bytes.
        if (byte >= 0xc2 && byte < 0xe0 && i + 1 < line.size()) {
            c = ((byte & 0x1f) << 6) | (static_cast<unsigned char>(line[i + 1]) & 0x3f);
            length = 2;
        } else if (byte >= 0xe0 && byte < 0xf0 && i + 2 < line.size()) {
            c = ((byte & 0x0f) << 12) | ((static_cast<unsigned char>(line[i + 1]) & 0x3f) << 6) |
                (static_cast<unsigned char>(line[i + 2]) & 0x3f);
            length = 3;
        }
        if (is_space(c)) {
            if (!current.empty()) {
                words.push_back(std::move(current));
                current.clear();
            }
        } else {
            // A non-space sequence is copied whole, so multi-byte characters inside a word stay
            // intact.
            current.append(line.substr(i, length));
        }
        i += length;
    }
    // e.g. "openjdk  21.0.3\t" gives {"openjdk", "21.0.3"}; runs of separators make no empty
    // words.
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

}  // namespace

void InstallEventSink::on_event(tessarine::Event& event) {
    // Download progress carries its counts; a running processor reports the loader text with 0 of
    // 0; all other events are dropped.
    if (const auto* progress = std::get_if<tessarine::BaseEvent::DownloadProgress>(&event)) {
        send_runtime_progress(events_, kRuntimeDownloadText, progress->count,
                              progress->total_count);
    } else if (std::holds_alternative<tessarine::ForgeEvent::ProcessorRunning>(event)) {
        send_runtime_progress(events_, kRuntimeLoaderText, 0, 0);
    }
}

namespace {

// Carries a mappings failure to the installer as a boxed error; message is the plain text, and
// debug wraps it in a fixed Custom/InvalidData form.
class MappingsFailure final : public tessarine::BoxedError {
  public:
    explicit MappingsFailure(std::string text) : text_(std::move(text)) {}
    std::string message() const override { return text_; }
    std::string debug() const override {
        return "Custom { kind: InvalidData, error: \"" + text_ + "\" }";
    }

  private:
    std::string text_;
};

}  // namespace

tessarine::ProcessorAnswer InstallEventSink::run_processor(
    const std::vector<std::string>& arguments) {
    // An error becomes Failed, true becomes Handled and false becomes NotHandled.
    auto handled = verify_mojang_mappings(arguments, runtime_folder_, mappings_);
    if (!handled) {
        return {tessarine::ProcessorAnswer::Failed{
            std::make_shared<MappingsFailure>(std::move(handled.error()))}};
    }
    if (*handled) {
        return {tessarine::ProcessorAnswer::Handled{}};
    }
    return {tessarine::ProcessorAnswer::NotHandled{}};
}

tessarine::BaseInstaller new_installer(const Manifest& manifest,
                                       const std::filesystem::path& data_dir,
                                       const std::filesystem::path& instance_dir,
                                       const RuntimeOptions& options,
                                       std::shared_ptr<tessarine::ReadAhead> read_ahead) {
    // All folders sit under data_dir/runtime except the game folder, which is the instance; every
    // strict check is on. installer.stop keeps the raw pointer from options.stop, so that object
    // must outlive the installer.
    const std::filesystem::path runtime = data_dir / "runtime";
    tessarine::BaseInstaller installer;
    installer.version = manifest.minecraft;
    installer.versions_dir = runtime / "versions";
    installer.libraries_dir = runtime / "libraries";
    installer.assets_dir = runtime / "assets";
    installer.jvm_dir = runtime / "jvm";
    installer.bin_dir = runtime / "bin";
    installer.mc_dir = instance_dir;
    installer.launcher_name = "ZOLVANTIA";
    installer.launcher_version = "0.4.1";
    installer.jvm_policy.value = tessarine::JvmPolicy::Mojang{};
    installer.strict_assets_check = true;
    installer.strict_libraries_check = true;
    installer.strict_jvm_check = true;
    installer.hosts = options.hosts;
    installer.read_ahead = std::move(read_ahead);
    installer.quarantine_dir = runtime / kRuntimeQuarantinePath;
    installer.stop = options.stop.get();
    return installer;
}

namespace {

// The NeoForge layer for the manifest's exact loader version; it runs the game
// vendor's layer, which runs the base layer.
tessarine::ForgeInstaller loader_installer(const tessarine::BaseInstaller& installer,
                                           const Manifest& manifest,
                                           std::chrono::milliseconds processor_time_limit) {
    // The vendor layer is rooted at the runtime folder, the parent of versions_dir.
    tessarine::ForgeInstaller forge{
        .version = tessarine::ForgeVersion{tessarine::ForgeVersion::Name{manifest.loader_version}},
        .loader = tessarine::ForgeLoader::NeoForge,
        .moj = tessarine::new_moj_installer(tessarine::MojVersion{},
                                            installer.versions_dir.parent_path()),
        .work_root = {},
        .processor_time_limit = processor_time_limit};
    // The vendor layer's base is a copy of installer with its version cleared, so the base copy
    // carries no version of its own.
    forge.moj.base = installer;
    forge.moj.base.version.clear();
    return forge;
}

}  // namespace

std::vector<std::filesystem::path> runtime_files_to_check(const Manifest& manifest,
                                                          const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& instance_dir,
                                                          const RuntimeOptions& options) {
    // Builds the same layer stack an install would, without a read-ahead, and returns the
    // library's list of files for it.
    return tessarine::files_to_check(
        loader_installer(new_installer(manifest, data_dir, instance_dir, options), manifest,
                         options.processor_time_limit));
}

namespace {

// The launcher's file error behind a failed install, when the install stopped on a
// file of its own it could not mend (a folder it could not make, a file it could
// not write, the quarantine it could not make) rather than on the network: such a
// failure must not send the player to check the connection. A download counts as a
// file failure only when every failed entry failed on the file, not on the transfer.
std::optional<CoreError> file_error_of(const tessarine::ForgeError& error) {
    // Only a failure that carries a vendor-layer error with a base error can be a file error;
    // anything else gives nullopt.
    const tessarine::MojError* moj = error.mojang();
    const tessarine::BaseError* base = moj ? moj->base() : nullptr;
    if (base == nullptr) {
        return std::nullopt;
    }
    // An IoError gives its OS error number, and a PlatformError of system kind gives its code,
    // otherwise its message; any other boxed error is not a file error.
    auto of_boxed = [](const tessarine::BoxedError* boxed) -> std::optional<CoreError> {
        if (const auto* io = dynamic_cast<const tessarine::IoError*>(boxed)) {
            return CoreError::io_os(io->error_number());
        }
        if (const auto* platform = dynamic_cast<const tessarine::PlatformError*>(boxed)) {
            if (platform->error().kind() == platform::ErrorKind::system) {
                return CoreError::io_os(platform->error().code());
            }
            return CoreError::io_text(platform->error().message());
        }
        return std::nullopt;
    };
    if (const auto* internal = base->get<tessarine::BaseError::Internal>()) {
        return of_boxed(internal->error.get());
    }
    if (const auto* download = base->get<tessarine::BaseError::Download>()) {
        std::optional<CoreError> first;
        // Each failed index must point at an EntryError whose error is a file error, and one entry
        // failing otherwise makes the whole result nullopt. For example, one entry with an IoError
        // plus one that failed in transfer gives nullopt. An empty error list also yields nullopt.
        for (std::size_t index : download->batch.errors) {
            const auto* failed =
                std::get_if<tessarine::EntryError>(&download->batch.entries[index]);
            auto file = failed ? of_boxed(failed->kind.internal_error()) : std::nullopt;
            if (!file) {
                return std::nullopt;
            }
            if (!first) {
                first = std::move(file);
            }
        }
        return first;
    }
    return std::nullopt;
}

}  // namespace

std::expected<tessarine::Game, InstallFailure> run_install_layers(
    const tessarine::BaseInstaller& installer, const Manifest& manifest, InstallEventSink& sink,
    const std::optional<LaunchIdentity>& identity, std::chrono::milliseconds processor_time_limit) {
    // Every event of the three layers reaches the sink.
    tessarine::ForgeInstaller forge = loader_installer(installer, manifest, processor_time_limit);
    // Without an identity, as in prepare_runtime_step, the vendor layer's identity and flags stay
    // as loader_installer built them.
    if (identity) {
        // The account's identity; the real token reaches the game only through
        // the account arguments added after the install.
        tessarine::set_offline_identity(forge.moj, identity->uuid, identity->username);
        tessarine::clear_auth_tokens(forge.moj);
        forge.moj.quick_play = identity->quick_play;
        forge.moj.disable_multiplayer = identity->disable_multiplayer;
        forge.moj.disable_chat = identity->disable_chat;
    }
    auto game = tessarine::forge_install(forge, sink);
    if (!game) {
        // The failure keeps the library's debug text and any file error for the caller.
        return std::unexpected(InstallFailure{game.error().debug(), file_error_of(game.error())});
    }
    return std::move(*game);
}

bool is_java21_version_line(std::string_view output) {
    // Only the first line is read, with a trailing carriage return dropped; output without a
    // newline is taken whole.
    std::string_view line = output;
    if (const auto end = output.find('\n'); end != std::string_view::npos) {
        line = output.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
    }
    const auto words = split_words(line);
    if (words.size() < 2) {
        return false;
    }
    // The second word must start with "21.": "openjdk 21.0.3" passes and "openjdk 17.0.9" does
    // not.
    const std::string& version = words[1];
    return version.size() >= 3 && version.starts_with("21.");
}

namespace {

CoreError process_error(const platform::Error& error) {
    // System errors keep their OS code; others keep only their message.
    return error.kind() == platform::ErrorKind::system ? CoreError::io_os(error.code())
                                                       : CoreError::io_text(error.message());
}

// Only the first line counts; a Java that prints more is read to its end all the same.
constexpr std::size_t kJavaOutputKept = 64 * 1024;

}  // namespace

Result<void> check_java_version(const std::filesystem::path& java, platform::StopSignal* stop) {
    // The waiting registration on stop is held for the whole call; a stop already raised returns
    // before anything is spawned.
    std::optional<platform::StopSignal::Waiting> waiting;
    if (stop != nullptr) {
        waiting.emplace(*stop);
        if (stop->raised()) {
            return invalid(kClientInterruptedText);
        }
    }
    platform::SpawnOptions options{.arguments = {"--version"}};
    // Each name in kJavaOptionVariables is removed from the child's environment.
    for (auto name : kJavaOptionVariables) {
        options.removed_variables.emplace_back(name);
    }
    // Only standard output is captured, and its head is kept up to kJavaOutputKept bytes.
    auto child = platform::spawn_capturing(java, options, {.output = true, .error = false});
    if (!child) {
        return std::unexpected(process_error(child.error()));
    }
    platform::StreamCapture output{.text = {}, .keep = kJavaOutputKept, .tail = false};
    auto ended = platform::wait_capturing(*child, &output, nullptr, {.stop = stop, .deadline = {}});
    if (!ended) {
        return std::unexpected(process_error(ended.error()));
    }
    // Any end other than a normal exit, such as a stop, counts as interrupted; a non-zero exit or
    // a first line without a 21 version means the wrong Java.
    if (ended->how != platform::ChildEnd::How::exited) {
        return invalid(kClientInterruptedText);
    }
    if (ended->code != 0 || !is_java21_version_line(output.text)) {
        return invalid(kWrongJavaText);
    }
    return {};
}

Result<void> clear_runtime_folders(const std::filesystem::path& data_dir) {
    // The runtime entry in the data folder must be a directory before it is opened below.
    if (auto cleared = clear_data_folder_entry(data_dir, "runtime", platform::EntryKind::directory);
        !cleared) {
        return cleared;
    }
    auto runtime = open_instance_root(data_dir / "runtime");
    if (!runtime) {
        return std::unexpected(runtime.error());
    }
    // Each listed area is passed to clear_wrong_kind expecting a directory; the first failure ends
    // the loop and is returned.
    for (std::string_view area : {".zolvantia", "versions", "libraries", "assets", "jvm", "bin",
                                  "loader-installers", "zolvantia"}) {
        if (auto cleared =
                clear_wrong_kind(*runtime, area, platform::EntryKind::directory, kQuarantinePath);
            !cleared) {
            return cleared;
        }
    }
    return {};
}

Result<void> check_step_inputs(const LauncherConfig& config, const Manifest& manifest) {
    if (auto checked = check_launcher_config(config); !checked) {
        return checked;
    }
    // Clamped at zero so a clock before the epoch cannot wrap in the unsigned comparison; a
    // manifest whose expires_at equals now is already stale.
    const std::int64_t now = std::max<std::int64_t>(platform::unix_now(), 0);
    if (manifest.schema != 1 || static_cast<std::uint64_t>(now) >= manifest.expires_at) {
        return invalid(kStaleManifestText);
    }
    return validate_manifest(manifest, config);
}

Result<void> prepare_runtime_step(EventSender& events, const LauncherConfig& config,
                                  const std::filesystem::path& data_dir, const Manifest& manifest,
                                  const std::filesystem::path& instance_dir,
                                  const RuntimeOptions& options,
                                  std::shared_ptr<tessarine::ReadAhead> read_ahead) {
    if (auto checked = check_step_inputs(config, manifest); !checked) {
        return checked;
    }
    // The installer is built before the runtime folders are cleared and run only after the
    // clearing.
    const auto installer =
        new_installer(manifest, data_dir, instance_dir, options, std::move(read_ahead));
    if (auto cleared = clear_runtime_folders(data_dir); !cleared) {
        return cleared;
    }
    send_runtime_progress(events, kRuntimeStartText, 0, 0);
    const std::filesystem::path runtime = data_dir / "runtime";
    std::expected<tessarine::Game, InstallFailure> game;
    {
        // The sink lives only for the install, so it is gone before the result is handled.
        InstallEventSink sink(runtime, events, options.mappings);
        game = run_install_layers(installer, manifest, sink, std::nullopt,
                                  options.processor_time_limit);
    }
    if (!game) {
        // The debug text goes out as one tagged line, to options.error_line when that is set, else
        // to standard error.
        const std::string line =
            std::string(kRuntimeInstallErrorTag) + " " + game.error().debug + "\n";
        if (options.error_line) {
            options.error_line(line);
        } else {
            std::fputs(line.c_str(), stderr);
        }
        // A file of the runtime that could not be mended is no matter of the network.
        if (game.error().file_error) {
            return std::unexpected(std::move(*game.error().file_error));
        }
        return invalid(kRuntimeInstallFailedText);
    }
    // The Java the install reported is run once, before the agent jar is ensured.
    if (auto java = check_java_version(game->jvm_file, options.stop.get()); !java) {
        return java;
    }
    if (auto agent = ensure_agent_jar(runtime); !agent) {
        return std::unexpected(std::move(agent.error()));
    }
    return {};
}

namespace {

std::string cut_name(std::string_view name) {
    // Keeps at most the first 16 bytes, e.g. a 20-byte name loses its last 4.
    return std::string(name.substr(0, std::min<std::size_t>(name.size(), 16)));
}

// The account, agent and memory arguments both launch steps end with.
Result<LaunchCommand> finish_step(LaunchCommand command, const LauncherConfig& config,
                                  const Session& session, const std::filesystem::path& data_dir,
                                  std::uint32_t memory_mb) {
    // Order: account arguments are replaced first, then agent arguments are appended to the JVM
    // arguments, then memory arguments are applied to them.
    if (auto replaced = replace_auth_arguments(command, session, config.auth_base_url); !replaced) {
        return std::unexpected(std::move(replaced.error()));
    }
    auto agent = agent_arguments(config, data_dir / "runtime");
    if (!agent) {
        return std::unexpected(std::move(agent.error()));
    }
    command.jvm_args.insert(command.jvm_args.end(), agent->begin(), agent->end());
    if (auto memory = apply_memory_arguments(command.jvm_args, memory_mb); !memory) {
        return std::unexpected(std::move(memory.error()));
    }
    return command;
}

// The account's identity in the game, the layers installed or checked for it,
// and the launch line. With a server to join the game plays it; without one it
// is a local client, kept out of multiplayer and chat.
Result<LaunchCommand> install_for_launch(EventSender& events, const LauncherConfig& config,
                                         const tessarine::BaseInstaller& installer,
                                         const Manifest& manifest, const Session& session,
                                         const std::filesystem::path& data_dir,
                                         std::uint32_t memory_mb, const RuntimeOptions& options,
                                         std::optional<tessarine::QuickPlay> quick_play,
                                         std::string_view progress_text,
                                         std::string_view failure_text) {
    // A profile id that parse_uuid_text rejects stops the launch before anything is cleared.
    const auto uuid = parse_uuid_text(session.selected_profile.id);
    if (!uuid) {
        return invalid(kBadProfileText);
    }
    // No server means a local client, with multiplayer and chat turned off.
    const bool local = !quick_play.has_value();
    LaunchIdentity identity{.username = cut_name(session.selected_profile.name),
                            .uuid = *uuid,
                            .quick_play = std::move(quick_play),
                            .disable_multiplayer = local,
                            .disable_chat = local};
    if (auto cleared = clear_runtime_folders(data_dir); !cleared) {
        return std::unexpected(std::move(cleared.error()));
    }
    send_runtime_progress(events, progress_text, 0, 0);
    std::expected<tessarine::Game, InstallFailure> game;
    {
        InstallEventSink sink(data_dir / "runtime", events, options.mappings);
        game =
            run_install_layers(installer, manifest, sink, identity, options.processor_time_limit);
    }
    // Unlike prepare_runtime_step, no error line is written here; a file error still takes
    // precedence over failure_text.
    if (!game) {
        if (game.error().file_error) {
            return std::unexpected(std::move(*game.error().file_error));
        }
        return invalid(failure_text);
    }
    return finish_step(std::move(*game), config, session, data_dir, memory_mb);
}

}  // namespace

Result<tessarine::QuickPlay::Multiplayer> game_server_address(std::string_view address) {
    // The scheme prefix makes the text parse as host and optional port: "somehost:25570" gives
    // host somehost and port 25570, while "somehost" gets port 25565.
    auto parsed = url::Url::parse("minecraft://" + std::string(address));
    if (!parsed) {
        return invalid(kBadGameAddressText);
    }
    // An address without a host, or with an empty one, is rejected.
    if (!parsed->host_value() || parsed->hostname().empty()) {
        return invalid(kNoGameHostText);
    }
    return tessarine::QuickPlay::Multiplayer{.host = parsed->hostname(),
                                             .port = parsed->port().value_or(25565)};
}

Result<LaunchCommand> launch_preparation_step(
    EventSender& events, const LauncherConfig& config, const Manifest& manifest,
    const Server& server, const Session& session, const std::filesystem::path& data_dir,
    const std::filesystem::path& instance_dir, std::uint32_t memory_mb,
    const RuntimeOptions& options, std::shared_ptr<tessarine::ReadAhead> read_ahead) {
    if (auto checked = check_step_inputs(config, manifest); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (auto profile = check_account_profile(session); !profile) {
        return std::unexpected(std::move(profile.error()));
    }
    // The server must be playable and match the manifest's game and loader versions exactly.
    if (!server.playable || server.minecraft != manifest.minecraft ||
        server.loader_version != manifest.loader_version) {
        return invalid(kNoGameBuildText);
    }
    // Memory must lie between 2048 and 16384 MiB inclusive.
    if (memory_mb < 2048 || memory_mb > 16384) {
        return invalid(kBadMemoryText);
    }
    // The address is parsed before anything is installed or cleared.
    auto address = game_server_address(server.address);
    if (!address) {
        return std::unexpected(std::move(address.error()));
    }
    const auto installer =
        new_installer(manifest, data_dir, instance_dir, options, std::move(read_ahead));
    return install_for_launch(events, config, installer, manifest, session, data_dir, memory_mb,
                              options, tessarine::QuickPlay{std::move(*address)}, kLaunchCheckText,
                              kLaunchInstallFailedText);
}

Result<LaunchCommand> local_client_launch_step(EventSender& events, const LauncherConfig& config,
                                               const Manifest& manifest, const Session& session,
                                               const std::filesystem::path& data_dir,
                                               const std::filesystem::path& instance_dir,
                                               std::uint32_t memory_mb,
                                               const RuntimeOptions& options,
                                               std::shared_ptr<tessarine::ReadAhead> read_ahead) {
    if (auto checked = check_step_inputs(config, manifest); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // The config must allow the local client; the profile is checked only after the installer is
    // built.
    if (!config.local_client) {
        return invalid(kLocalClientOffText);
    }
    const auto installer =
        new_installer(manifest, data_dir, instance_dir, options, std::move(read_ahead));
    if (auto profile = check_account_profile(session); !profile) {
        return std::unexpected(std::move(profile.error()));
    }
    // Launches without quick play, so the identity turns off multiplayer and chat.
    return install_for_launch(events, config, installer, manifest, session, data_dir, memory_mb,
                              options, std::nullopt, kLocalClientText, kLocalInstallFailedText);
}

}  // namespace zolvantia::core
