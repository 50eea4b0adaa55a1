#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "../vendor_world_fixture.hpp"
#include "tessarine/install/base/base_install.hpp"
#include "tessarine/install/base/jvm.hpp"
#include "tessarine/install/base/launch_arguments.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using zolvantia::testsupport::TempDir;

// Probes of the machine's own JDKs that only end a probe that is stuck.
constexpr std::chrono::milliseconds kProbeInterval{50};
constexpr JvmProbeLimits kPatientProbes{
    static_cast<std::uint32_t>(zolvantia::testsupport::patience / kProbeInterval), kProbeInterval};

using test::read;
using test::write;

struct Recorder final : BaseHandler {
    std::vector<std::uint8_t> tags;
    std::vector<std::string> missing;
    bool retry = false;
    bool cancel = false;
    void on_event(Event& event) override {
        tags.push_back(event_tag(event));
        if (auto* e = std::get_if<BaseEvent::VersionMissing>(&event)) {
            missing.push_back(e->version);
            e->retry = retry;
        }
        if (auto* e = std::get_if<BaseEvent::ResourcesDownloading>(&event)) {
            e->cancel = cancel;
        }
    }
    bool saw(std::uint8_t tag) const {
        return std::find(tags.begin(), tags.end(), tag) != tags.end();
    }
};

class BaseInstallTest : public test::VendorWorldTest {
  protected:
    BaseInstaller installer() const { return strict_installer(); }

    void place_version(const std::string& id, const std::string& document) {
        write(root_ / "runtime/versions" / id / (id + ".json"), document);
    }

    void SetUp() override { place_version(world_.options().version_id, world_.version_document()); }

    std::set<std::string> requested_paths() const {
        std::set<std::string> paths;
        for (const auto& request : server_.requests()) {
            paths.insert(request.path);
        }
        return paths;
    }
};

const std::string kJvmIndex =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

TEST_F(BaseInstallTest, FirstInstallThenAnUpToDateRun) {
    Recorder events;
    ScopedEnv verify("ZOLVANTIA_VERIFY_HTTP", "1");
    ::testing::internal::CaptureStderr();
    auto game = base_install(installer(), events);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(game) << game.error().debug();

    const fs::path runtime = fs::canonical(root_ / "runtime");
    EXPECT_EQ(game->jvm_file, runtime / "jvm/java-runtime-delta/bin/java");
    EXPECT_EQ(game->mc_dir, fs::canonical(root_ / "game"));
    EXPECT_EQ(game->main_class, "net.minecraft.client.main.Main");
    struct stat st {};
    ASSERT_EQ(::stat(game->jvm_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(read(runtime / "jvm/java-runtime-delta/lib/release-link"),
              read(runtime / "jvm/java-runtime-delta/release"));
    for (const char* phase : {"start", "hierarchy_checked", "libraries_checked", "logger_checked",
                              "assets_checked", "jvm_checked"}) {
        EXPECT_NE(diagnostics.find(std::string("ZOLVANTIA_VERIFY_RUNTIME phase=") + phase +
                                   " elapsed_ms="),
                  std::string::npos)
            << phase;
    }

    // Every file the world serves for Linux arrived; the ruled-out library and the
    // second listing of a duplicate were never asked for.
    for (const auto& path : world_.linux_library_paths()) {
        EXPECT_TRUE(fs::exists(runtime / "libraries" / path)) << path;
    }
    const std::set<std::string> fetched = requested_paths();
    EXPECT_FALSE(fetched.contains("/libraries/" + world_.ruled_out_path()));
    EXPECT_FALSE(fetched.contains("/libraries/" + world_.duplicate_path()));
    EXPECT_EQ(std::count_if(fetched.begin(), fetched.end(),
                            [](const std::string& p) { return p.rfind("/resources/", 0) == 0; }),
              static_cast<long>(world_.asset_objects().size()));
    EXPECT_TRUE(events.saw(event_tag_of<BaseEvent::ResourcesDownloaded>));
    EXPECT_FALSE(events.saw(event_tag_of<BaseEvent::Reserved>));

    // The natives jar's zstd entry was unpacked into the natives folder.
    const auto& args = game->jvm_args;
    auto natives = std::find_if(args.begin(), args.end(), [](const std::string& a) {
        return a.rfind("-Djava.library.path=", 0) == 0;
    });
    ASSERT_NE(natives, args.end());
    const fs::path natives_dir = natives->substr(std::string("-Djava.library.path=").size());
    EXPECT_EQ(read(natives_dir / world_.native_file_name()), world_.native_file_content());
    EXPECT_FALSE(fs::exists(natives_dir / "readme.txt"));
    // The JVM list: the macOS-only argument is dropped, the logging argument comes last.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-XstartOnFirstThread"), 0);
    EXPECT_EQ(args.back(), "-Dlog4j.configurationFile=" +
                               (runtime / "assets/log_configs/client-1.12.xml").native());
    auto cp = std::find(args.begin(), args.end(), "-cp");
    ASSERT_NE(cp, args.end());
    const std::string class_path = *(cp + 1);
    EXPECT_EQ(class_path.substr(class_path.rfind(':') + 1),
              (runtime / "versions/1.21.1/1.21.1.jar").native());
    EXPECT_EQ(class_path.find("natives-linux"), std::string::npos);
    const std::vector<std::string> expected_game{"--username",    "${auth_player_name}",
                                                 "--version",     "1.21.1",
                                                 "--gameDir",     game->mc_dir.native(),
                                                 "--assetsDir",   (runtime / "assets").native(),
                                                 "--assetIndex",  "17",
                                                 "--versionType", "release"};
    EXPECT_EQ(game->game_args, expected_game);
    GameCommand command = game_command(*game);
    EXPECT_EQ(command.arguments[args.size()], "net.minecraft.client.main.Main");

    // A second run downloads nothing but the runtime index it must read again.
    server_.clear_log();
    Recorder again;
    auto second = base_install(installer(), again);
    ASSERT_TRUE(second) << second.error().debug();
    EXPECT_EQ(requested_paths(), std::set<std::string>{kJvmIndex});
    EXPECT_FALSE(again.saw(event_tag_of<BaseEvent::ResourcesDownloading>));
    EXPECT_FALSE(again.saw(event_tag_of<BaseEvent::ResourcesDownloaded>));
    EXPECT_EQ(second->jvm_args, game->jvm_args);

    // One damaged object of the same size is fetched again, alone.
    const auto& object = world_.asset_objects().at(1);
    const fs::path stored = runtime / "assets/objects" / object.sha1.substr(0, 2) / object.sha1;
    write(stored, std::string(object.size, 'x'));
    server_.clear_log();
    Recorder third;
    auto repaired = base_install(installer(), third);
    ASSERT_TRUE(repaired) << repaired.error().debug();
    EXPECT_EQ(requested_paths(), (std::set<std::string>{kJvmIndex, object.path}));
    EXPECT_EQ(read(stored), world_.asset_content(1));

    // The index is always checked by its SHA-1: same size, other bytes, fetched again.
    const fs::path index = runtime / "assets/indexes/17.json";
    const std::string original = read(index);
    write(index, std::string(original.size(), ' '));
    server_.clear_log();
    Recorder fourth;
    auto reindexed = base_install(installer(), fourth);
    ASSERT_TRUE(reindexed) << reindexed.error().debug();
    const std::set<std::string> refetched = requested_paths();
    EXPECT_EQ(refetched.size(), 2u);
    EXPECT_TRUE(refetched.contains(kJvmIndex));
    EXPECT_EQ(read(index), original);
}

TEST_F(BaseInstallTest, CancelledDownloadFetchesNothing) {
    Recorder events;
    events.cancel = true;
    auto game = base_install(installer(), events);
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error().debug(), "DownloadResourcesCancelled");
    // Only the documents that later steps read were fetched before the batch.
    for (const auto& path : requested_paths()) {
        EXPECT_TRUE(path.rfind("/libraries/", 0) != 0 && path.rfind("/resources/", 0) != 0) << path;
    }
}

TEST_F(BaseInstallTest, JavaPolicies) {
    // The leaf asks for Java 17, whose runtime the vendor's index does not carry.
    place_version("needs17",
                  R"({"id":"needs17","inheritsFrom":"1.21.1","javaVersion":{"majorVersion":17}})");
    struct Jvms final : BaseHandler {
        std::vector<std::uint8_t> tags;
        std::optional<std::string> version;
        bool compatible = false;
        void on_event(Event& event) override {
            tags.push_back(event_tag(event));
            if (auto* e = std::get_if<BaseEvent::JvmLoaded>(&event)) {
                version = e->version;
                compatible = e->compatible;
            }
        }
        bool saw(std::uint8_t tag) const {
            return std::find(tags.begin(), tags.end(), tag) != tags.end();
        }
    };
    BaseInstaller settings = installer();
    settings.version = "needs17";
    Jvms only_vendor;
    auto game = base_install(settings, only_vendor);
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error().debug(), "JvmNotFound { major_version: 17 }");
    EXPECT_TRUE(only_vendor.saw(event_tag_of<BaseEvent::JvmDistributionNotFound>));
    EXPECT_FALSE(only_vendor.saw(event_tag_of<BaseEvent::JvmLoaded>));

    // Then the system: the machine's own JDK 17 fits. Its probes run without their
    // performance-data file, which would outlive them in /tmp.
    ScopedEnv no_perf_data("JAVA_TOOL_OPTIONS", "-XX:-UsePerfData");
    settings.jvm_policy = JvmPolicy{JvmPolicy::MojangThenSystem{}};
    settings.probe_limits = kPatientProbes;
    Jvms then_system;
    game = base_install(settings, then_system);
    ASSERT_TRUE(game) << game.error().debug();
    EXPECT_TRUE(then_system.saw(event_tag_of<BaseEvent::JvmCandidate>));
    EXPECT_TRUE(then_system.compatible);
    ASSERT_TRUE(then_system.version);
    EXPECT_EQ(then_system.version->rfind("17", 0), 0u) << *then_system.version;
}

TEST_F(BaseInstallTest, HierarchyErrors) {
    place_version("loop-a", R"({"id":"loop-a","inheritsFrom":"loop-b"})");
    place_version("loop-b", R"({"id":"loop-b","inheritsFrom":"loop-a"})");
    place_version("escape", R"({"id":"escape","inheritsFrom":"../1.21.1"})");
    place_version("orphan", R"({"id":"orphan","inheritsFrom":"absent"})");
    const struct {
        std::string version;
        bool retry;
        std::string debug;
        std::vector<std::string> missing;
    } cases[] = {
        {"loop-a", false, R"(HierarchyLoop { version: "loop-a" })", {}},
        {"orphan", false, R"(VersionNotFound { version: "absent" })", {"absent"}},
        // A retry that still finds nothing is asked for once.
        {"orphan", true, R"(VersionNotFound { version: "absent" })", {"absent"}},
        {"", false, R"(VersionNotFound { version: "" })", {}},
    };
    for (const auto& c : cases) {
        BaseInstaller settings = installer();
        settings.version = c.version;
        Recorder events;
        events.retry = c.retry;
        auto game = base_install(settings, events);
        ASSERT_FALSE(game) << c.version;
        EXPECT_EQ(game.error().debug(), c.debug);
        EXPECT_EQ(events.missing, c.missing);
    }
    BaseInstaller settings = installer();
    settings.version = "escape";
    Recorder events;
    auto escaped = base_install(settings, events);
    ASSERT_FALSE(escaped);
    EXPECT_NE(escaped.error().debug().find("version id is not a plain folder name"),
              std::string::npos);
    EXPECT_TRUE(server_.requests().empty());
}

TEST(BaseInstallErrors, WhatMustAlreadyExist) {
    TempDir root;
    fs::create_directories(root / "game");
    const std::string java = R"("javaVersion":{"majorVersion":21})";
    // Version "v" below the runtime folder, with a Java that does not exist.
    const auto offline_settings = [&] {
        BaseInstaller settings = base_installer_in(root / "runtime");
        settings.mc_dir = root / "game";
        settings.version = "v";
        settings.jvm_policy = JvmPolicy{JvmPolicy::Static{root / "no-java"}};
        return settings;
    };
    const struct {
        std::string document;
        std::string debug;
    } cases[] = {
        {R"({"id":"v","mainClass":"M",)" + java + "}", "ClientNotFound"},
        {R"({"id":"v","mainClass":"M",)" + java +
             R"(,"downloads":{"client":{"url":"https://x/c.jar","size":1}},)"
             R"("libraries":[{"name":"a:b:1"}]})",
         R"(LibraryNotFound { name: Gav("a:b:1") })"},
        {R"({"id":"v","mainClass":"M",)" + java +
             R"(,"downloads":{"client":{"url":"https://x/c.jar","size":1}},)"
             R"("libraries":[{"name":"a:b:1","downloads":{"artifact":)"
             R"({"path":"../x.jar","url":"https://x/x.jar"}}}]})",
         R"(Internal { error: Custom { kind: InvalidInput, error: "path is not relative or contains unsafe components" }, origin: "../x.jar" })"},
        {R"({"id":"v","mainClass":"M","assets":"legacy",)" + java +
             R"(,"downloads":{"client":{"url":"https://x/c.jar","size":1}}})",
         R"(AssetsNotFound { id: "legacy" })"},
    };
    for (const auto& c : cases) {
        write(root / "runtime/versions/v/v.json", c.document);
        BaseInstaller settings = offline_settings();
        Recorder events;
        auto game = base_install(settings, events);
        ASSERT_FALSE(game) << c.document;
        EXPECT_EQ(game.error().debug(), c.debug);
    }
    // Files are checked side by side, but the error is the one a serial walk meets first.
    write(root / "runtime/libraries/f", "a file where a folder should be");
    write(root / "runtime/versions/v/v.json",
          R"({"id":"v","mainClass":"M",)" + java +
              R"(,"downloads":{"client":{"url":"https://x/c.jar","size":1}},)"
              R"("libraries":[{"name":"c:d:1","downloads":{"artifact":{"path":"f/x.jar",)"
              R"("url":"https://x/x.jar","size":3}}},{"name":"a:b:1"}]})");
    {
        BaseInstaller settings = offline_settings();
        Recorder events;
        auto game = base_install(settings, events);
        ASSERT_FALSE(game);
        const auto* internal = game.error().get<BaseError::Internal>();
        ASSERT_NE(internal, nullptr) << game.error().debug();
        EXPECT_EQ(internal->origin, "check file: " + (root / "runtime/libraries/f/x.jar").native());
    }

    // A main class is needed; the Java of a static policy is used whatever its probe says.
    write(root / "runtime/versions/v/v.jar", "jar");
    write(root / "runtime/versions/v/v.json", R"({"id":"v",)" + java + "}");
    BaseInstaller settings = offline_settings();
    Recorder events;
    auto game = base_install(settings, events);
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error().debug(), "MainClassNotFound");
    EXPECT_TRUE(events.saw(event_tag_of<BaseEvent::JvmLoaded>));
}

TEST(BaseInstallOffline, AVersionPlacedOnRetryIsReadAndEveryFolderMustExist) {
    TempDir root;
    fs::create_directories(root / "game");
    write(root / "runtime/versions/late/late.jar", "jar");
    struct PlacesOnRetry final : BaseHandler {
        fs::path file;
        int missing = 0;
        void on_event(Event& event) override {
            if (auto* e = std::get_if<BaseEvent::VersionMissing>(&event)) {
                ++missing;
                write(
                    e->file,
                    R"({"id":"late","mainClass":"M","minecraftArguments":"--v ${version_name}"})");
                e->retry = true;
            }
        }
    };
    BaseInstaller settings = base_installer_in(root / "runtime");
    settings.mc_dir = root / "game";
    settings.version = "late";
    settings.jvm_policy = JvmPolicy{JvmPolicy::Static{"/bin/sh"}};
    // Nothing is downloaded, so nothing made the libraries and assets folders. Phase
    // lines are written only for the value "1" exactly.
    PlacesOnRetry first;
    std::string diagnostics;
    std::expected<Game, BaseError> game = std::unexpected(BaseError{BaseError::ClientNotFound{}});
    for (const char* value : {"true", "11", " 1", ""}) {
        ScopedEnv verify("ZOLVANTIA_VERIFY_HTTP", value);
        ::testing::internal::CaptureStderr();
        game = base_install(settings, first);
        diagnostics += ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(diagnostics.find("ZOLVANTIA_VERIFY_RUNTIME"), std::string::npos);
    ASSERT_FALSE(game);
    EXPECT_EQ(first.missing, 1);
    const auto* internal = game.error().get<BaseError::Internal>();
    ASSERT_NE(internal, nullptr) << game.error().debug();
    EXPECT_EQ(internal->origin, "canonicalize: " + (root / "runtime/libraries").native());

    fs::create_directories(root / "runtime/libraries");
    fs::create_directories(root / "runtime/assets");
    PlacesOnRetry second;
    game = base_install(settings, second);
    ASSERT_TRUE(game) << game.error().debug();
    EXPECT_EQ(second.missing, 0);
    EXPECT_EQ(game->jvm_file, fs::canonical("/bin/sh"));
    EXPECT_EQ(game->game_args, (std::vector<std::string>{"--v", "late"}));
    EXPECT_EQ(game->jvm_args.at(4),
              fs::canonical(root / "runtime/versions/late/late.jar").native());
}

TEST(SystemJvms, PathAndJavaHomeCandidatesAreProbedOnce) {
    TempDir dir;
    write(dir / "bin/java", "#!/bin/sh\necho 'openjdk version \"21.0.1\"' >&2\n");
    fs::permissions(dir / "bin/java", fs::perms::owner_all);
    ScopedEnv path("PATH", (dir / "bin").c_str());
    ScopedEnv home("JAVA_HOME", dir.path().c_str());
    // The machine's own JDKs are probed too (below), without their performance-data
    // file, which would outlive them in /tmp.
    ScopedEnv no_perf_data("JAVA_TOOL_OPTIONS", "-XX:-UsePerfData");
    struct Candidates final : BaseHandler {
        std::vector<fs::path> files;
        void on_event(Event& event) override {
            if (auto* c = std::get_if<BaseEvent::JvmCandidate>(&event)) {
                files.push_back(c->file);
            }
        }
    } events;
    // The machine's own JDKs are probed too.
    auto found = find_system_jvms(events, 21, kPatientProbes);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, dir / "bin/java");
    EXPECT_EQ(found->version, "21.0.1");
    EXPECT_EQ(std::count(events.files.begin(), events.files.end(), dir / "bin/java"), 1);
    EXPECT_EQ(events.files.front(), dir / "bin/java");
}

TEST(JvmProbe, VersionTexts) {
    const struct {
        std::string text;
        std::optional<std::uint32_t> major;
    } cases[] = {
        {"1.8.0_402", 8}, {"8u402", 8}, {"21.0.3", 21}, {"21", 21},    {"+17.0.2", 17},
        {"u402", {}},     {"1", {}},    {"", {}},       {"17-ea", {}}, {"99999999999.0", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_java_major(c.text), c.major) << c.text;
    }
    EXPECT_EQ(parse_java_version_output("Picked up X\r\nopenjdk version \"21.0.3\" 2024\n"),
              "21.0.3");
    EXPECT_EQ(parse_java_version_output("no quotes\n\"one\n"), std::nullopt);
    EXPECT_EQ(parse_java_version_output("\xff \"1\""), std::nullopt);
    EXPECT_EQ(jvm_compatibility(8, 8), std::make_pair(true, 0u));
    EXPECT_EQ(jvm_compatibility(8, 17).first, false);
    EXPECT_EQ(jvm_compatibility(17, 21), std::make_pair(true, 4u));
    EXPECT_EQ(jvm_compatibility(21, 17).first, false);
    EXPECT_EQ(required_jvm({}).component, "jre-legacy");
    EXPECT_EQ(jvm_component_for_major(18), std::nullopt);
}

TEST(JvmProbe, ProbesRunTogetherAndOnlyAGoodOneGetsAVersion) {
    TempDir dir;
    write(dir / "j17", "#!/bin/sh\necho 'openjdk version \"17.0.2\"' >&2\n");
    write(dir / "bad", "#!/bin/sh\necho 'openjdk version \"21.0.1\"' >&2\nexit 1\n");
    write(dir / "chatty",
          "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' x >&2\n"
          "echo '\nopenjdk version \"21.0.1\"' >&2\n");
    for (const char* name : {"j17", "bad", "chatty"}) {
        fs::permissions(dir / name, fs::perms::owner_all);
    }
    std::vector<Jvm> candidates;
    for (const char* name : {"j17", "bad", "none", "chatty"}) {
        candidates.push_back(Jvm{.file = dir / name});
    }
    // These probes end by themselves.
    probe_jvms(candidates, 17, kPatientProbes);
    EXPECT_EQ(candidates[0].version, "17.0.2");
    EXPECT_TRUE(candidates[0].compatible);
    EXPECT_EQ(candidates[1].version, std::nullopt);
    EXPECT_EQ(candidates[2].version, std::nullopt);
    // More output than a pipe holds is drained while the probe runs.
    EXPECT_EQ(candidates[3].version, "21.0.1");
    EXPECT_EQ(candidates[3].distance, 4u);
}

TEST(JvmProbe, AHangingProbeIsKilledAtItsLimit) {
    TempDir dir;
    const fs::path pid_file = dir / "pid";
    write(dir / "hang", "#!/bin/sh\necho $$ > '" + pid_file.native() + "'\nexec sleep 1000\n");
    fs::permissions(dir / "hang", fs::perms::owner_all);
    std::vector<Jvm> candidates{Jvm{.file = dir / "hang"}};
    // The limit is the subject here: a few short passes.
    probe_jvms(candidates, 17, JvmProbeLimits{5, std::chrono::milliseconds(20)});
    EXPECT_EQ(candidates[0].version, std::nullopt);
    // Gone: killed and reaped, not left running (when it got as far as naming itself).
    const std::string pid_text = read(pid_file);
    if (!pid_text.empty()) {
        EXPECT_NE(::kill(std::stoi(pid_text), 0), 0);
        EXPECT_EQ(errno, ESRCH);
    }
}

}  // namespace
}  // namespace tessarine
