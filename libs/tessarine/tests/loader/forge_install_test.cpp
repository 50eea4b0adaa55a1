#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>

#include "../vendor_world_fixture.hpp"
#include "tessarine/download_client.hpp"
#include "tessarine/install/loader/forge_install.hpp"
#include "testnet/loader_installer.hpp"
#include "testnet/server.hpp"
#include "testnet/vendor_world.hpp"
#include "testnet/zip.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/processes.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using zolvantia::testnet::make_zip;
using zolvantia::testnet::Reply;
using zolvantia::testnet::Server;
using zolvantia::testnet::ZipEntry;
using zolvantia::testsupport::TempDir;

using test::read;

const std::string& kPatchedContent = zolvantia::testnet::loader_patched_content();
const char* kLoader = "21.10.40";

// The installer jar of loader `version`; `mode` is what the client processor does.
std::string installer_jar(const std::string& version, const std::string& mode) {
    return zolvantia::testnet::loader_installer_jar(
        {.loader_version = version, .game_version = "1.21.10", .mode = mode});
}

struct Recorder final : ForgeHandler {
    std::vector<std::uint8_t> tags;
    std::vector<std::vector<std::string>> handled;
    int asked = 0;
    void on_event(Event& event) override { tags.push_back(event_tag(event)); }
    ProcessorAnswer run_processor(const std::vector<std::string>& arguments) override {
        ++asked;
        if (arguments.size() >= 2 && arguments[1] == "DOWNLOAD_MOJMAPS") {
            handled.push_back(arguments);
            return ProcessorAnswer{ProcessorAnswer::Handled{}};
        }
        return ProcessorAnswer{ProcessorAnswer::NotHandled{}};
    }
    long count(std::uint8_t tag) const { return std::count(tags.begin(), tags.end(), tag); }
};

class ForgeInstallTest : public test::VendorWorldTest {
  protected:
    ForgeInstallTest() : VendorWorldTest({.version_id = "1.21.10"}) {}

    void publish(const std::string& version, const std::string& mode) {
        server_.route("GET",
                      "/releases/net/neoforged/neoforge/" + version + "/neoforge-" + version +
                          "-installer.jar",
                      Reply{.body = installer_jar(version, mode)});
    }

    ForgeInstaller installer(const std::string& version) const {
        ForgeInstaller forge{ForgeVersion{ForgeVersion::Name{version}}, ForgeLoader::NeoForge,
                             new_moj_installer(MojVersion{}, root_ / "runtime")};
        MojInstaller& moj = forge.moj;
        use_world(moj.base);
        moj.base.strict_libraries_check = true;
        moj.base.hosts.neoforge_maven = server_.url("/releases");
        set_offline_player_name(moj, "Player");
        return forge;
    }

    fs::path runtime() const { return root_ / "runtime"; }

    // Where the "quiet-hang" processor leaves its process id.
    fs::path processor_pid_file() const {
        return runtime() / "libraries/net/neoforged/minecraft-client-patched" / kLoader /
               (std::string("minecraft-client-patched-") + kLoader + ".jar.pid");
    }
    pid_t processor_pid() const {
        return static_cast<pid_t>(std::stol(read(processor_pid_file())));
    }

    // The process has been collected: its id names nothing any more.
    static void expect_gone(pid_t pid) {
        const int found = ::kill(pid, 0);
        const int error = errno;
        EXPECT_EQ(found, -1);
        EXPECT_EQ(error, ESRCH);
    }

    // No "quiet-hang" processor runs on and none waits to be collected. On a busy
    // machine the limit may end it before it wrote its id, so the id is checked only
    // when it was written.
    void expect_no_processor_left() const {
        for (const auto& left : zolvantia::testsupport::own_processes_left("quiet-hang")) {
            ADD_FAILURE() << "left: " << left.pid << " " << left.name << " " << left.state;
        }
        if (fs::exists(processor_pid_file())) {
            expect_gone(processor_pid());
        }
    }
};

TEST_F(ForgeInstallTest, CompleteOfflineInstallThenNothingToDo) {
    publish(kLoader, "copy");
    ForgeInstaller forge = installer(kLoader);
    Recorder events;
    auto game = forge_install(forge, events);
    ASSERT_TRUE(game) << game.error().debug();

    const std::string id = std::string("neoforge-") + kLoader;
    const fs::path document = runtime() / "versions" / id / (id + ".json");
    ASSERT_TRUE(fs::exists(document));
    EXPECT_NE(read(document).find("\"id\":\"" + id + "\""), std::string::npos);
    // The vanilla game and the loader's files.
    EXPECT_TRUE(fs::exists(runtime() / "versions/1.21.10/1.21.10.jar"));
    const fs::path libraries = fs::canonical(runtime() / "libraries");
    EXPECT_EQ(read(libraries / "net/neoforged/minecraft-client-patched" / kLoader /
                   (std::string("minecraft-client-patched-") + kLoader + ".jar")),
              kPatchedContent);
    EXPECT_EQ(game->main_class, "net.neoforged.Main");
    EXPECT_NE(std::find(game->game_args.begin(), game->game_args.end(), "--fml.neoFormVersion"),
              game->game_args.end());
    // The installer's work folder is the runtime's own and private.
    const fs::path work = runtime() / "loader-installers" / id;
    EXPECT_TRUE(fs::exists(work / "installer.jar"));
    EXPECT_EQ(read(work / "data/client.lzma"), kPatchedContent);
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);

    // The mappings task went to the handler with its expanded arguments; the built-in
    // SIDE won over the profile's.
    ASSERT_EQ(events.handled.size(), 1u);
    const std::vector<std::string> mojmaps = {
        "--task",
        "DOWNLOAD_MOJMAPS",
        "--version",
        "1.21.10",
        "--side",
        "client",
        "--output",
        (libraries / "net/minecraft/client/1.21.10/client-1.21.10-mappings.txt").string()};
    EXPECT_EQ(events.handled[0], mojmaps);
    EXPECT_EQ(events.asked, 2);

    // Event order: 41..44, the inner install's events, 45, downloads, 46, 47 per
    // client processor, 48, then the second Mojang install.
    const auto& t = events.tags;
    auto at = [&](std::uint8_t tag) { return std::find(t.begin(), t.end(), tag) - t.begin(); };
    const auto installing = at(41);
    ASSERT_LT(installing, static_cast<long>(t.size()));
    EXPECT_LT(at(42), at(43));
    EXPECT_LT(at(43), at(44));
    EXPECT_LT(at(44), at(45));
    for (auto i = at(44) + 1; i < at(45); ++i) {
        EXPECT_LT(t[i], 41) << i;
    }
    EXPECT_LT(at(45), at(46));
    for (auto i = at(45) + 1; i < at(46); ++i) {
        EXPECT_EQ(t[i], event_tag_of<BaseEvent::DownloadProgress>) << i;
    }
    EXPECT_EQ(events.count(47), 2);
    EXPECT_EQ(at(46) + 1, at(47));
    EXPECT_EQ(t[at(47) + 1], 47);
    EXPECT_EQ(t[at(47) + 2], 48);
    // The first Mojang install, before the installer, found the loader's version missing.
    EXPECT_LT(at(event_tag_of<BaseEvent::VersionMissing>), installing);

    // Everything is in place: no installer, no processor.
    Recorder again;
    ForgeInstaller second = installer(kLoader);
    auto same = forge_install(second, again);
    ASSERT_TRUE(same) << same.error().debug();
    EXPECT_EQ(again.count(41), 0);
    EXPECT_EQ(again.count(47), 0);
    EXPECT_EQ(again.asked, 0);
    EXPECT_EQ(same->game_args, game->game_args);
}

TEST_F(ForgeInstallTest, AProcessorThatFailsLeavesNoVersion) {
    publish(kLoader, "fail");
    ForgeInstaller forge = installer(kLoader);
    Recorder events;
    auto game = forge_install(forge, events);
    ASSERT_FALSE(game);
    const auto* failed = std::get_if<ForgeError::InstallerProcessorFailed>(&game.error().value);
    ASSERT_NE(failed, nullptr) << game.error().debug();
    EXPECT_EQ(failed->name.text(), "net.neoforged.installertools:proc:1.0");
    EXPECT_EQ(failed->output.exit_code, 1u);
    EXPECT_NE(failed->output.out.find("processor says out"), std::string::npos);
    EXPECT_NE(failed->output.err.find("processor says err"), std::string::npos);
    EXPECT_NE(game.error().debug().find("processor says err"), std::string::npos);
    const std::string id = std::string("neoforge-") + kLoader;
    EXPECT_FALSE(fs::exists(runtime() / "versions" / id / (id + ".json")));
    EXPECT_EQ(events.count(48), 0);

    // The next attempt runs the whole installer again, the jar fetched anew.
    const auto jar_requests = [&] {
        const auto requests = server_.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.path.ends_with("-installer.jar"); });
    };
    EXPECT_EQ(jar_requests(), 1);
    Recorder retry;
    ForgeInstaller again = installer(kLoader);
    ASSERT_FALSE(forge_install(again, retry));
    EXPECT_EQ(retry.count(41), 1);
    EXPECT_EQ(jar_requests(), 2);
}

TEST_F(ForgeInstallTest, AHangingProcessorIsStoppedAtItsLimit) {
    publish(kLoader, "hang");
    ForgeInstaller forge = installer(kLoader);
    // The limit is what this test is about: the processor never ends by itself, so the
    // outcome does not depend on how fast the machine is.
    forge.processor_time_limit = std::chrono::milliseconds(1500);
    Recorder events;
    auto game = forge_install(forge, events);
    ASSERT_FALSE(game);
    const auto* failed = std::get_if<ForgeError::InstallerProcessorFailed>(&game.error().value);
    ASSERT_NE(failed, nullptr) << game.error().debug();
    EXPECT_NE(failed->output.err.find("time limit"), std::string::npos);
    EXPECT_NE(failed->output.exit_code, 0u);
}

// A file of the loader that only its installer gives, gone while the loader's document
// stays (its libraries folder set aside, or cleared by hand): the installer runs again
// rather than the install failing for good.
TEST_F(ForgeInstallTest, ALoaderFileGoneFromTheLibrariesRunsTheInstallerAgain) {
    publish(kLoader, "copy");
    {
        ForgeInstaller forge = installer(kLoader);
        Recorder events;
        ASSERT_TRUE(forge_install(forge, events));
    }
    const fs::path universal = runtime() / "libraries/net/neoforged/neoforge" / kLoader /
                               (std::string("neoforge-") + kLoader + "-universal.jar");
    ASSERT_TRUE(fs::exists(universal));
    fs::remove(universal);
    ForgeInstaller forge = installer(kLoader);
    Recorder events;
    auto game = forge_install(forge, events);
    ASSERT_TRUE(game) << game.error().debug();
    EXPECT_EQ(events.count(41), 1);
    EXPECT_TRUE(fs::exists(universal));
}

// A processor that closes its output and sleeps on is still the install's to end: its
// limit holds to the process's own end, and the process is killed and collected there.
TEST_F(ForgeInstallTest, AProcessorThatClosesItsStreamsIsStillStoppedAtItsLimit) {
    publish(kLoader, "quiet-hang");
    ForgeInstaller forge = installer(kLoader);
    // The limit is this test's subject; the processor sleeps for an hour.
    forge.processor_time_limit = std::chrono::milliseconds(1500);
    Recorder events;
    auto game = forge_install(forge, events);
    ASSERT_FALSE(game);
    const auto* failed = std::get_if<ForgeError::InstallerProcessorFailed>(&game.error().value);
    ASSERT_NE(failed, nullptr) << game.error().debug();
    EXPECT_NE(failed->output.err.find("time limit"), std::string::npos);
    EXPECT_EQ(failed->output.exit_code, 128u + SIGKILL);
    expect_no_processor_left();
}

// The program that runs the install closes: a processor still running is killed and
// collected before the wait lets go, however long its own limit.
TEST_F(ForgeInstallTest, AProcessorRunningWhenTheProgramClosesIsEnded) {
    publish(kLoader, "quiet-hang");
    zolvantia::platform::StopSignal stop;
    ForgeInstaller forge = installer(kLoader);
    forge.moj.base.stop = &stop;
    Recorder events;
    auto installing = std::async(std::launch::async, [&] { return forge_install(forge, events); });
    const auto give_up = std::chrono::steady_clock::now() + zolvantia::testsupport::patience;
    while (!fs::exists(processor_pid_file()) && std::chrono::steady_clock::now() < give_up &&
           installing.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
    }
    ASSERT_TRUE(fs::exists(processor_pid_file()));
    const pid_t pid = processor_pid();
    // What the other tests find gone is seen here while it runs.
    EXPECT_FALSE(zolvantia::testsupport::own_processes_left("quiet-hang").empty());
    EXPECT_TRUE(stop.raise_and_wait(zolvantia::testsupport::patience));
    expect_gone(pid);
    expect_no_processor_left();
    auto game = installing.get();
    ASSERT_FALSE(game);
    const auto* failed = std::get_if<ForgeError::InstallerProcessorFailed>(&game.error().value);
    ASSERT_NE(failed, nullptr) << game.error().debug();
    EXPECT_NE(failed->output.err.find("told to end"), std::string::npos);
    const std::string id = std::string("neoforge-") + kLoader;
    EXPECT_FALSE(fs::exists(runtime() / "versions" / id / (id + ".json")));
}

TEST_F(ForgeInstallTest, MissingAndBrokenInstallers) {
    {
        ForgeInstaller forge = installer("21.10.41");
        Recorder events;
        auto game = forge_install(forge, events);
        ASSERT_FALSE(game);
        const auto* missing = std::get_if<ForgeError::InstallerNotFound>(&game.error().value);
        ASSERT_NE(missing, nullptr) << game.error().debug();
        EXPECT_EQ(missing->version, "21.10.41");
        EXPECT_EQ(events.count(43), 0);
    }
    {
        server_.route("GET",
                      "/releases/net/neoforged/neoforge/21.10.42/neoforge-21.10.42-installer.jar",
                      Reply{.status = 500, .body = "down"});
        ForgeInstaller forge = installer("21.10.42");
        Recorder events;
        auto game = forge_install(forge, events);
        ASSERT_FALSE(game);
        ASSERT_NE(game.error().mojang(), nullptr) << game.error().debug();
        ASSERT_NE(game.error().mojang()->base(), nullptr);
        EXPECT_TRUE(game.error().mojang()->base()->is<BaseError::Download>());
    }
    {
        server_.route("GET",
                      "/releases/net/neoforged/neoforge/21.10.43/neoforge-21.10.43-installer.jar",
                      Reply{.body = make_zip({{"readme.txt", "no profile"}})});
        ForgeInstaller forge = installer("21.10.43");
        Recorder events;
        auto game = forge_install(forge, events);
        ASSERT_FALSE(game);
        EXPECT_TRUE(
            std::holds_alternative<ForgeError::InstallerProfileNotFound>(game.error().value))
            << game.error().debug();
    }
}

TEST(LoaderProcessors, ArgumentExpansion) {
    DataMap data;
    data.insert_or_assign("SIDE", DataValue{DataValue::Literal{"client"}});
    data.insert_or_assign("FILE", DataValue{DataValue::File{"/work/a b"}});
    data.insert_or_assign(
        "LIB", DataValue{DataValue::Coordinate{*parse_gav("net.minecraft:client:1.21.1:srg")}});
    const fs::path libs = "/libs";
    const struct {
        const char* argument;
        std::optional<std::string> expanded;
    } cases[] = {
        {"{SIDE}", "client"},
        {"--side={SIDE}", "--side=client"},
        {"'{SIDE}'", "{SIDE}"},
        {"a\\{b\\}", "a{b}"},
        {"}", "}"},
        {"x{SIDE", "x"},
        {"it's", "it"},
        {"{NOPE}", std::nullopt},
        {"ends\\", std::nullopt},
        {"{FILE}", "/work/a b"},
        {"{LIB}", "/libs/net/minecraft/client/1.21.1/client-1.21.1-srg.jar"},
        {"[net.neoforged:neoforge:21.1.252:universal]",
         "/libs/net/neoforged/neoforge/21.1.252/neoforge-21.1.252-universal.jar"},
        {"[not a coordinate]", std::nullopt},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expand_processor_arg(c.argument, libs, data), c.expanded) << c.argument;
    }
    EXPECT_EQ(expand_processor_arg("{SIDE}", libs, {}), std::nullopt);
}

TEST(LoaderProcessors, DataMapAndUnsafePaths) {
    TempDir root;
    const fs::path jar = root / "installer.jar";
    std::ofstream(jar, std::ios::binary) << make_zip({{"data/client.lzma", "lzma"}});
    const auto entry = [](const char* client) { return InstallDataEntry{client, "s"}; };
    auto map = build_data_map({{"A", entry("[net.minecraft:client:1.21.1:srg]")},
                               {"B", entry("[not a coordinate]")},
                               {"C", entry("'abc'")},
                               {"D", entry("''")},
                               {"E", entry("/data/client.lzma")},
                               {"SIDE", entry("'server'")}},
                              root / "work", jar, root / "game.jar", "1.21.1", root / "libs");
    ASSERT_TRUE(map) << map.error().debug();
    EXPECT_TRUE(std::holds_alternative<DataValue::Coordinate>(map->at("A").value));
    EXPECT_FALSE(map->contains("B"));
    EXPECT_EQ(std::get<DataValue::Literal>(map->at("C").value).text, "abc");
    EXPECT_EQ(std::get<DataValue::Literal>(map->at("D").value).text, "");
    EXPECT_EQ(std::get<DataValue::File>(map->at("E").value).path, root / "work/data/client.lzma");
    EXPECT_EQ(read(root / "work/data/client.lzma"), "lzma");
    EXPECT_EQ(std::get<DataValue::Literal>(map->at("SIDE").value).text, "client");
    EXPECT_EQ(std::get<DataValue::Literal>(map->at("MINECRAFT_VERSION").value).text, "1.21.1");

    for (const char* unsafe : {"../x", "a/../../x", "//etc/passwd"}) {
        auto refused = build_data_map({{"X", entry(unsafe)}}, root / "work", jar, root / "game.jar",
                                      "1.21.1", root / "libs");
        ASSERT_FALSE(refused) << unsafe;
        EXPECT_NE(
            refused.error().debug().find("path is not relative or contains unsafe components"),
            std::string::npos)
            << refused.error().debug();
    }
    auto absent = build_data_map({{"X", entry("'")}}, root / "work", jar, root / "game.jar",
                                 "1.21.1", root / "libs");
    ASSERT_FALSE(absent);
    EXPECT_TRUE(std::holds_alternative<ForgeError::InstallerFileNotFound>(absent.error().value));
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

class LegacyForgeInstallTest : public ForgeInstallTest {
  protected:
    static constexpr const char* kVersion = "1.21.10-14.23.5.2847";

    // Publishes a legacy installer of kVersion; `document` is its versionInfo.
    void publish_legacy(const json& document) {
        const std::string version = kVersion;
        const json profile = {
            {"install",
             {{"path", coordinate()}, {"filePath", "forge-universal.jar"}, {"target", "x"}}},
            {"versionInfo", document},
        };
        server_.route(
            "GET",
            "/forge/net/minecraftforge/forge/" + version + "/forge-" + version + "-installer.jar",
            Reply{.body = make_zip({{"install_profile.json", profile.dump()},
                                    {"forge-universal.jar", "universal"}})});
    }

    static std::string coordinate() { return std::string("net.minecraftforge:forge:") + kVersion; }

    static json version_info() {
        return {{"id", "1.21.10-forge"},
                {"mainClass", "net.minecraft.launchwrapper.Launch"},
                {"libraries", json::array({{{"name", coordinate()}}})}};
    }

    ForgeInstaller legacy_installer() const {
        ForgeInstaller forge = installer(kVersion);
        forge.loader = ForgeLoader::Forge;
        forge.moj.base.hosts.forge_maven = server_.url("/forge");
        return forge;
    }

    fs::path document() const {
        const std::string id = std::string("forge-") + kVersion;
        return runtime() / "versions" / id / (id + ".json");
    }

    fs::path universal() const {
        return runtime() / "libraries/net/minecraftforge/forge" / kVersion /
               (std::string("forge-") + kVersion + ".jar");
    }
};

TEST_F(LegacyForgeInstallTest, ALegacyProfileInstallsItsOwnDocument) {
    publish_legacy(version_info());
    ForgeInstaller forge = legacy_installer();
    Recorder events;
    auto game = forge_install(forge, events);
    ASSERT_TRUE(game) << game.error().debug();
    EXPECT_EQ(game->main_class, "net.minecraft.launchwrapper.Launch");
    const std::string text = read(document());
    EXPECT_NE(text.find("\"inheritsFrom\":\"1.21.10\""), std::string::npos) << text;
    EXPECT_NE(text.find(world_.libraries_base()), std::string::npos) << text;
    EXPECT_EQ(read(universal()), "universal");
    // The legacy form has no libraries or processors of its own.
    EXPECT_EQ(events.count(45) + events.count(46) + events.count(47), 0);
    EXPECT_EQ(events.count(48), 1);
}

// The requests that went to anywhere but an installer jar: the game vendor's.
long vanilla_requests(const Server& server) {
    const auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return !r.path.ends_with("-installer.jar"); });
}

long installer_requests(const Server& server) {
    const auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.path.ends_with("-installer.jar"); });
}

// Every file below `folder` but the installer jars, with its content.
std::map<std::string, std::string> runtime_files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) {
        return out;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "installer.jar") {
            out[entry.path().string()] = read(entry.path());
        }
    }
    return out;
}

// The modern form's loader at its NeoForge address, its document naming `parent`
// (none: no parent at all) and holding `libraries`.
void publish_modern(Server& server, const std::string& version,
                    const std::optional<std::string>& parent,
                    const json& libraries = json::array()) {
    const json profile = {
        {"minecraft", "1.21.10"}, {"json", "/version.json"}, {"data", json::object()}};
    json document = {{"id", "neoforge-" + version},
                     {"mainClass", "net.neoforged.Main"},
                     {"libraries", libraries}};
    if (parent) {
        document["inheritsFrom"] = *parent;
    }
    server.route(
        "GET",
        "/releases/net/neoforged/neoforge/" + version + "/neoforge-" + version + "-installer.jar",
        Reply{.body = make_zip(
                  {{"install_profile.json", profile.dump()}, {"version.json", document.dump()}})});
}

// A loader is built on the target's game version, whichever form its profile has: an
// installer whose document names another parent (a valid version of another game,
// none, or a name that is no version) is refused as incoherent once its jar is read,
// before any request for the game and with nothing written. The next install, with a
// sound installer at the same address, fetches it again and installs.
TEST_F(LegacyForgeInstallTest, TheLoadersParentMustBeTheTargetsGameVersion) {
    const std::string modern_version = "21.10.44";
    const std::optional<std::string> refused[] = {
        "1.20.1", "1.21.10 ", "..\\..\\x", "../../escape-parent", "a/b", "..", std::nullopt};
    for (const bool legacy : {true, false}) {
        const std::string id =
            legacy ? std::string("forge-") + kVersion : "neoforge-" + modern_version;
        const auto publish = [&](const std::optional<std::string>& parent) {
            if (legacy) {
                json info = version_info();
                if (parent) {
                    info["inheritsFrom"] = *parent;
                }
                publish_legacy(info);
            } else {
                publish_modern(server_, modern_version, parent);
            }
        };
        const auto install = [&](Recorder& events) {
            ForgeInstaller forge = legacy ? legacy_installer() : installer(modern_version);
            return forge_install(forge, events);
        };
        for (const auto& parent : refused) {
            // A legacy document without a parent is given the game version.
            if (legacy && !parent) {
                continue;
            }
            SCOPED_TRACE(::testing::Message()
                         << (legacy ? "legacy " : "modern ") << parent.value_or("(none)"));
            publish(parent);
            server_.clear_log();
            const auto before = runtime_files(runtime());
            Recorder events;
            auto game = install(events);
            ASSERT_FALSE(game);
            EXPECT_TRUE(
                std::holds_alternative<ForgeError::InstallerProfileIncoherent>(game.error().value))
                << game.error().debug();
            EXPECT_EQ(installer_requests(server_), 1);
            EXPECT_EQ(vanilla_requests(server_), 0);
            // The fetch was announced; nothing after it.
            const auto installing = std::find(events.tags.begin(), events.tags.end(), 41);
            ASSERT_NE(installing, events.tags.end());
            for (auto tag = installing + 1; tag != events.tags.end(); ++tag) {
                EXPECT_TRUE(*tag == 42 || *tag == event_tag_of<BaseEvent::DownloadProgress>)
                    << int(*tag);
            }
            EXPECT_EQ(runtime_files(runtime()), before);
            EXPECT_FALSE(fs::exists(runtime() / "escape-parent"));
            EXPECT_FALSE(fs::exists(root_ / "escape-parent"));
        }
        SCOPED_TRACE(legacy ? "legacy, the game version" : "modern, the game version");
        publish("1.21.10");
        server_.clear_log();
        Recorder events;
        auto game = install(events);
        ASSERT_TRUE(game) << game.error().debug();
        EXPECT_EQ(installer_requests(server_), 1);
        EXPECT_GT(vanilla_requests(server_), 0);
        EXPECT_EQ(events.count(48), 1);
        const std::string text = read(runtime() / "versions" / id / (id + ".json"));
        EXPECT_NE(text.find("\"inheritsFrom\":\"1.21.10\""), std::string::npos) << text;
    }
}

// A loader document of another parent, as an install that never completed could leave
// it, is not taken as an installed loader: the installer runs and replaces it.
TEST_F(ForgeInstallTest, ALoaderDocumentOfAnotherParentIsNotTakenAsInstalled) {
    publish(kLoader, "copy");
    const std::string id = std::string("neoforge-") + kLoader;
    const fs::path document = runtime() / "versions" / id / (id + ".json");
    test::write(
        document,
        json{{"id", id}, {"inheritsFrom", "1.20.1"}, {"mainClass", "net.neoforged.Main"}}.dump());
    Recorder events;
    ForgeInstaller forge = installer(kLoader);
    auto game = forge_install(forge, events);
    ASSERT_TRUE(game) << game.error().debug();
    EXPECT_EQ(installer_requests(server_), 1);
    EXPECT_EQ(events.count(48), 1);
    EXPECT_NE(read(document).find("\"inheritsFrom\":\"1.21.10\""), std::string::npos);
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.path.find("1.20.1"), std::string::npos) << request.path;
    }
}

// The loader's document is written for the install that follows the installer; when
// that install fails, the document goes with it, and the next install runs the
// installer again: here, a corrected one at the same address.
TEST_F(ForgeInstallTest, AnInstallThatFailsAfterItsInstallerLeavesNoDocument) {
    const std::string version = "21.10.45";
    const std::string id = "neoforge-" + version;
    const fs::path document = runtime() / "versions" / id / (id + ".json");
    const json gone = json::array({{{"name", "com.example:gone:1.0"},
                                    {"downloads",
                                     {{"artifact",
                                       {{"path", "com/example/gone/1.0/gone-1.0.jar"},
                                        {"url", server_.url("/gone-1.0.jar")},
                                        {"sha1", std::string(40, 'a')},
                                        {"size", 4}}}}}}});
    publish_modern(server_, version, "1.21.10", gone);
    {
        Recorder events;
        ForgeInstaller forge = installer(version);
        auto game = forge_install(forge, events);
        ASSERT_FALSE(game);
        ASSERT_NE(game.error().mojang(), nullptr) << game.error().debug();
        ASSERT_NE(game.error().mojang()->base(), nullptr) << game.error().debug();
        EXPECT_TRUE(game.error().mojang()->base()->is<BaseError::Download>())
            << game.error().debug();
        // The installer itself went through.
        EXPECT_EQ(events.count(48), 1);
        EXPECT_FALSE(fs::exists(document));
    }
    publish_modern(server_, version, "1.21.10");
    Recorder events;
    ForgeInstaller forge = installer(version);
    auto game = forge_install(forge, events);
    ASSERT_TRUE(game) << game.error().debug();
    EXPECT_EQ(installer_requests(server_), 2);
    EXPECT_TRUE(fs::exists(document));
}

}  // namespace
}  // namespace tessarine
