// What a hostile user or a busy machine does to the launcher's start and its
// Play: entries of the wrong kind planted where the data folder keeps its own, a
// loader processor that will not end, a system that refuses threads. Every
// command still answers, nothing waits for good, and the next command is clean.
// Against loopback services: a signed catalog and build, the game vendor's
// world with the loader's installer, an account service.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "json/document.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/manifest.hpp"
#include "launcher-core/sha256.hpp"
#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "tessarine/download_client.hpp"
#include "testnet/account_service.hpp"
#include "testnet/loader_installer.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"
#include "testnet/test_ca.hpp"
#include "testnet/vendor_world.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/planted.hpp"
#include "testsupport/processes.hpp"
#include "testsupport/special_entries.hpp"

namespace zolvantia::app {
namespace {

using namespace std::chrono_literals;
using testing::Launcher;
using testing::shown;
using testsupport::patience;
using testsupport::release_pipes;
using testsupport::set_aside_lines;
using testsupport::SetAside;
namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::string_view kInstallFailed =
    "error: Не удалось подготовить Minecraft, Java или NeoForge. Проверь соединение";

std::string build_file(std::string_view label) {
    std::string out;
    for (int i = 0; out.size() < 3000; ++i) {
        out += std::string(label) + std::to_string(i) + "\n";
    }
    return out;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A socket's name at `path`: bound at a short name in `scratch` (a socket's
// address holds little over 100 bytes) and moved into place.
void make_socket(const fs::path& path, const fs::path& scratch) {
    const fs::path bound = scratch / "s";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(bound.native().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, bound.c_str(), bound.native().size() + 1);
    const int bound_ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    ASSERT_EQ(bound_ok, 0) << std::strerror(errno);
    fs::rename(bound, path);
}

// Whose entry it is, and the command that meets it.
enum class Command {
    setup,  // the start; the start again after it
    save,   // save_preferences, twice
    play,   // prepare_server, launch_game; prepare_server after them
};

struct Place {
    Command command;
    // Below the data folder; "bin/data" for the portable data folder beside the
    // executable.
    const char* path;
    bool folder;  // a folder belongs there, else a file
    // The folder the set-aside line's paths are relative to, below the data
    // folder ("": the data folder; "..": the executable's folder).
    const char* root;
    // The quarantine it goes to, relative to that folder.
    const char* quarantine;
    // Whether what stands there after the command is looked at: the loader's
    // installer work folder is made only when an install runs its installer.
    bool kept = true;
};

const Place kPlaces[] = {
    {Command::setup, ".zolvantia", true, "", ".zolvantia/quarantine"},
    {Command::setup, ".zolvantia/preferences.json", false, "", ".zolvantia/quarantine"},
    {Command::setup, "bin/data", true, "..", "data/stable/.zolvantia/quarantine"},
    {Command::save, ".zolvantia/preferences.json", false, "", ".zolvantia/quarantine"},
    {Command::play, "instances", true, "", ".zolvantia/quarantine"},
    {Command::play, "instances/main", true, "", ".zolvantia/quarantine"},
    {Command::play, "runtime", true, "", ".zolvantia/quarantine"},
    {Command::play, "runtime/.zolvantia", true, "runtime", ".zolvantia/quarantine"},
    {Command::play, "runtime/versions", true, "runtime", ".zolvantia/quarantine"},
    {Command::play, "runtime/libraries", true, "runtime", ".zolvantia/quarantine"},
    {Command::play, "runtime/assets", true, "runtime", ".zolvantia/quarantine"},
    {Command::play, "runtime/jvm", true, "runtime", ".zolvantia/quarantine"},
    {Command::play, "runtime/bin", true, "runtime", ".zolvantia/quarantine"},
    {Command::play, "runtime/loader-installers", true, "runtime", ".zolvantia/quarantine", false},
    {Command::play, "runtime/zolvantia", true, "runtime", ".zolvantia/quarantine"},
    {Command::play, "runtime/zolvantia/authlib-injector-1.2.8.jar", false, "runtime",
     ".zolvantia/quarantine"},
};

enum class Kind { file, folder, pipe, socket };

struct Row {
    Place place;
    Kind planted;
};

// Every place with the other plain kind, a pipe and a socket.
std::vector<Row> rows() {
    std::vector<Row> out;
    for (const Place& place : kPlaces) {
        for (Kind planted : {place.folder ? Kind::file : Kind::folder, Kind::pipe, Kind::socket}) {
            out.push_back({place, planted});
        }
    }
    return out;
}

const char* kind_text(Kind kind) {
    switch (kind) {
        case Kind::file:
            return "a file";
        case Kind::folder:
            return "a folder";
        case Kind::pipe:
            return "a pipe";
        case Kind::socket:
            return "a socket";
    }
    return "";
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.place.path << " as " << kind_text(row.planted);
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    const char* commands[] = {"setup_", "save_", "play_"};
    std::string out = commands[static_cast<int>(info.param.place.command)];
    for (char c : std::string_view(info.param.place.path)) {
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    const char* kinds[] = {"file", "folder", "pipe", "socket"};
    return out + "_as_" + kinds[static_cast<int>(info.param.planted)];
}

// A launcher with its services: the catalog and the build on one loopback
// server, the game vendor's world and the loader's installer on another, and
// an account to play with.
class PlayHazards : public ::testing::Test {
  protected:
    void SetUp() override {
        core::HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
        tessarine::testing::trust_extra_ca(testnet::TestCa::shared()->ca_pem());
        accounts_.add_account("steve", "secret-password",
                              {"0123456789abcdef0123456789abcdef", "Steve"});
        // The machine's Java behind the vendor's Java stand-in: the loader's
        // processor goes to the real one; the game ends at once.
        fake_java_ = scratch_ / "fake-java";
        {
            std::ofstream out(fake_java_);
            out << "#!/bin/sh\n"
                << "for a in \"$@\"; do if [ \"$a\" = Proc ]; then exec '"
                << fs::canonical("/usr/bin/java").native() << "' \"$@\"; fi; done\n"
                << "exit 0\n";
        }
        ::chmod(fake_java_.c_str(), 0755);
        testnet::VendorWorldOptions world;
        world.host_java = fake_java_;
        world.account_arguments = true;
        world.client_mappings = true;
        world_.emplace(vendor_, std::move(world));
        testnet::route_launcher_loader(vendor_, loader_mode_);
        route_build();

        config_.catalog_url = content_.url("/catalog.json");
        config_.download_origins = {content_.url("/")};
        config_.auth_base_url = accounts_.base_url();
        config_.portable_data = portable_;
        launcher_.emplace(config_);
    }

    // The catalog of one server, "main", and its build of two files.
    void route_build() {
        std::vector<core::PackFile> files;
        for (const char* name : {"mods/zolvantia-core.jar", "config/zolvantia.toml"}) {
            const std::string body = build_file(name);
            const std::string route = std::string("/files/") + name;
            content_.route("GET", route, testnet::Reply{.body = body});
            files.push_back(core::PackFile{.path = name,
                                           .size = body.size(),
                                           .sha256 = core::sha256_hex(body),
                                           .url = *url::Url::parse(content_.url(route)),
                                           .policy = core::FilePolicy::managed});
        }
        const auto expires = static_cast<std::uint64_t>(platform::unix_now()) + 3600;
        const core::Manifest manifest{.schema = 1,
                                      .server_id = "main",
                                      .release_id = "r1",
                                      .sequence = 1,
                                      .expires_at = expires,
                                      .minecraft = "1.21.1",
                                      .loader = "neoforge",
                                      .loader_version = "21.1.77",
                                      .files = files};
        const auto key = testnet::KeyPair::from_label("catalog");
        const std::string manifest_body =
            testnet::make_envelope(core::write_manifest(manifest), key);
        content_.route("GET", "/manifests/main.json", testnet::Reply{.body = manifest_body});
        const core::Catalog catalog{
            .schema = 1,
            .sequence = 1,
            .expires_at = expires,
            .servers = {
                core::Server{.id = "main",
                             .name = "Зольвантия",
                             .description = "Выживание",
                             .tag = "new",
                             .address = "play.zolvantia.example:25570",
                             .manifest_url = *url::Url::parse(content_.url("/manifests/main.json")),
                             .manifest_sha256 = core::sha256_hex(manifest_body),
                             .release_id = "r1",
                             .playable = true,
                             .minecraft = "1.21.1",
                             .loader_version = "21.1.77"}}};
        content_.route(
            "GET", "/catalog.json",
            testnet::Reply{.body = testnet::make_envelope(json::write_document(catalog), key)});
    }

    AppServices services() {
        AppServices services;
        services.events = events_;
        services.credentials = std::make_shared<testing::MemoryStore>();
        services.memory = [] {
            return platform::Result<platform::MemoryFigures>(platform::MemoryFigures{
                .total = 32 * kGiB, .available = 24 * kGiB, .page_file = 28 * kGiB});
        };
        // Generous: a loaded machine under the sanitizers is slow.
        services.catalog.fetch.timeout = 120s;
        services.account.http = {.timeout = 120s, .connect_timeout = 120s};
        services.install.http = {.connect_timeout = 120s, .request_timeout = 120s};
        services.runtime.mappings.http = {.connect_timeout = 120s, .request_timeout = 120s};
        services.runtime.hosts.metadata = world_->metadata_host();
        services.runtime.hosts.libraries = world_->libraries_base();
        services.runtime.hosts.resources = world_->resources_base();
        services.runtime.hosts.neoforge_maven = vendor_.url("/releases");
        services.runtime.mappings.data_host = "127.0.0.1";
        services.runtime.error_line = [](std::string_view) {};
        services.runtime.processor_time_limit = processor_time_limit_;
        return services;
    }

    void start() { launcher_->start(services()); }

    // Where the launcher keeps its data (the setup's choice, known before it runs).
    fs::path data() const {
        return portable_ ? launcher_->executable().parent_path() / "data" / "stable"
                         : launcher_->root() / "user" / "pro.zolvantia.launcher" / "stable";
    }

    CommandOutcome call(std::string_view name, std::string_view args = R"({"serverId":"main"})") {
        return launcher_->driver().call(name, args);
    }

    void sign_in() {
        ASSERT_EQ(shown(launcher_->call("acknowledge_launcher_update")), "null");
        ASSERT_EQ(
            shown(launcher_->call("login", R"({"username":"steve","password":"secret-password"})"))
                .substr(0, 1),
            "{");
    }

    // A launch that starts the game and sees it end.
    void launch() {
        ASSERT_EQ(shown(call("launch_game")),
                  R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})");
        ASSERT_EQ(events_->wait_for("game-exited", patience, ++games_), R"({"failed":false})");
    }

    bool portable_ = false;
    std::string loader_mode_ = "copy";
    std::chrono::milliseconds processor_time_limit_ = tessarine::kDefaultProcessorTimeLimit;
    testsupport::TempDir scratch_;
    fs::path fake_java_;
    testnet::Server content_;
    testnet::Server vendor_;
    std::optional<testnet::VendorWorld> world_;
    testnet::AccountService accounts_{"/id"};
    testing::ConfigText config_;
    std::shared_ptr<testing::RecordedEvents> events_ = std::make_shared<testing::RecordedEvents>();
    std::optional<Launcher> launcher_;
    std::size_t games_ = 0;
};

class OwnedEntry : public PlayHazards, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        portable_ = std::string_view(GetParam().place.path) == "bin/data";
        PlayHazards::SetUp();
    }

    fs::path entry() const {
        const std::string_view path = GetParam().place.path;
        return path == "bin/data" ? launcher_->executable().parent_path() / "data" : data() / path;
    }
    // Where the set-aside line's paths start.
    fs::path line_root() const {
        const std::string_view root = GetParam().place.root;
        return root == ".." ? launcher_->executable().parent_path() : data() / root;
    }
    // The entry's path as the set-aside line names it.
    std::string line_path() const { return fs::relative(entry(), line_root()).generic_string(); }

    // Plants the row's kind at the entry; its inode and kind, to be found again.
    struct stat plant() {
        const fs::path at = entry();
        fs::remove_all(at);
        fs::create_directories(at.parent_path());
        switch (GetParam().planted) {
            case Kind::file:
                testing::write_file(at, "planted");
                break;
            case Kind::folder:
                testing::write_file(at / "inner", "planted");
                break;
            case Kind::pipe:
                testing::make_fifo(at);
                break;
            case Kind::socket:
                make_socket(at, scratch_.path());
                break;
        }
        struct stat planted {};
        EXPECT_EQ(::lstat(at.c_str(), &planted), 0);
        return planted;
    }

    // Runs `command` on a thread of its own, with what it wrote to the
    // diagnostic stream. It must not wait on a pipe; should it ever, the pipes
    // are opened from here once patience runs out.
    std::pair<std::string, std::string> run(const std::function<std::string()>& command) {
        ::testing::internal::CaptureStderr();
        auto running = std::async(std::launch::async, command);
        if (running.wait_for(patience) != std::future_status::ready) {
            ADD_FAILURE() << "the command waits on a pipe";
            while (running.wait_for(100ms) != std::future_status::ready) {
                release_pipes(scratch_.path());
                release_pipes(launcher_->root());
            }
        }
        std::string answer = running.get();
        return {std::move(answer), ::testing::internal::GetCapturedStderr()};
    }

    // The start, as a window's start runs it; "started" or its failure.
    std::string setup() {
        auto state = setup_app({}, launcher_->setup_options());
        return state ? "started" : "error: " + state.error();
    }

    // Checks that the command met the entry planted as `planted` and set it
    // aside, unopened, with one line that says where it went and why; and,
    // when the command makes it, that it is made anew.
    void expect_set_aside(const struct stat& planted, const std::string& diagnostics,
                          bool made = true, bool looked_at_after = true) {
        const Row& row = GetParam();
        const auto lines = set_aside_lines(diagnostics);
        std::vector<SetAside> ours;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(ours),
                     [&](const SetAside& line) { return line.path == line_path(); });
        ASSERT_EQ(ours.size(), 1u) << diagnostics;
        EXPECT_EQ(ours[0].reason, std::string(kind_text(row.planted)) + " where " +
                                      (row.place.folder ? "a folder" : "a file") + " belongs");
        EXPECT_TRUE(ours[0].kept.starts_with(std::string(row.place.quarantine) + "/"))
            << ours[0].kept;
        const fs::path kept = line_root() / ours[0].kept;
        struct stat found {};
        ASSERT_EQ(::lstat(kept.c_str(), &found), 0) << kept;
        EXPECT_EQ(found.st_ino, planted.st_ino);
        EXPECT_EQ(found.st_mode & S_IFMT, planted.st_mode & S_IFMT);
        if (row.planted == Kind::folder) {
            EXPECT_EQ(slurp(kept / "inner"), "planted");
        }
        if (!looked_at_after) {
            return;
        }
        if (!made) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
            return;
        }
        struct stat now {};
        ASSERT_EQ(::lstat(entry().c_str(), &now), 0) << entry();
        EXPECT_EQ(S_ISDIR(now.st_mode), row.place.folder);
        EXPECT_EQ(S_ISREG(now.st_mode), !row.place.folder);
    }
};

TEST_P(OwnedEntry, IsSetAsideAndTheCommandGoesOn) {
    const Place& place = GetParam().place;
    const std::string prepared = R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":2})";
    const std::string saved = R"({"ramMb":4096,"automaticMemory":false})";
    switch (place.command) {
        case Command::setup: {
            const struct stat planted = plant();
            testsupport::OpenWatch watch(entry());
            const auto [answer, diagnostics] = run([&] { return setup(); });
            ASSERT_EQ(answer, "started") << diagnostics;
            EXPECT_FALSE(watch.opened());
            // The start makes its folders; the preferences wait for the first save.
            expect_set_aside(planted, diagnostics, place.folder);
            const auto [again, quiet] = run([&] { return setup(); });
            EXPECT_EQ(again, "started");
            EXPECT_TRUE(set_aside_lines(quiet).empty()) << quiet;
            break;
        }
        case Command::save: {
            start();
            const struct stat planted = plant();
            testsupport::OpenWatch watch(entry());
            const auto save = [&] {
                return shown(launcher_->call("save_preferences",
                                             R"({"ramMb":4096,"automaticMemory":false})"));
            };
            const auto [answer, diagnostics] = run(save);
            ASSERT_EQ(answer, "null") << diagnostics;
            EXPECT_FALSE(watch.opened());
            expect_set_aside(planted, diagnostics);
            EXPECT_EQ(slurp(entry()), saved);
            const auto [again, quiet] = run(save);
            EXPECT_EQ(again, "null");
            EXPECT_TRUE(set_aside_lines(quiet).empty()) << quiet;
            break;
        }
        case Command::play: {
            start();
            ASSERT_NO_FATAL_FAILURE(sign_in());
            // Met by a prepare, on a runtime still to be installed.
            {
                const struct stat planted = plant();
                testsupport::OpenWatch watch(entry());
                const auto [answer, diagnostics] =
                    run([&] { return shown(call("prepare_server")); });
                ASSERT_EQ(answer.substr(0, 13), R"({"releaseId":)") << answer << "\n"
                                                                    << diagnostics;
                EXPECT_FALSE(watch.opened());
                expect_set_aside(planted, diagnostics, true, place.kept);
            }
            // Met by a launch, on a runtime installed.
            {
                const struct stat planted = plant();
                testsupport::OpenWatch watch(entry());
                const auto [answer, diagnostics] = run([&] { return shown(call("launch_game")); });
                ASSERT_EQ(answer.substr(0, 13), R"({"releaseId":)") << answer << "\n"
                                                                    << diagnostics;
                EXPECT_FALSE(watch.opened());
                expect_set_aside(planted, diagnostics, true, place.kept);
                ASSERT_EQ(events_->wait_for("game-exited", patience, ++games_),
                          R"({"failed":false})");
            }
            const auto [again, quiet] = run([&] { return shown(call("prepare_server")); });
            EXPECT_EQ(again, prepared);
            EXPECT_TRUE(set_aside_lines(quiet).empty()) << quiet;
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, OwnedEntry, ::testing::ValuesIn(rows()), row_name);

// Where the loader's client processor writes its process id ("quiet-hang").
fs::path processor_pid_file(const fs::path& data) {
    return data /
           "runtime/libraries/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar.pid";
}

pid_t wait_for_pid(const fs::path& file) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no process id in " << file;
    return 0;
}

void expect_gone(pid_t pid) {
    const int found = ::kill(pid, 0);
    const int error = errno;
    EXPECT_EQ(found, -1) << pid;
    EXPECT_EQ(error, ESRCH) << pid;
}

// A processor that closes its output and sleeps on.
class QuietProcessor : public PlayHazards {
  protected:
    void SetUp() override {
        loader_mode_ = "quiet-hang";
        PlayHazards::SetUp();
    }
};

// Its limit holds to its end, not to the end of its output: it is killed there,
// collected, and the prepare fails with the install's text.
TEST_F(QuietProcessor, IsKilledAtItsLimit) {
    // The limit is this test's subject; the processor sleeps for an hour.
    processor_time_limit_ = 2s;
    start();
    EXPECT_EQ(shown(call("prepare_server")), kInstallFailed);
    // On a busy machine the limit may end it before it wrote its id: then no id is
    // looked at, and no processor runs on or waits to be collected either way.
    for (const auto& left : testsupport::own_processes_left("quiet-hang")) {
        ADD_FAILURE() << "left: " << left.pid << " " << left.name << " " << left.state;
    }
    if (fs::exists(processor_pid_file(data()))) {
        expect_gone(wait_for_pid(processor_pid_file(data())));
    }
    EXPECT_FALSE(launcher_->state().operation_lock.held());
}

// The launcher closing ends a prepare whose processor still runs: the
// processor is killed and collected before the launcher lets go.
TEST_F(QuietProcessor, StillRunningWhenTheLauncherClosesIsEnded) {
    start();
    auto prepared = std::async(std::launch::async, [&] { return shown(call("prepare_server")); });
    const pid_t pid = wait_for_pid(processor_pid_file(data()));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(launcher_->app().end_child_waits(patience));
    expect_gone(pid);
    ASSERT_EQ(prepared.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(prepared.get(), kInstallFailed);
}

// A system at its limit of threads: the Play runs on the threads it has, and a
// game that would have no watcher is not started; nothing ends the launcher.
TEST_F(PlayHazards, APlayAnswersWhenEveryThreadIsRefused) {
    start();
    ASSERT_NO_FATAL_FAILURE(sign_in());
    {
        platform::ThreadRefusal refusal(1);
        EXPECT_EQ(shown(call("prepare_server")),
                  R"({"releaseId":"r1","repaired":2,"quarantined":0,"checked":2})");
        EXPECT_EQ(shown(call("launch_game")), "error: Внутренняя ошибка лаунчера. Повтори попытку");
        EXPECT_GT(refusal.calls(), 0u);
        EXPECT_FALSE(launcher_->state().game_running->load());
    }
    ASSERT_NO_FATAL_FAILURE(launch());
}

}  // namespace
}  // namespace zolvantia::app
