// The runtime steps against the game vendor's world on a loopback server: one
// whose NeoForge repository has no installer for the manifest's loader version
// (the install fails inside the loader layer), and one that has it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher-core/game/runtime_steps.hpp"
#include "launcher-core/http.hpp"
#include "platform/clock.hpp"
#include "step_fixtures.hpp"
#include "tessarine/download_client.hpp"
#include "testnet/loader_installer.hpp"
#include "testnet/server.hpp"
#include "testnet/vendor_world.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class NoEvents final : public EventSender {
  public:
    Result<void> send(std::string_view, std::string_view) override { return {}; }
};

class InstallLayers : public ::testing::Test {
  protected:
    explicit InstallLayers(testnet::VendorWorldOptions world = {})
        : world_(vendor_, std::move(world)) {
        tessarine::testing::trust_extra_ca(vendor_.ca().ca_pem());
        options_.hosts.metadata = world_.metadata_host();
        options_.hosts.libraries = world_.libraries_base();
        options_.hosts.resources = world_.resources_base();
        options_.hosts.neoforge_maven = vendor_.url("/releases");
        options_.error_line = [this](std::string_view line) { lines_.emplace_back(line); };
        fs::create_directories(instance());
    }

    static LauncherConfig config() { return step_fixtures::step_config(); }
    static Manifest manifest() { return step_fixtures::step_manifest(); }
    static Session session() { return step_fixtures::step_session(); }

    fs::path data() const { return root_ / "data"; }
    fs::path instance() const { return root_ / "data/instances/main"; }

    testsupport::TempDir root_;
    testnet::Server vendor_;
    testnet::VendorWorld world_;
    RuntimeOptions options_;
    std::vector<std::string> lines_;
    NoEvents events_;
};

TEST_F(InstallLayers, AMissingLoaderInstallerFailsEachStepWithItsText) {
    auto prepared =
        prepare_runtime_step(events_, config(), data(), manifest(), instance(), options_);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(error_message(prepared.error()), kRuntimeInstallFailedText);
    // One line with the install library's own account of the failure.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].starts_with(std::string(kRuntimeInstallErrorTag) + " ")) << lines_[0];
    EXPECT_TRUE(lines_[0].ends_with("\n"));
    EXPECT_NE(lines_[0].find("21.1.77"), std::string::npos) << lines_[0];
    // No loader version is left behind.
    EXPECT_FALSE(fs::exists(data() / "runtime/versions/neoforge-21.1.77"));

    const Server server = step_fixtures::step_server();
    auto launched = launch_preparation_step(events_, config(), manifest(), server, session(),
                                            data(), instance(), 4096, options_);
    ASSERT_FALSE(launched);
    EXPECT_EQ(error_message(launched.error()), kLaunchInstallFailedText);
    auto local = local_client_launch_step(events_, config(), manifest(), session(), data(),
                                          instance(), 4096, options_);
    ASSERT_FALSE(local);
    EXPECT_EQ(error_message(local.error()), kLocalInstallFailedText);
    // The launch steps keep the details to themselves.
    EXPECT_EQ(lines_.size(), 1u);
}

// The machine's Java behind the vendor's Java stand-in, for the loader
// installer's processor; the game itself is never started here. The vendor's
// Java hands its version check here too: each run is recorded as a line with
// the vendor's Java's process id, waits while `hold` is there, and ends with the
// code in `answer` (0 without one).
struct JavaStandIn {
    fs::path script, runs, hold, answer;
};

testnet::VendorWorldOptions world_with_java(const JavaStandIn& java) {
    {
        std::ofstream out(java.script);
        out << "#!/bin/sh\n"
            << "if [ \"$1\" = --version ]; then\n"
            << "  echo \"$PPID\" >> '" << java.runs.native() << "'\n"
            << "  while [ -e '" << java.hold.native() << "' ]; do sleep 0.05; done\n"
            << "  exit $(cat '" << java.answer.native() << "' 2>/dev/null || echo 0)\n"
            << "fi\n"
            << "for a in \"$@\"; do if [ \"$a\" = Proc ]; then exec '"
            << fs::canonical("/usr/bin/java").native() << "' \"$@\"; fi; done\n"
            << "exit 0\n";
    }
    ::chmod(java.script.c_str(), 0755);
    testnet::VendorWorldOptions options;
    options.host_java = java.script;
    options.host_version_check = true;
    options.account_arguments = true;
    options.client_mappings = true;
    return options;
}

class InstalledLayers : public InstallLayers {
  protected:
    InstalledLayers() : InstallLayers(world_with_java(stand_in())) {
        testnet::route_launcher_loader(vendor_);
        options_.mappings.data_host = "127.0.0.1";
        HttpClient::trust_test_authority_for_tests(vendor_.ca().ca_pem());
    }

    static JavaStandIn stand_in() {
        return {java_dir_ / "java", java_dir_ / "runs", java_dir_ / "hold", java_dir_ / "answer"};
    }

    // The process ids the version checks recorded, one a run.
    static std::vector<std::string> java_runs() {
        std::vector<std::string> runs;
        std::ifstream in(stand_in().runs);
        for (std::string line; std::getline(in, line);) {
            runs.push_back(line);
        }
        return runs;
    }

    // Declared before the fixture's world, which is made with the script in it.
    static inline testsupport::TempDir java_dir_;
};

TEST_F(InstalledLayers, ARuntimeReadAheadAnswersEveryCheckOfAWarmStep) {
    ASSERT_TRUE(prepare_runtime_step(events_, config(), data(), manifest(), instance(), options_))
        << (lines_.empty() ? "" : lines_[0]);
    const Server server = step_fixtures::step_server();
    using Step = std::function<bool(std::shared_ptr<tessarine::ReadAhead>)>;
    const struct {
        const char* name;
        Step step;
    } steps[] = {
        {"prepare",
         [&](auto ahead) {
             return prepare_runtime_step(events_, config(), data(), manifest(), instance(),
                                         options_, std::move(ahead))
                 .has_value();
         }},
        {"launch",
         [&](auto ahead) {
             return launch_preparation_step(events_, config(), manifest(), server, session(),
                                            data(), instance(), 4096, options_, std::move(ahead))
                 .has_value();
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // Every file the documents on disk name, read ahead, as one Play reads
        // them; the installed files are seconds old, so the read-ahead is told
        // to trust them at once.
        auto ahead = std::make_shared<tessarine::ReadAhead>(std::chrono::nanoseconds(0));
        const auto files = runtime_files_to_check(manifest(), data(), instance(), options_);
        ahead->expect(files);
        while (ahead->read_next()) {
        }
        EXPECT_EQ(ahead->files_read(), files.size());
        ASSERT_TRUE(s.step(ahead));
        // The loader's, the game vendor's and the base layer's checks by SHA-1
        // all took what was read ahead, and none of them read a file again.
        EXPECT_GT(ahead->asked(), world_.asset_objects().size());
        EXPECT_EQ(ahead->answered(), ahead->asked());
        EXPECT_EQ(ahead->files_read(), files.size());
    }
}

// The prepare's Java check runs the installed vendor's Java and answers by its
// exit code; one still running when the launcher closes is killed and collected
// and the step ends as interrupted.
TEST_F(InstalledLayers, ThePrepareChecksTheInstalledJava) {
    ASSERT_TRUE(prepare_runtime_step(events_, config(), data(), manifest(), instance(), options_))
        << (lines_.empty() ? "" : lines_[0]);
    const struct {
        const char* name;
        const char* answer;  // the Java's exit code
        bool stopped;        // the launcher closes while the Java runs
        std::string_view text;
    } cases[] = {
        {"a Java 21", "0", false, {}},
        {"a Java that fails", "1", false, kWrongJavaText},
        {"the launcher closes", "0", true, kClientInterruptedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(stand_in().runs);
        std::ofstream(stand_in().answer) << c.answer;
        if (c.stopped) {
            std::ofstream(stand_in().hold) << "";
        }
        RuntimeOptions options = options_;
        options.stop = std::make_shared<platform::StopSignal>();
        auto prepared = std::async(std::launch::async, [&] {
            return prepare_runtime_step(events_, config(), data(), manifest(), instance(), options);
        });
        if (c.stopped) {
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (java_runs().empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_EQ(java_runs().size(), 1u);
            EXPECT_TRUE(options.stop->raise_and_wait(120s));
            // The vendor's Java is gone, not a zombie.
            EXPECT_EQ(::kill(std::stoi(java_runs().front()), 0), -1);
            EXPECT_EQ(errno, ESRCH);
            fs::remove(stand_in().hold);
        }
        auto answer = prepared.get();
        if (c.text.empty()) {
            EXPECT_TRUE(answer) << error_message(answer.error());
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(error_message(answer.error()), c.text);
        }
        EXPECT_EQ(java_runs().size(), 1u);
    }
    fs::remove(stand_in().answer);
}

}  // namespace
}  // namespace zolvantia::core
