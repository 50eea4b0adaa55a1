// The runtime steps against the game vendor's world on a loopback server: one
// whose NeoForge repository has no installer for the manifest's loader version
// (the install fails inside the loader layer), and one that has it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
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
        options_.java_check_limit = 120s;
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
// installer's processor; the game itself is never started here.
testnet::VendorWorldOptions world_with_java(const fs::path& script) {
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "for a in \"$@\"; do if [ \"$a\" = Proc ]; then exec '"
            << fs::canonical("/usr/bin/java").native() << "' \"$@\"; fi; done\n"
            << "exit 0\n";
    }
    ::chmod(script.c_str(), 0755);
    testnet::VendorWorldOptions options;
    options.host_java = script;
    options.account_arguments = true;
    options.client_mappings = true;
    return options;
}

class InstalledLayers : public InstallLayers {
  protected:
    InstalledLayers() : InstallLayers(world_with_java(java_dir_ / "java")) {
        testnet::route_launcher_loader(vendor_);
        options_.mappings.data_host = "127.0.0.1";
        HttpClient::trust_test_authority_for_tests(vendor_.ca().ca_pem());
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

}  // namespace
}  // namespace zolvantia::core
