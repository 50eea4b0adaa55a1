#include "commands/play_pipeline.hpp"

#include "commands/command_support.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "json/writer.hpp"
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/check_threads.hpp"
#include "launcher-core/envelope.hpp"
#include "launcher-core/game/launch_command.hpp"
#include "launcher-core/game/legacy_progress.hpp"
#include "launcher-core/game/runtime_steps.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/instance_lock.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher/game_memory.hpp"

namespace zolvantia::app {

namespace {

constexpr std::string_view kNetworkSentence = ". Проверь интернет и нажми «Повторить запуск».";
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
constexpr std::string_view kClientInterruptedText = "Подготовка клиента прервана";
constexpr std::string_view kGameInterruptedText = "Подготовка игры прервана";
constexpr std::string_view kInternalFailureText = "Внутренняя ошибка лаунчера. Повтори попытку";

using Failure = std::unexpected<std::string>;

Failure fail(std::string_view text) {
    return Failure(std::string(text));
}

Failure fail_with(core::CoreError error) {
    return Failure(core::error_message(std::move(error)));
}

// A Network failure of a step with a text of its own is that text and the
// network sentence; the transport's details stay out of the player's sight.
Failure fail_step(core::CoreError error, std::string_view network_text) {
    if (error.kind() == core::CoreError::Kind::Network) {
        return Failure(std::string(network_text) + std::string(kNetworkSentence));
    }
    return fail_with(std::move(error));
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
    GameWatcher(std::shared_ptr<EventSink> events, std::shared_ptr<std::atomic<bool>> running)
        : shared_(std::make_shared<Shared>()) {
        std::thread([shared = shared_, events = std::move(events),
                     running = std::move(running)]() mutable {
            watch(*shared, events, *running);
        }).detach();
    }
    ~GameWatcher() {
        if (!handed_) {
            hand(std::nullopt, std::nullopt);
        }
    }
    GameWatcher(const GameWatcher&) = delete;
    GameWatcher& operator=(const GameWatcher&) = delete;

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
            events->emit(kGameExitedEvent, failed ? R"({"failed":true})" : R"({"failed":false})");
        }
    }

    std::shared_ptr<Shared> shared_;
    bool handed_ = false;
};

}  // namespace

std::string write_prepare_result(const core::InstallReport& report) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("releaseId");
    w.string(report.release_id);
    w.key("repaired");
    w.u64(report.repaired);
    w.key("quarantined");
    w.u64(report.quarantined);
    w.key("checked");
    w.u64(report.checked);
    w.end_object();
    return out;
}

std::expected<core::InstallReport, std::string> prepare_and_launch(App& app,
                                                                   std::string_view server_id,
                                                                   bool launch) {
    AppState& state = app.state();
    const AppServices& services = app.services();
    if (state.game_running->load()) {
        return fail(kGameBuildText);
    }
    if (launch) {
        if (auto memory = resolve_game_memory(app); !memory) {
            return Failure(std::move(memory.error()));
        }
    }
    // This load's record is newer than a document fetched at the start.
    app.early_catalog().give_up();
    auto catalog = core::load_catalog_verified(state.config, state.data_dir, services.catalog);
    if (!catalog) {
        return Failure(std::move(catalog.error()));
    }
    std::optional<core::Server> found;
    for (auto& server : catalog->servers) {
        if (server.id == server_id) {
            found = std::move(server);
            break;
        }
    }
    catalog->servers.clear();
    if (!found) {
        return fail(kNoServerText);
    }
    const core::Server server = std::move(*found);
    if (launch) {
        if (!server.playable && !state.config.local_client) {
            return fail(kDeliveryProfileText);
        }
        if (!state.session_slot.lock()->has_value()) {
            return fail(kSignInFirstText);
        }
    }
    const std::filesystem::path instance_dir = state.data_dir / "instances" / server.id;
    // One set of threads reads every file this Play checks: the build's first,
    // then the runtime's, which the runtime step would otherwise read only after
    // the build is applied and the session renewed.
    auto read_ahead = std::make_shared<tessarine::ReadAhead>(services.install.settled_ns());
    // A prepare's Java check need not wait for the build: it starts as soon as the
    // runtime's Java is verified, on the first of the threads, while the others hash
    // the build. Declared before the threads, it ends after them, and with it its Java.
    std::shared_ptr<core::EarlyJavaCheck> early_java;
    core::CheckThreads threads;
    // The runtime's files follow from the game and loader versions alone.
    auto read_runtime_ahead = [&](const std::string& minecraft, const std::string& loader) {
        core::Manifest versions;
        versions.minecraft = minecraft;
        versions.loader_version = loader;
        threads.later([&, versions = std::move(versions),
                       planned = std::make_shared<std::atomic<bool>>(false)] {
            if (planned->exchange(true)) {
                return false;
            }
            read_ahead->expect(core::runtime_files_to_check(versions, state.data_dir, instance_dir,
                                                            services.runtime));
            threads.later([read_ahead] { return read_ahead->read_next(); });
            return false;
        });
    };
    // The catalog names the versions the manifest will: the threads read the runtime
    // while the manifest is fetched and checked.
    read_runtime_ahead(server.minecraft, server.loader_version);
    std::string body;
    {
        auto client = core::new_http_client(services.catalog.client);
        if (!client) {
            return fail_with(std::move(client.error()));
        }
        auto fetched =
            core::fetch_json_bounded(*client, server.manifest_url.href(), services.catalog.fetch);
        if (!fetched) {
            return fail_step(std::move(fetched.error()), kManifestFetchText);
        }
        body = std::move(*fetched);
    }
    const std::string manifest_hash = core::sha256_hex(body);
    if (manifest_hash != server.manifest_sha256) {
        return fail(kManifestMismatchText);
    }
    auto manifest = core::verify_signed_envelope<core::Manifest>(
        body, state.config, [](std::string_view payload) { return core::read_manifest(payload); });
    if (!manifest) {
        return fail_with(std::move(manifest.error()));
    }
    if (manifest->server_id != server.id || manifest->release_id != server.release_id) {
        return fail(kOtherBuildText);
    }
    if (manifest->minecraft != server.minecraft ||
        manifest->loader_version != server.loader_version) {
        read_runtime_ahead(manifest->minecraft, manifest->loader_version);
    }
    auto lock = core::acquire_instance_lock(instance_dir);
    if (!lock) {
        return fail_with(std::move(lock.error()));
    }
    if (!launch) {
        early_java = std::make_shared<core::EarlyJavaCheck>(services.runtime.java_check_limit);
        threads.first([&, early_java] {
            early_java->start(*manifest, state.data_dir, instance_dir, services.runtime,
                              *read_ahead);
        });
    }
    SinkSender events(services.events);
    auto report = core::apply_server_build(manifest_hash, lock->root, state.config, *manifest,
                                           events, services.install, &threads);
    if (!report) {
        return fail_step(std::move(report.error()), kBuildDownloadText);
    }

    if (!launch) {
        auto prepared = run_step(app, [&] {
            return core::prepare_runtime_step(events, state.config, state.data_dir, *manifest,
                                              instance_dir, services.runtime, read_ahead,
                                              early_java);
        });
        if (!prepared) {
            return fail(kClientInterruptedText);
        }
        if (!*prepared) {
            return fail_step(std::move(prepared->error()), kRuntimeNetworkText);
        }
        return std::move(*report);  // the lock's handles close here
    }

    auto session = core::ensure_session(state.config, state.session_slot, app.credentials(),
                                        services.account.http);
    if (!session) {
        return fail_with(std::move(session.error()));
    }
    auto memory = resolve_game_memory(app);
    if (!memory) {
        return Failure(std::move(memory.error()));
    }
    std::optional<core::Result<core::LaunchCommand>> prepared;
    if (server.playable) {
        prepared = run_step(app, [&] {
            return core::launch_preparation_step(events, state.config, *manifest, server, *session,
                                                 state.data_dir, instance_dir, *memory,
                                                 services.runtime, read_ahead);
        });
        if (!prepared) {
            return fail(kGameInterruptedText);
        }
    } else {
        prepared = run_step(app, [&] {
            return core::local_client_launch_step(events, state.config, *manifest, *session,
                                                  state.data_dir, instance_dir, *memory,
                                                  services.runtime, read_ahead);
        });
        if (!prepared) {
            return fail(kClientInterruptedText);
        }
    }
    if (!*prepared) {
        return fail_step(std::move(prepared->error()), kRuntimeNetworkText);
    }
    core::LaunchCommand command = std::move(**prepared);
    if (!server.playable) {
        if (auto migrated = core::migrate_legacy_progress(instance_dir, session->selected_profile);
            !migrated) {
            return fail_with(std::move(migrated.error()));
        }
    }
    auto second = core::ensure_session(state.config, state.session_slot, app.credentials(),
                                       services.account.http);
    if (!second) {
        return fail_with(std::move(second.error()));
    }
    if (auto finished = core::finish_launch_arguments(command, *second, state.config.auth_base_url);
        !finished) {
        return fail_with(std::move(finished.error()));
    }
    auto game_memory = resolve_game_memory(app);
    if (!game_memory) {
        return Failure(std::move(game_memory.error()));
    }
    if (auto applied = core::apply_memory_arguments(command.jvm_args, *game_memory); !applied) {
        return fail_with(std::move(applied.error()));
    }
    // The watcher's thread exists before the game does: a game is never left
    // running without someone to free its instance when it ends.
    std::optional<GameWatcher> watcher;
    try {
        watcher.emplace(services.events, state.game_running);
    } catch (const std::exception&) {
        return fail(kInternalFailureText);
    }
    auto game = core::spawn_game(command, services.memory);
    if (!game) {
        return fail_with(std::move(game.error()));
    }
    (void)events.send(kClientMemoryEvent, fmt::format(R"({{"ramMb":{}}})", *game_memory));
    platform::LockFile lock_file = std::move(lock->file);
    {
        // The folder handle closes now; the lock file goes to the watcher.
        platform::Dir closing = std::move(lock->root);
    }
    state.game_running->exchange(true);
    watcher->start(std::move(*game), std::move(lock_file));
    return std::move(*report);
}

}  // namespace zolvantia::app
