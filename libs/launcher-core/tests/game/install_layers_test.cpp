// The runtime steps against the game vendor's world on a loopback server whose
// NeoForge repository has no installer for the manifest's loader version: the
// install fails inside the loader layer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher-core/game/runtime_steps.hpp"
#include "platform/clock.hpp"
#include "step_fixtures.hpp"
#include "tessarine/download_client.hpp"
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
    InstallLayers() {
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
    testnet::VendorWorld world_{vendor_};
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

    Server server;
    server.id = "main";
    server.address = "play.zolvantia.example";
    server.playable = true;
    server.minecraft = "1.21.1";
    server.loader_version = "21.1.77";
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

}  // namespace
}  // namespace zolvantia::core
