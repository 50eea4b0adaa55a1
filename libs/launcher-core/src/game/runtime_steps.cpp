#include "launcher-core/game/runtime_steps.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <variant>

#include "launcher-core/game/agent.hpp"
#include "launcher-core/game/launch_command.hpp"
#include "launcher-core/game/uuid_text.hpp"
#include "launcher-core/trust.hpp"
#include "platform/captured_process.hpp"
#include "platform/clock.hpp"
#include "tessarine/install/loader/forge_install.hpp"
#include "tessarine/install/mojang/moj_install.hpp"

namespace zolvantia::core {

namespace {

void send_runtime_progress(EventSender& events, std::string_view message, std::uint64_t completed,
                           std::uint64_t total) {
    emit_installation_progress(events, ProgressPayload{.phase = "runtime",
                                                       .message = std::string(message),
                                                       .completed = completed,
                                                       .total = total});
}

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
            current.append(line.substr(i, length));
        }
        i += length;
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

}  // namespace

void InstallEventSink::on_event(tessarine::Event& event) {
    if (const auto* progress = std::get_if<tessarine::BaseEvent::DownloadProgress>(&event)) {
        send_runtime_progress(events_, kRuntimeDownloadText, progress->count,
                              progress->total_count);
    } else if (std::holds_alternative<tessarine::ForgeEvent::ProcessorRunning>(event)) {
        send_runtime_progress(events_, kRuntimeLoaderText, 0, 0);
    }
}

namespace {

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
    return installer;
}

namespace {

// The NeoForge layer for the manifest's exact loader version; it runs the game
// vendor's layer, which runs the base layer.
tessarine::ForgeInstaller loader_installer(const tessarine::BaseInstaller& installer,
                                           const Manifest& manifest) {
    tessarine::ForgeInstaller forge{
        .version = tessarine::ForgeVersion{tessarine::ForgeVersion::Name{manifest.loader_version}},
        .loader = tessarine::ForgeLoader::NeoForge,
        .moj = tessarine::new_moj_installer(tessarine::MojVersion{},
                                            installer.versions_dir.parent_path()),
        .work_root = {},
        .processor_time_limit = tessarine::kDefaultProcessorTimeLimit};
    forge.moj.base = installer;
    forge.moj.base.version.clear();
    return forge;
}

}  // namespace

std::vector<std::filesystem::path> runtime_files_to_check(const Manifest& manifest,
                                                          const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& instance_dir,
                                                          const RuntimeOptions& options) {
    return tessarine::files_to_check(
        loader_installer(new_installer(manifest, data_dir, instance_dir, options), manifest));
}

std::expected<tessarine::Game, std::string> run_install_layers(
    const tessarine::BaseInstaller& installer, const Manifest& manifest, InstallEventSink& sink,
    const std::optional<LaunchIdentity>& identity) {
    // Every event of the three layers reaches the sink.
    tessarine::ForgeInstaller forge = loader_installer(installer, manifest);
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
        return std::unexpected(game.error().debug());
    }
    return std::move(*game);
}

bool is_java21_version_line(std::string_view output) {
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
    const std::string& version = words[1];
    return version.size() >= 3 && version.starts_with("21.");
}

namespace {

// The Java check; a readable `stop` (poll ignores -1) ends it at once, its Java killed
// and collected.
Result<void> run_java_check(const std::filesystem::path& java, std::chrono::milliseconds limit,
                            int stop) {
    std::vector<std::string> removed;
    for (auto name : kJavaOptionVariables) {
        removed.emplace_back(name);
    }
    auto child = platform::spawn_capturing_stdout(java, {"--version"}, removed);
    if (!child) {
        return std::unexpected(child.error().kind() == platform::ErrorKind::system
                                   ? CoreError::io_os(child.error().code())
                                   : CoreError::io_text(child.error().message()));
    }
    // Read the output while it comes, so a talkative Java never blocks on a
    // full pipe; past the limit the Java is killed and collected.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool open = true;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd watched[2] = {{.fd = child->error_output.get(), .events = POLLIN, .revents = 0},
                             {.fd = stop, .events = POLLIN, .revents = 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0 && watched[1].revents != 0) {
            (void)child->process.terminate();
            (void)child->process.wait();
            return invalid(kWrongJavaText);
        }
        if (ready > 0) {
            open = platform::drain_pipe(child->error_output, output);
        }
    }
    auto ended =
        child->process.wait_for(open ? std::chrono::milliseconds(0)
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::max(deadline - std::chrono::steady_clock::now(),
                                                    std::chrono::steady_clock::duration::zero())));
    if (!ended || !*ended) {
        (void)child->process.terminate();
        (void)child->process.wait();
        return invalid(kWrongJavaText);
    }
    auto code = child->process.wait();
    if (!code) {
        return std::unexpected(code.error().kind() == platform::ErrorKind::system
                                   ? CoreError::io_os(code.error().code())
                                   : CoreError::io_text(code.error().message()));
    }
    if (*code != 0 || !is_java21_version_line(output)) {
        return invalid(kWrongJavaText);
    }
    return {};
}

}  // namespace

Result<void> check_java_version(const std::filesystem::path& java,
                                std::chrono::milliseconds limit) {
    return run_java_check(java, limit, -1);
}

EarlyJavaCheck::EarlyJavaCheck(std::chrono::milliseconds limit)
    : limit_(limit), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EarlyJavaCheck::~EarlyJavaCheck() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

bool EarlyJavaCheck::start(const Manifest& manifest, const std::filesystem::path& data_dir,
                           const std::filesystem::path& instance_dir, const RuntimeOptions& options,
                           tessarine::ReadAhead& read_ahead) {
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::waiting || !stop_) {
            return false;
        }
        phase_ = Phase::verifying;
    }
    std::optional<tessarine::VerifiedJvm> verified;
    try {
        verified = tessarine::verify_jvm_ahead(
            loader_installer(new_installer(manifest, data_dir, instance_dir, options), manifest),
            read_ahead);
    } catch (const std::exception&) {
        // Unverified: the runtime step checks as it always did.
    }
    std::lock_guard lock(mutex_);
    if (verified) {
        verified_ = std::move(*verified);
        try {
            thread_ = std::thread([this] {
                auto answer = run_java_check(verified_->java, limit_, stop_.get());
                {
                    std::lock_guard ended(mutex_);
                    answer_ = std::move(answer);
                    phase_ = Phase::ended;
                }
                ended_.notify_all();
            });
            phase_ = Phase::running;
            return true;
        } catch (const std::system_error&) {
            // Without a thread, likewise.
        }
    }
    phase_ = Phase::ended;
    ended_.notify_all();
    return false;
}

std::optional<Result<void>> EarlyJavaCheck::answer_for(const std::filesystem::path& java) {
    std::unique_lock lock(mutex_);
    if (phase_ == Phase::waiting) {
        phase_ = Phase::dropped;
        return std::nullopt;
    }
    ended_.wait(lock, [&] { return phase_ == Phase::ended; });
    // The Java that answered must still be the one verified, file for file.
    if (!answer_ || !verified_ || verified_->java.lexically_normal() != java.lexically_normal() ||
        !verified_->unchanged()) {
        return std::nullopt;
    }
    return answer_;
}

Result<void> check_step_inputs(const LauncherConfig& config, const Manifest& manifest) {
    if (auto checked = check_launcher_config(config); !checked) {
        return checked;
    }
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
                                  std::shared_ptr<tessarine::ReadAhead> read_ahead,
                                  std::shared_ptr<EarlyJavaCheck> early_java) {
    if (auto checked = check_step_inputs(config, manifest); !checked) {
        return checked;
    }
    const auto installer =
        new_installer(manifest, data_dir, instance_dir, options, std::move(read_ahead));
    send_runtime_progress(events, kRuntimeStartText, 0, 0);
    const std::filesystem::path runtime = data_dir / "runtime";
    std::expected<tessarine::Game, std::string> game;
    {
        InstallEventSink sink(runtime, events, options.mappings);
        game = run_install_layers(installer, manifest, sink);
    }
    if (!game) {
        const std::string line = std::string(kRuntimeInstallErrorTag) + " " + game.error() + "\n";
        if (options.error_line) {
            options.error_line(line);
        } else {
            std::fputs(line.c_str(), stderr);
        }
        return invalid(kRuntimeInstallFailedText);
    }
    std::optional<Result<void>> java;
    if (early_java) {
        java = early_java->answer_for(game->jvm_file);
    }
    if (!java) {
        java = check_java_version(game->jvm_file, options.java_check_limit);
    }
    if (!*java) {
        return std::move(*java);
    }
    if (auto agent = ensure_agent_jar(runtime); !agent) {
        return std::unexpected(std::move(agent.error()));
    }
    return {};
}

namespace {

std::string cut_name(std::string_view name) {
    return std::string(name.substr(0, std::min<std::size_t>(name.size(), 16)));
}

// The account, agent and memory arguments both launch steps end with.
Result<LaunchCommand> finish_step(LaunchCommand command, const LauncherConfig& config,
                                  const Session& session, const std::filesystem::path& data_dir,
                                  std::uint32_t memory_mb) {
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
    const auto uuid = parse_uuid_text(session.selected_profile.id);
    if (!uuid) {
        return invalid(kBadProfileText);
    }
    const bool local = !quick_play.has_value();
    LaunchIdentity identity{.username = cut_name(session.selected_profile.name),
                            .uuid = *uuid,
                            .quick_play = std::move(quick_play),
                            .disable_multiplayer = local,
                            .disable_chat = local};
    send_runtime_progress(events, progress_text, 0, 0);
    std::expected<tessarine::Game, std::string> game;
    {
        InstallEventSink sink(data_dir / "runtime", events, options.mappings);
        game = run_install_layers(installer, manifest, sink, identity);
    }
    if (!game) {
        return invalid(failure_text);
    }
    return finish_step(std::move(*game), config, session, data_dir, memory_mb);
}

}  // namespace

Result<tessarine::QuickPlay::Multiplayer> game_server_address(std::string_view address) {
    auto parsed = url::Url::parse("minecraft://" + std::string(address));
    if (!parsed) {
        return invalid(kBadGameAddressText);
    }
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
    if (!server.playable || server.minecraft != manifest.minecraft ||
        server.loader_version != manifest.loader_version) {
        return invalid(kNoGameBuildText);
    }
    if (memory_mb < 2048 || memory_mb > 16384) {
        return invalid(kBadMemoryText);
    }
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
    if (!config.local_client) {
        return invalid(kLocalClientOffText);
    }
    const auto installer =
        new_installer(manifest, data_dir, instance_dir, options, std::move(read_ahead));
    if (auto profile = check_account_profile(session); !profile) {
        return std::unexpected(std::move(profile.error()));
    }
    return install_for_launch(events, config, installer, manifest, session, data_dir, memory_mb,
                              options, std::nullopt, kLocalClientText, kLocalInstallFailedText);
}

}  // namespace zolvantia::core
