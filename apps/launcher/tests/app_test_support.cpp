/*
 * Helpers shared by the launcher tests. ConfigText writes a configuration as JSON, and MemoryStore
 * and RecordedEvents keep credentials and events in memory under their own mutexes. A Launcher
 * lays out a temporary executable folder and per-user folder, runs the real setup over them, and
 * then owns the App and a CommandDriver on its own PlainLoop. Tests build a Launcher, may change
 * config or executable_path, call start, and then send commands through call, while the file
 * helpers write files and make or release named pipes.
 */
#include "app_test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "json/writer.hpp"
#include "testnet/signing.hpp"
#include "testsupport/patience.hpp"

namespace zolvantia::app::testing {

namespace fs = std::filesystem;

std::string ConfigText::text() const {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("catalogUrl");
    w.string(catalog_url);
    w.key("authBaseUrl");
    w.string(auth_base_url);
    w.key("publicKey");
    // An empty public_key falls back to the key derived from the "catalog" label, so
    // configurations that do not vary the key still pass signature checks against that test key.
    w.string(public_key.empty() ? testnet::KeyPair::from_label("catalog").public_key_base64()
                                : public_key);
    w.key("downloadOrigins");
    w.begin_array();
    for (const auto& origin : download_origins) {
        w.string(origin);
    }
    w.end_array();
    w.key("development");
    w.boolean(development);
    w.key("portableData");
    w.boolean(portable_data);
    w.key("localClient");
    w.boolean(local_client);
    w.end_object();
    return out;
}

std::expected<void, platform::CredentialError> MemoryStore::write(std::string_view service,
                                                                  std::string_view user,
                                                                  std::string_view secret) {
    std::lock_guard lock(mutex_);
    // Writing the same service and user again overwrites the earlier secret.
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
}

std::expected<std::optional<std::string>, platform::CredentialError> MemoryStore::read(
    std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({std::string(service), std::string(user)});
    if (found == entries_.end()) {
        // A missing entry is an empty optional, not an error, which matches a store that simply
        // holds nothing.
        return std::optional<std::string>();
    }
    return std::optional<std::string>(found->second);
}

std::expected<platform::RemoveOutcome, platform::CredentialError> MemoryStore::remove(
    std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    // erase returns how many entries it removed, at most one for a map key, so nonzero means
    // removed.
    return entries_.erase({std::string(service), std::string(user)}) != 0
               ? platform::RemoveOutcome::removed
               : platform::RemoveOutcome::not_found;
}

void RecordedEvents::emit(std::string_view event, std::string_view payload) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(std::string(event), std::string(payload));
    changed_.notify_all();
}

std::vector<std::pair<std::string, std::string>> RecordedEvents::seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

void RecordedEvents::clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

std::optional<std::string> RecordedEvents::wait_for(std::string_view event,
                                                    std::chrono::milliseconds limit,
                                                    std::size_t count) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    // The predicate runs under the lock each time an event arrives, and it rescans all events from
    // the start. On timeout it has returned false, so found stays empty.
    changed_.wait_for(lock, limit, [&] {
        std::size_t met = 0;
        for (const auto& [name, payload] : seen_) {
            // Counts only events of this name. With count 3 the third matching event's payload is
            // returned, whatever other events lie in between. A count of 0 can never match.
            if (name == event && ++met == count) {
                found = payload;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool in_services() {
    // Only the variable's presence matters, not its value.
    return std::getenv("ZV_IN_SERVICES") != nullptr;
}

Launcher::Launcher(ConfigText config_) : config(std::move(config_)) {
    fs::create_directories(temp_ / "bin");
    fs::create_directories(temp_ / "user");
    // A placeholder file at the executable's path gives the setup a real file and folder to work
    // with.
    write_file(executable(), "launcher");
    executable_path = executable();
}

Launcher::~Launcher() {
    // Tasks end before the loop they answer on.
    driver_.reset();
    app_.reset();
}

SetupOptions Launcher::setup_options() const {
    SetupOptions options;
    options.launcher_config = config.text();
    // The lambda reads executable_path at each call, not at setup, so a test that clears it
    // afterwards makes later calls fail with the readlink error.
    options.executable_path = [this]() -> platform::Result<fs::path> {
        if (executable_path) {
            return *executable_path;
        }
        return std::unexpected(platform::Error::system(ENOENT, "readlink", "/proc/self/exe"));
    };
    // The per-user data folder is always the temporary one, so tests never touch a real user
    // folder.
    options.user_data_dir = [this]() -> platform::Result<fs::path> { return temp_ / "user"; };
    return options;
}

App& Launcher::start(AppServices services, RunnerOptions runner) {
    // Setup runs on every start, so a test can change config or trust before starting. A failure
    // is recorded and then thrown, because no App can be built without the state.
    auto state = setup_app(trust, setup_options());
    if (!state) {
        ADD_FAILURE() << "setup failed: " << state.error();
        throw std::runtime_error(state.error());
    }
    // Defaults fill only the services a test left empty. A given store or executable path is kept.
    if (!services.credentials) {
        services.credentials = std::make_shared<MemoryStore>();
    }
    if (!services.executable_path) {
        services.executable_path = setup_options().executable_path;
    }
    // The App takes loop_ by reference, and the driver needs the App, so app_ is built before
    // driver_.
    app_ = std::make_unique<App>(std::move(*state), std::move(services), loop_, runner);
    driver_ = std::make_unique<CommandDriver>(*app_, loop_);
    return *app_;
}

void wait_for_startup_work(Launcher& launcher) {
    // EXPECT rather than ASSERT, so a fetch that never ends is recorded and the test still goes
    // on.
    EXPECT_TRUE(launcher.app().early_catalog().test_wait_ended(testsupport::patience))
        << "the start-up's fetch never ended";
}

std::string shown(const CommandOutcome& outcome) {
    return outcome ? *outcome : "error: " + outcome.error();
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // Truncation makes the file hold exactly the given bytes, even when a longer file was there
    // before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void make_fifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // POSIX mkfifo fails when the path already exists, so each pipe path can be made only once.
    if (::mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make a pipe at " + path.string());
    }
}

void release_fifo(const fs::path& path) {
    // Under POSIX, a non-blocking write-only open of a pipe fails when no reader has it open, so
    // nothing happens then. When a reader waits, the open lets that reader's own open return, and
    // the immediate close gives it end of file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace zolvantia::app::testing
