#include "commands/play_pipeline.hpp"

#include "commands/command_support.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "json/document.hpp"
#include "json/record.hpp"
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/check_threads.hpp"
#include "launcher-core/envelope.hpp"
#include "launcher-core/game/launch_command.hpp"
#include "launcher-core/game/legacy_progress.hpp"
#include "launcher-core/game/runtime_steps.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/instance_lock.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher/game_memory.hpp"
#include "platform/thread.hpp"

namespace zolvantia::app {

namespace {

constexpr std::string_view kNoServerText = "Сервер отсутствует в каталоге";
constexpr std::string_view kDeliveryProfileText =
    "Это тестовый профиль доставки. Игровой сервер ещё не подключён";
constexpr std::string_view kSignInFirstText = "Войди в ZOLV ID перед запуском игры";
constexpr std::string_view kManifestMismatchText = "Манифест сборки не соответствует каталогу";
constexpr std::string_view kOtherBuildText = "Манифест принадлежит другой сборке";
constexpr std::string_view kManifestFetchText = "Не удалось получить список файлов сборки";
constexpr std::string_view kBuildDownloadText =
    "Не удалось скачать файлы сборки. Уже скачанные файлы сохранены";
constexpr std::string_view kRuntimeNetworkText = "Не удалось подготовить Java или Minecraft";
constexpr std::string_view kGameInterruptedText = "Подготовка игры прервана";

using Failure = std::unexpected<std::string>;

// The payloads of the Play's two events.
struct ClientMemory {
    std::uint32_t ram_mb = 0;
};
struct GameExited {
    bool failed = false;
};

const json::Record<ClientMemory>& json_record(json::tag<ClientMemory>) {
    static const json::Record<ClientMemory> record{"ClientMemory",
                                                   {json::field<&ClientMemory::ram_mb>("ramMb")}};
    return record;
}

const json::Record<GameExited>& json_record(json::tag<GameExited>) {
    static const json::Record<GameExited> record{"GameExited",
                                                 {json::field<&GameExited::failed>("failed")}};
    return record;
}

// The install code's event sender, over the window's event sink.
class SinkSender final : public core::EventSender {
  public:
    explicit SinkSender(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}
    core::Result<void> send(std::string_view event, std::string_view payload) override {
        if (sink_) {
            sink_->emit(event, payload);
        }
        return {};
    }

  private:
    std::shared_ptr<EventSink> sink_;
};

// Runs a blocking step; a step that throws could not be joined.
template <class F>
auto run_step(App& app, F&& step) -> std::optional<std::invoke_result_t<F>> {
    try {
        return app.runner().run_blocking(std::forward<F>(step));
    } catch (...) {
        return std::nullopt;
    }
}

// Made before the game starts, so that a game that runs always has its
// watcher: the thread waits for the process (or for being told there is none).
class GameWatcher {
  public:
    GameWatcher() : shared_(std::make_shared<Shared>()) {}
    ~GameWatcher() {
        if (begun_ && !handed_) {
            hand(std::nullopt, std::nullopt);
        }
    }
    GameWatcher(const GameWatcher&) = delete;
    GameWatcher& operator=(const GameWatcher&) = delete;

    // Starts the thread; false when the system gives none.
    bool begin(std::shared_ptr<EventSink> events, std::shared_ptr<std::atomic<bool>> running) {
        auto started = platform::start_thread(
            [shared = shared_, events = std::move(events), running = std::move(running)]() mutable {
                watch(*shared, events, *running);
            });
        if (!started) {
            return false;
        }
        started->detach();
        begun_ = true;
        return true;
    }

    void start(core::GameProcess game, platform::LockFile lock) {
        hand(std::move(game), std::move(lock));
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        bool handed = false;
        std::optional<core::GameProcess> game;
        std::optional<platform::LockFile> lock;
    };

    void hand(std::optional<core::GameProcess> game, std::optional<platform::LockFile> lock) {
        handed_ = true;
        std::lock_guard held(shared_->mutex);
        shared_->game = std::move(game);
        shared_->lock = std::move(lock);
        shared_->handed = true;
        shared_->ready.notify_one();
    }

    static void watch(Shared& shared, const std::shared_ptr<EventSink>& events,
                      std::atomic<bool>& running) {
        std::optional<core::GameProcess> game;
        std::optional<platform::LockFile> lock;
        {
            std::unique_lock held(shared.mutex);
            shared.ready.wait(held, [&] { return shared.handed; });
            game = std::move(shared.game);
            lock = std::move(shared.lock);
        }
        if (!game) {
            return;
        }
        const auto code = game->wait();
        lock.reset();  // the build may be prepared or launched again
        running.exchange(false);
        const bool failed = !code || *code != 0;
        if (events) {
            events->emit(kGameExitedEvent, json::write_document(GameExited{.failed = failed}));
        }
    }

    std::shared_ptr<Shared> shared_;
    bool begun_ = false;
    bool handed_ = false;
};

// The threads that read this Play's files ahead of its checks. Made first in the
// Play, so it goes last; its jobs hold copies of what they read (or share it), and
// its threads, its last member, are joined before the rest of it goes.
class PlayReading {
  public:
    PlayReading(const AppState& state, const AppServices& services)
        : data_dir_(state.data_dir),
          runtime_(services.runtime),
          read_ahead_(std::make_shared<tessarine::ReadAhead>(services.install.settled_ns())) {}

    // The runtime's files that an install of these versions checks, read once the
    // build's files are. They follow from the game and loader versions alone, which the
    // catalog names before the manifest does.
    void read_runtime_ahead(const std::string& minecraft, const std::string& loader,
                            const std::filesystem::path& instance_dir) {
        core::Manifest versions;
        versions.minecraft = minecraft;
        versions.loader_version = loader;
        threads_.first([read_ahead = read_ahead_, threads = &threads_,
                        versions = std::move(versions), data_dir = data_dir_, instance_dir,
                        runtime = runtime_] {
            read_ahead->expect(
                core::runtime_files_to_check(versions, data_dir, instance_dir, runtime));
            threads->later([read_ahead] { return read_ahead->read_next(); });
        });
    }

    core::CheckThreads& threads() { return threads_; }
    const std::shared_ptr<tessarine::ReadAhead>& read_ahead() const { return read_ahead_; }

  private:
    const std::filesystem::path data_dir_;
    const core::RuntimeOptions runtime_;
    const std::shared_ptr<tessarine::ReadAhead> read_ahead_;
    core::CheckThreads threads_;
};

using Checked = std::expected<void, std::string>;

// The catalog fetched and verified anew, and the one server asked for.
std::expected<core::Server, std::string> server_from_catalog(App& app, std::string_view server_id) {
    // This load's record is newer than a document fetched at the start.
    app.early_catalog().give_up();
    auto catalog = core::load_catalog_verified(app.state().config, app.state().data_dir,
                                               app.services().catalog);
    if (!catalog) {
        return Failure(std::move(catalog.error()));
    }
    for (auto& server : catalog->servers) {
        if (server.id == server_id) {
            return std::move(server);
        }
    }
    return refuse(kNoServerText);
}

// A launch needs a server that can be played (or the local client) and a
// session; the session is not renewed here.
Checked check_launchable(App& app, const core::Server& server) {
    if (!server.playable && !app.state().config.local_client) {
        return refuse(kDeliveryProfileText);
    }
    if (!app.state().session_slot.lock()->has_value()) {
        return refuse(kSignInFirstText);
    }
    return {};
}

// The build manifest as signed, with the SHA-256 of its document.
struct SignedManifest {
    std::string sha256;
    core::Manifest manifest;
};

// Fetches the server's manifest and checks that it is the catalog's document,
// signed, and of this server's release.
std::expected<SignedManifest, std::string> fetch_manifest(App& app, const core::Server& server) {
    std::string body;
    {
        auto client = core::new_http_client(app.services().catalog.client);
        if (!client) {
            return refuse(std::move(client.error()));
        }
        auto fetched = core::fetch_json_bounded(*client, server.manifest_url.href(),
                                                app.services().catalog.fetch);
        if (!fetched) {
            return refuse(std::move(fetched.error()), kManifestFetchText);
        }
        body = std::move(*fetched);
    }
    SignedManifest signed_manifest{.sha256 = core::sha256_hex(body), .manifest = {}};
    if (signed_manifest.sha256 != server.manifest_sha256) {
        return refuse(kManifestMismatchText);
    }
    auto manifest = core::verify_signed_envelope<core::Manifest>(
        body, app.state().config,
        [](std::string_view payload) { return core::read_manifest(payload); });
    if (!manifest) {
        return refuse(std::move(manifest.error()));
    }
    if (manifest->server_id != server.id || manifest->release_id != server.release_id) {
        return refuse(kOtherBuildText);
    }
    signed_manifest.manifest = std::move(*manifest);
    return signed_manifest;
}

// The install transaction, its files hashed on the Play's threads.
std::expected<core::InstallReport, std::string> install_build(App& app,
                                                              const SignedManifest& signed_manifest,
                                                              const core::InstanceLock& lock,
                                                              PlayReading& reading) {
    SinkSender events(app.services().events);
    auto report = core::apply_server_build(signed_manifest.sha256, lock.root, app.state().config,
                                           signed_manifest.manifest, events, app.services().install,
                                           &reading.threads());
    if (!report) {
        return refuse(std::move(report.error()), kBuildDownloadText);
    }
    return std::move(*report);
}

// For a prepare: Java, the game and the loader in the runtime, the Java checked
// and the agent written.
Checked prepare_runtime(App& app, const core::Manifest& manifest,
                        const std::filesystem::path& instance_dir, const PlayReading& reading) {
    SinkSender events(app.services().events);
    auto prepared = run_step(app, [&] {
        return core::prepare_runtime_step(events, app.state().config, app.state().data_dir,
                                          manifest, instance_dir, app.services().runtime,
                                          reading.read_ahead());
    });
    if (!prepared) {
        return refuse(core::kClientInterruptedText);
    }
    if (!*prepared) {
        return refuse(std::move(prepared->error()), kRuntimeNetworkText);
    }
    return {};
}

// For a launch: the runtime installed or checked for the signed-in account and
// the game's command for it; a local client also takes over the offline progress.
std::expected<core::LaunchCommand, std::string> prepare_launch_command(
    App& app, const core::Server& server, const core::Manifest& manifest,
    const std::filesystem::path& instance_dir, const PlayReading& reading) {
    AppState& state = app.state();
    const AppServices& services = app.services();
    auto session = core::ensure_session(state.config, state.session_slot, app.credentials(),
                                        services.account.http);
    if (!session) {
        return refuse(std::move(session.error()));
    }
    auto memory = resolve_game_memory(app);
    if (!memory) {
        return Failure(std::move(memory.error()));
    }
    SinkSender events(services.events);
    std::optional<core::Result<core::LaunchCommand>> prepared;
    if (server.playable) {
        prepared = run_step(app, [&] {
            return core::launch_preparation_step(events, state.config, manifest, server, *session,
                                                 state.data_dir, instance_dir, *memory,
                                                 services.runtime, reading.read_ahead());
        });
    } else {
        prepared = run_step(app, [&] {
            return core::local_client_launch_step(events, state.config, manifest, *session,
                                                  state.data_dir, instance_dir, *memory,
                                                  services.runtime, reading.read_ahead());
        });
    }
    if (!prepared) {
        return refuse(server.playable ? kGameInterruptedText : core::kClientInterruptedText);
    }
    if (!*prepared) {
        return refuse(std::move(prepared->error()), kRuntimeNetworkText);
    }
    if (!server.playable) {
        if (auto migrated = core::migrate_legacy_progress(instance_dir, session->selected_profile);
            !migrated) {
            return refuse(std::move(migrated.error()));
        }
    }
    return std::move(**prepared);
}

// The command's account arguments from a session renewed once more, and its
// memory as it stands now: what the game gets.
std::expected<std::uint32_t, std::string> finish_launch_command(App& app,
                                                                core::LaunchCommand& command) {
    AppState& state = app.state();
    auto session = core::ensure_session(state.config, state.session_slot, app.credentials(),
                                        app.services().account.http);
    if (!session) {
        return refuse(std::move(session.error()));
    }
    if (auto finished =
            core::finish_launch_arguments(command, *session, state.config.auth_base_url);
        !finished) {
        return refuse(std::move(finished.error()));
    }
    auto memory = resolve_game_memory(app);
    if (!memory) {
        return Failure(std::move(memory.error()));
    }
    if (auto applied = core::apply_memory_arguments(command.jvm_args, *memory); !applied) {
        return refuse(std::move(applied.error()));
    }
    return *memory;
}

// Starts the game and hands it, with the instance's lock file, to a watcher;
// from the start on nothing fails.
Checked start_game(App& app, const core::LaunchCommand& command, std::uint32_t memory_mb,
                   core::InstanceLock lock) {
    // The watcher's thread exists before the game does: a game is never left
    // running without someone to free its instance when it ends.
    GameWatcher watcher;
    if (!watcher.begin(app.services().events, app.state().game_running)) {
        return refuse(kInternalFailureText);
    }
    auto game = core::spawn_game(command, app.services().memory);
    if (!game) {
        return refuse(std::move(game.error()));
    }
    app.handle().emit(kClientMemoryEvent, json::write_document(ClientMemory{.ram_mb = memory_mb}));
    {
        // The folder handle closes now; the lock file goes to the watcher.
        platform::Dir closing = std::move(lock.root);
    }
    app.state().game_running->exchange(true);
    watcher.start(std::move(*game), std::move(lock.file));
    return {};
}

}  // namespace

const json::Record<PrepareResult>& json_record(json::tag<PrepareResult>) {
    static const json::Record<PrepareResult> record{
        "PrepareResult",
        {
            json::field<&PrepareResult::release_id>("releaseId"),
            json::field<&PrepareResult::repaired>("repaired"),
            json::field<&PrepareResult::quarantined>("quarantined"),
            json::field<&PrepareResult::checked>("checked"),
        }};
    return record;
}

PrepareResult prepare_result(const core::InstallReport& report) {
    return PrepareResult{.release_id = report.release_id,
                         .repaired = report.repaired,
                         .quarantined = report.quarantined,
                         .checked = report.checked};
}

std::expected<core::InstallReport, std::string> prepare_and_launch(App& app,
                                                                   std::string_view server_id,
                                                                   bool launch) {
    // First, so that its threads end before anything else of the Play goes.
    PlayReading reading(app.state(), app.services());
    if (app.state().game_running->load()) {
        return refuse(kGameBuildText);
    }
    if (launch) {
        // Only a refusal counts here; the memory is resolved again later.
        if (auto memory = resolve_game_memory(app); !memory) {
            return Failure(std::move(memory.error()));
        }
    }
    auto server = server_from_catalog(app, server_id);
    if (!server) {
        return Failure(std::move(server.error()));
    }
    if (launch) {
        if (auto launchable = check_launchable(app, *server); !launchable) {
            return Failure(std::move(launchable.error()));
        }
    }
    const std::filesystem::path instance_dir = app.state().data_dir / "instances" / server->id;
    // The threads read the runtime while the manifest is fetched and checked.
    reading.read_runtime_ahead(server->minecraft, server->loader_version, instance_dir);
    auto signed_manifest = fetch_manifest(app, *server);
    if (!signed_manifest) {
        return Failure(std::move(signed_manifest.error()));
    }
    const core::Manifest& manifest = signed_manifest->manifest;
    if (manifest.minecraft != server->minecraft ||
        manifest.loader_version != server->loader_version) {
        reading.read_runtime_ahead(manifest.minecraft, manifest.loader_version, instance_dir);
    }
    // An "instances" or an instance folder of another kind goes aside unopened.
    if (auto cleared = core::clear_data_folder_entry(
            app.state().data_dir, "instances/" + server->id, platform::EntryKind::directory);
        !cleared) {
        return refuse(std::move(cleared.error()));
    }
    auto lock = core::acquire_instance_lock(instance_dir);
    if (!lock) {
        return refuse(std::move(lock.error()));
    }
    auto report = install_build(app, *signed_manifest, *lock, reading);
    if (!report) {
        return report;
    }
    if (!launch) {
        if (auto prepared = prepare_runtime(app, manifest, instance_dir, reading); !prepared) {
            return Failure(std::move(prepared.error()));
        }
        return report;  // the lock's handles close here
    }
    auto command = prepare_launch_command(app, *server, manifest, instance_dir, reading);
    if (!command) {
        return Failure(std::move(command.error()));
    }
    auto memory = finish_launch_command(app, *command);
    if (!memory) {
        return Failure(std::move(memory.error()));
    }
    if (auto started = start_game(app, *command, *memory, std::move(*lock)); !started) {
        return Failure(std::move(started.error()));
    }
    return report;
}

}  // namespace zolvantia::app
