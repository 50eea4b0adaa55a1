#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/app.hpp"
#include "launcher/command_driver.hpp"
#include "launcher/event_sink.hpp"
#include "launcher/setup.hpp"
#include "platform/credential_store.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::app::testing {

// The pieces of a configuration text that tests vary.
struct ConfigText {
    std::string catalog_url = "https://127.0.0.1:9/catalog.json";
    std::string auth_base_url = "https://id.zolvantia.example/";
    std::string public_key;  // the "catalog" test key when empty
    std::vector<std::string> download_origins = {"https://127.0.0.1:9/"};
    bool development = false;
    bool portable_data = false;
    bool local_client = true;

    std::string text() const;
};

// A credential store in memory, for the cases that are not about the store.
class MemoryStore final : public platform::CredentialStore {
  public:
    std::expected<void, platform::CredentialError> write(std::string_view service,
                                                         std::string_view user,
                                                         std::string_view secret) override;
    std::expected<std::optional<std::string>, platform::CredentialError> read(
        std::string_view service, std::string_view user) override;
    std::expected<platform::RemoveOutcome, platform::CredentialError> remove(
        std::string_view service, std::string_view user) override;

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Every event sent, in order, and a wait for one of them.
class RecordedEvents : public EventSink {
  public:
    void emit(std::string_view event, std::string_view payload) override;
    std::vector<std::pair<std::string, std::string>> seen();
    void clear();
    // The payload of the `count`-th event of this name, once it has come within
    // `limit`.
    std::optional<std::string> wait_for(std::string_view event,
                                        std::chrono::milliseconds limit = testsupport::patience,
                                        std::size_t count = 1);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> seen_;
};

// Whether the Secret Service of scripts/with-services.sh is there.
bool in_services();

// A launcher laid out in a temporary folder: the executable's folder, a
// per-user data folder, and the running back end once started.
class Launcher {
  public:
    explicit Launcher(ConfigText config = {});
    ~Launcher();

    const std::filesystem::path& root() const { return temp_.path(); }
    std::filesystem::path executable() const { return temp_ / "bin" / "zolvantia"; }
    SetupOptions setup_options() const;

    // Runs the setup and starts the back end; fails the test when the setup fails.
    App& start(AppServices services = {}, RunnerOptions runner = {});
    App& app() { return *app_; }
    AppState& state() { return app_->state(); }
    CommandDriver& driver() { return *driver_; }
    PlainLoop& loop() { return loop_; }
    CommandOutcome call(std::string_view name, std::string_view args = "{}") {
        return driver_->call(name, args);
    }

    ConfigText config;
    core::UpdaterTrust trust;
    // What the executable path answers; a failure when cleared.
    std::optional<std::filesystem::path> executable_path;

  private:
    testsupport::TempDir temp_;
    PlainLoop loop_;
    std::unique_ptr<App> app_;
    std::unique_ptr<CommandDriver> driver_;
};

// Waits until the start-up's fetch, begun on `launcher`, has come to its end.
void wait_for_startup_work(Launcher& launcher);

// "null", the text, or "error: <message>".
std::string shown(const CommandOutcome& outcome);

void write_file(const std::filesystem::path& path, std::string_view bytes);

// A named pipe at `path` (its folders made), which a reader opening it waits on
// until a writer comes.
void make_fifo(const std::filesystem::path& path);
// Comes as that writer and leaves at once, so a reader that waits on the pipe
// goes on; does nothing when none waits.
void release_fifo(const std::filesystem::path& path);

}  // namespace zolvantia::app::testing
