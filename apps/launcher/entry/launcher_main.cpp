#include "launcher_main.hpp"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "glib_main_loop.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/updater/helper.hpp"
#include "launcher-core/updater/update_cli.hpp"
#include "launcher-core/vendor_hosts.hpp"
#include "launcher/app.hpp"
#include "launcher/dispatcher.hpp"
#include "launcher/setup.hpp"
#include "launcher/startup_work.hpp"
#include "platform/executable.hpp"
#include "shell/asset_store.hpp"
#include "shell/host.hpp"
#include "start_mode.hpp"
#include "tessarine/download_client.hpp"

#ifdef ZV_DEMO_AUTHORITY
extern "C" const unsigned char zv_demo_authority[];
extern "C" const unsigned char zv_demo_authority_end[];
#endif

namespace zolvantia::launcher {
namespace {

// Killing and collecting a child takes a moment; a launcher that closes does not
// wait longer than this for it.
constexpr std::chrono::milliseconds kChildWaitsEnd{5000};

class HostEvents final : public app::EventSink {
  public:
    explicit HostEvents(shell::Emitter emitter) : emitter_(std::move(emitter)) {}
    void emit(std::string_view event, std::string_view payload_json) override {
        emitter_.emit(event, payload_json);
    }

  private:
    shell::Emitter emitter_;
};

// The page's calls go to the back end once it exists; the window serves no page
// before that.
class CommandBridge final : public shell::CommandHandler {
  public:
    void attach(app::App* app) { app_ = app; }

    bool dispatch(std::string_view command, std::string_view args_json,
                  shell::Reply& reply) override {
        if (app_ == nullptr) {
            return false;
        }
        bool known = false;
        for (std::string_view name : app::kCommandNames) {
            known = known || name == command;
        }
        if (!known) {
            return false;
        }
        return app::dispatch_command(
            *app_, command, args_json,
            [reply = std::move(reply)](app::CommandOutcome outcome) mutable {
                reply(std::move(outcome));
            });
    }

  private:
    app::App* app_ = nullptr;
};

// The trust the demo network's certificate needs; only builds for the demo
// network carry it.
void trust_demo_authority() {
#ifdef ZV_DEMO_AUTHORITY
    std::string authority(reinterpret_cast<const char*>(zv_demo_authority),
                          static_cast<std::size_t>(zv_demo_authority_end - zv_demo_authority));
    core::HttpClient::trust_test_authority_for_tests(authority);
    // The install library has a client of its own: the demo network is its vendor too.
    tessarine::testing::trust_extra_ca(std::move(authority));
#endif
}

// Checks the embedded page on a thread with an 8 MiB stack, as the start of the
// window does with everything it builds from the executable.
int build_context() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024 * 1024);
    struct Outcome {
        bool ok = false;
        std::string error;
    } outcome;
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* out = static_cast<Outcome*>(data);
            auto store = shell::AssetStore::embedded();
            out->ok = store.has_value();
            if (!store) {
                out->error = store.error();
            }
            return nullptr;
        },
        &outcome);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     std::strerror(created));
        return 101;
    }
    pthread_join(thread, nullptr);
    if (!outcome.ok) {
        std::fprintf(stderr, "the application context failed during its creation: %s\n",
                     outcome.error.c_str());
        return 101;
    }
    return 0;
}

int run_window(core::UpdaterTrust trust, const LaunchEnvironment& environment) {
    if (int failed = build_context(); failed != 0) {
        return failed;
    }
    trust_demo_authority();

    auto bridge = std::make_shared<CommandBridge>();
    auto host = shell::Host::create(bridge);
    if (!host) {
        std::fprintf(stderr, "Unable to start ZOLVANTIA: %s\n", host.error().c_str());
        return 101;
    }
    shell::Host& window = **host;
    // The page's web process takes the longest of the start: it starts now, and
    // the back end is made and the window sized and shown meanwhile. The page's
    // calls wait for the window's loop, which runs once all of that is done; a
    // back end that cannot be made ends the launcher before the window shows.
    window.load_page();

    app::ExecutablePath executable = [] { return platform::executable_path(); };
#ifdef ZV_TEST_HOOKS
    if (environment.executable_path) {
        executable = [path = *environment.executable_path] {
            return platform::Result<std::filesystem::path>(path);
        };
    }
#endif
    app::SetupOptions setup_options;
    setup_options.executable_path = executable;
#ifdef ZV_TEST_HOOKS
    setup_options.launcher_config = environment.launcher_config;
#endif
    auto state = app::setup_app(std::move(trust), setup_options);
    if (!state) {
#ifdef ZV_TEST_HOOKS
        // A test that drives the window has nobody to answer a dialog: it learns of
        // the failed start from the exit code and this line.
        if (environment.on_window_shown) {
            std::fprintf(stderr, "Unable to start ZOLVANTIA: %s\n", state.error().c_str());
            return 101;
        }
#endif
        window.show_fatal_dialog(state.error());
        return 101;
    }
    // The back end, the loop its replies go through and the window are never
    // torn down: closing the window ends the launcher without waiting for the
    // commands that still run, and those may still reach all three.
    auto* main_loop = new GlibMainLoop;
    app::AppServices services;
    services.events = std::make_shared<HostEvents>(window.emitter());
    services.opener = std::shared_ptr<platform::Opener>(&window.opener(), [](auto*) {});
    services.executable_path = executable;
    services.version = std::string(environment.version);
#ifdef ZV_TEST_HOOKS
    if (environment.vendor_origin) {
        services.runtime.hosts = core::demo_vendor_hosts(*environment.vendor_origin);
    }
    if (environment.build_stall_limit) {
        services.install.low_speed.window = *environment.build_stall_limit;
    }
    if (const auto limit = environment.request_time_limit) {
        services.catalog.client.connect_timeout = *limit;
        services.catalog.client.request_timeout = *limit;
        services.catalog.fetch.timeout = *limit;
        services.account.http.connect_timeout = *limit;
        services.account.http.timeout = *limit;
    }
#endif
    // Posted to the loop, which ends the process there with the code.
    services.request_exit = [main_loop](int code) {
        main_loop->post([code] {
            std::fflush(nullptr);
            std::_Exit(code);
        });
    };
    auto* application = new app::App(std::move(*state), std::move(services), *main_loop);
    bridge->attach(application);
    app::begin_startup_work(*application);
    window.fit_to_monitor();

    window.show();
#ifdef ZV_TEST_HOOKS
    if (environment.on_window_shown) {
        environment.on_window_shown(window);
    }
#else
    (void)environment;
#endif
    window.run();
    // Closing the window ends the launcher: running commands, the game and
    // other threads are not waited for, but no child that a step still waits
    // for is left behind.
    (void)application->end_child_waits(kChildWaitsEnd);
    // The start-up's fetch is called off, not waited for: its thread ends at once.
    application->early_catalog().stop();
    bridge->attach(nullptr);
    (void)host->release();
    return 0;
}

}  // namespace

int launcher_main(std::span<const char* const> args, const LaunchEnvironment& environment) {
    auto trust = core::read_updater_trust(environment.updater_trust);
    if (!trust) {
        std::fprintf(stderr, "Embedded updater trust: %s\n", trust.error().detail().c_str());
        return 101;
    }
    std::optional<std::string_view> first;
    if (args.size() > 1) {
        first = args[1];
    }
    std::optional<std::filesystem::path> executable;
    if (auto path = platform::executable_path()) {
        executable = std::move(*path);
    }
    // The update modes print nothing: their files are their only record.
    switch (choose_start_mode(first, executable)) {
        case StartMode::ApplyUpdate:
            if (!executable) {
                return 1;
            }
            return core::run_apply_update(*trust, std::move(*executable)) ? 0 : 1;
        case StartMode::RestoreUpdate:
            return core::restore_update(*trust, *executable) ? 0 : 1;
        case StartMode::UpdateCli:
            trust_demo_authority();
            return core::run_update_cli(*trust, platform::executable_path(), environment.version)
                       ? 0
                       : 1;
        case StartMode::Window:
            break;
    }
#ifdef ZV_TEST_HOOKS
    if (environment.window) {
        trust_demo_authority();
        return environment.window(environment.updater_trust, environment);
    }
#endif
    return run_window(std::move(*trust), environment);
}

}  // namespace zolvantia::launcher
