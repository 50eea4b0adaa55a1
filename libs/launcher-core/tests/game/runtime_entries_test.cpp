// Whatever stands where a file of the shared runtime belongs (a folder, a pipe, a
// socket, or a plain file where a folder on the way belongs) must not stop the Play,
// now or later: the runtime step looks at it without opening it, sets it aside whole
// into the runtime's own quarantine with one diagnostic line, fetches the file again
// and completes; the step after it completes without setting anything aside.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher-core/game/runtime_steps.hpp"
#include "launcher-core/http.hpp"
#include "step_fixtures.hpp"
#include "tessarine/download_client.hpp"
#include "testnet/loader_installer.hpp"
#include "testnet/server.hpp"
#include "testnet/vendor_world.hpp"
#include "testsupport/planted.hpp"
#include "testsupport/special_entries.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;
using testsupport::Planted;
using testsupport::release_pipes;
using testsupport::set_aside_lines;
using testsupport::SetAside;

class NoEvents final : public EventSender {
  public:
    Result<void> send(std::string_view, std::string_view) override { return {}; }
};

// A place of the runtime, below the runtime folder; whether a plain file where its
// folder belongs is a row of its own (another place of the table has the same folder,
// or the folder is one of the runtime's areas).
struct Place {
    std::string path;
    bool on_the_way;
};

struct Row {
    Place place;
    Planted planted;
};

// The vendor's world and the loader on one loopback server, and a runtime installed
// there once, which every test starts from.
class RuntimeFixture : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        world_options_.client_mappings = true;
        vendor_ = std::make_unique<testnet::Server>();
        world_ = std::make_unique<testnet::VendorWorld>(*vendor_, world_options_);
        testnet::route_launcher_loader(*vendor_);
        tessarine::testing::trust_extra_ca(vendor_->ca().ca_pem());
        HttpClient::trust_test_authority_for_tests(vendor_->ca().ca_pem());
        template_ = std::make_unique<testsupport::TempDir>();
        auto prepared = prepare(template_->path() / "data");
        ASSERT_TRUE(prepared) << error_message(prepared.error());
    }
    static void TearDownTestSuite() {
        template_.reset();
        world_.reset();
        vendor_.reset();
    }

    static RuntimeOptions options() {
        RuntimeOptions options;
        options.hosts.metadata = world_->metadata_host();
        options.hosts.libraries = world_->libraries_base();
        options.hosts.resources = world_->resources_base();
        options.hosts.neoforge_maven = vendor_->url("/releases");
        options.mappings.data_host = "127.0.0.1";
        return options;
    }

    // The Play's runtime step with the read-ahead the Play runs beside it.
    static Result<void> prepare(const fs::path& data) {
        NoEvents events;
        const fs::path instance = data / "instances/main";
        fs::create_directories(instance);
        const Manifest manifest = step_fixtures::step_manifest();
        auto ahead = std::make_shared<tessarine::ReadAhead>(std::chrono::nanoseconds(0));
        ahead->expect(runtime_files_to_check(manifest, data, instance, options()));
        while (ahead->read_next()) {
        }
        return prepare_runtime_step(events, step_fixtures::step_config(), data, manifest, instance,
                                    options(), std::move(ahead));
    }

    // The step on a thread of its own, with what it wrote to the diagnostic stream;
    // should it ever wait on a pipe, it fails instead of hanging.
    std::pair<Result<void>, std::string> command() {
        ::testing::internal::CaptureStderr();
        auto [result, in_time] =
            testsupport::run_freeing_pipes(data(), [&] { return prepare(data()); });
        std::string diagnostics = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(in_time) << "the step waited on a pipe";
        return {std::move(result), std::move(diagnostics)};
    }

    // The place's path below the runtime folder, with the world's names filled in.
    static std::string place_path(std::string path) {
        const std::string object = world_->asset_objects().front().sha1;
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"{object}", object.substr(0, 2) + "/" + object},
              {"{library}", world_->linux_library_paths().front()}}) {
            if (const std::size_t at = path.find(name); at != std::string::npos) {
                path.replace(at, name.size(), value);
            }
        }
        return path;
    }

    void copy_template() const {
        fs::copy(template_->path() / "data", data(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    fs::path data() const { return row_.path() / "data"; }
    fs::path runtime() const { return data() / "runtime"; }

    static inline testnet::VendorWorldOptions world_options_;
    static inline std::unique_ptr<testnet::Server> vendor_;
    static inline std::unique_ptr<testnet::VendorWorld> world_;
    static inline std::unique_ptr<testsupport::TempDir> template_;
    testsupport::TempDir row_;
};

class RuntimeEntries : public RuntimeFixture, public ::testing::WithParamInterface<Row> {};

std::vector<Row> rows() {
    // "{object}" and "{library}" stand for an asset object and a library of the world.
    const std::vector<Place> places = {
        {"versions/1.21.1/1.21.1.json", true},
        {"versions/1.21.1/1.21.1.jar", false},
        {"versions/neoforge-21.1.77/neoforge-21.1.77.json", true},
        {"versions/neoforge-21.1.77/neoforge-21.1.77.jar", false},
        {"libraries/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar", true},
        {"libraries/{library}", true},
        {"assets/indexes/17.json", true},
        {"assets/objects/{object}", true},
        {"assets/log_configs/client-1.12.xml", true},
        {"jvm/java-runtime-delta.json", false},
        {"jvm/java-runtime-delta/bin/java", true},
    };
    std::vector<Row> out;
    for (const Place& place : places) {
        for (Planted planted : {Planted::folder, Planted::pipe, Planted::socket}) {
            out.push_back({place, planted});
        }
        if (place.on_the_way) {
            out.push_back({place, Planted::file_on_the_way});
        }
    }
    return out;
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    std::string out;
    for (char c : info.param.place.path) {
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return out + "_as_" + testsupport::planted_name(info.param.planted);
}

TEST_P(RuntimeEntries, IsSetAsideAndFetchedAgain) {
    const Row& row = GetParam();
    copy_template();
    const fs::path file = runtime() / place_path(row.place.path);
    const fs::path entry = testsupport::plant(file, row.planted);
    struct stat planted {};
    ASSERT_EQ(::lstat(entry.c_str(), &planted), 0);
    testsupport::OpenWatch watch(entry);
    ASSERT_TRUE(watch.watching());

    const auto [result, diagnostics] = command();
    ASSERT_TRUE(result) << error_message(result.error()) << "\n" << diagnostics;
    EXPECT_FALSE(watch.opened());

    // One line for the entry, which says where it went and why.
    const auto lines = set_aside_lines(diagnostics);
    ASSERT_EQ(lines.size(), 1u) << diagnostics;
    EXPECT_EQ(lines[0].path, entry.native());
    EXPECT_EQ(lines[0].reason, testsupport::planted_reason(row.planted));
    const fs::path quarantine = runtime() / kRuntimeQuarantinePath;
    EXPECT_EQ(fs::path(lines[0].kept).parent_path(), quarantine) << lines[0].kept;
    struct stat kept {};
    ASSERT_EQ(::lstat(lines[0].kept.c_str(), &kept), 0) << lines[0].kept;
    EXPECT_EQ(kept.st_ino, planted.st_ino);
    EXPECT_EQ(kept.st_mode & S_IFMT, planted.st_mode & S_IFMT);
    if (row.planted == Planted::folder) {
        EXPECT_TRUE(fs::exists(fs::path(lines[0].kept) / "inner"));
    }
    // The file was fetched again in the same step.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;

    // Nothing is left that could trouble the step after this one.
    const auto [again, quiet] = command();
    ASSERT_TRUE(again) << error_message(again.error()) << "\n" << quiet;
    EXPECT_TRUE(set_aside_lines(quiet).empty()) << quiet;
}

INSTANTIATE_TEST_SUITE_P(Places, RuntimeEntries, ::testing::ValuesIn(rows()), row_name);

// A file of the runtime the step could not mend (here: what stands in the way cannot be
// set aside, because a plain file holds the quarantine's place) is told as the file
// problem it is, by every step, never as a matter of the connection; nothing is opened
// or moved meanwhile.
TEST_F(RuntimeFixture, AFileProblemIsNeverToldAsTheNetworks) {
    copy_template();
    fs::create_directories(runtime() / ".zolvantia");
    std::ofstream(runtime() / ".zolvantia/quarantine") << "planted";
    const fs::path entry =
        testsupport::plant(runtime() / place_path("libraries/{library}"), Planted::pipe);
    testsupport::OpenWatch watch(entry);

    NoEvents events;
    const fs::path instance = data() / "instances/main";
    std::vector<std::string> lines;
    RuntimeOptions with_lines = options();
    with_lines.error_line = [&](std::string_view line) { lines.emplace_back(line); };
    const Manifest manifest = step_fixtures::step_manifest();
    const LauncherConfig config = step_fixtures::step_config();
    const Session session = step_fixtures::step_session();
    const struct {
        const char* name;
        std::function<Result<void>()> step;
    } steps[] = {
        {"prepare",
         [&] {
             return prepare_runtime_step(events, config, data(), manifest, instance, with_lines);
         }},
        {"launch",
         [&]() -> Result<void> {
             auto launched =
                 launch_preparation_step(events, config, manifest, step_fixtures::step_server(),
                                         session, data(), instance, 4096, with_lines);
             return launched ? Result<void>() : std::unexpected(launched.error());
         }},
        {"local client",
         [&]() -> Result<void> {
             auto launched = local_client_launch_step(events, config, manifest, session, data(),
                                                      instance, 4096, with_lines);
             return launched ? Result<void>() : std::unexpected(launched.error());
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        auto [result, in_time] = testsupport::run_freeing_pipes(data(), s.step);
        EXPECT_TRUE(in_time) << "the step waited on a pipe";
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), CoreError::Kind::Io) << result.error().debug();
        EXPECT_TRUE(error_message(result.error()).starts_with("Ошибка файлов установки: "))
            << error_message(result.error());
    }
    // The prepare alone still gives the install library's account of it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(kRuntimeInstallErrorTag) + " ")) << lines[0];
    EXPECT_FALSE(watch.opened());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(entry)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(runtime() / ".zolvantia/quarantine")));
}

}  // namespace
}  // namespace zolvantia::core
