/*
 * Tests the Mojang install layer in two parts. The first part covers its plain rules: legacy proxy
 * ports, which LWJGL versions are accepted, offline identities and fetch excludes. The second part
 * runs full installs against the fixture's served vendor world. A Recorder keeps every event's tag
 * in arrival order, so a test can count events and compare where each one first appears. Installs
 * run with strict checks in a private runtime folder. Tests then read back the version document on
 * disk, the server's requests and the game or JVM arguments that were built.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../vendor_world_fixture.hpp"
#include "tessarine/install/mojang/moj_install.hpp"

namespace tessarine {
namespace {

namespace fs = std::filesystem;

using test::read;
using test::verify_http_lines;
using test::write;

// count gives how many times an event type occurred. position gives the index of its first
// occurrence, or tags.size() when it never occurred, so an absent event compares as later than
// every recorded one.
struct Recorder final : MojHandler {
    std::vector<std::uint8_t> tags;
    void on_event(Event& event) override { tags.push_back(event_tag(event)); }
    template <class T>
    long count() const {
        return std::count(tags.begin(), tags.end(), event_tag_of<T>);
    }
    template <class T>
    std::ptrdiff_t position() const {
        return std::find(tags.begin(), tags.end(), event_tag_of<T>) - tags.begin();
    }
};

// True only when `run` appears as adjacent elements in the same order, so {"--width", "1280"}
// matches only when the value directly follows its flag.
bool contains_run(const std::vector<std::string>& args, const std::vector<std::string>& run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// std::nullopt means no proxy port is expected for that id. Each failure prints the id of its
// case.
TEST(MojRules, LegacyProxyPorts) {
    const struct {
        const char* id;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"1.2", std::nullopt},    {"1.0", 11707},           {"1.5", 11707},
        {"1.2.5", 11707},         {"1.5.2", 11707},         {"1.6.4", std::nullopt},
        {"13w16a", 11707},        {"13w16c", std::nullopt}, {"a1.0.4", 80},
        {"a1.1.2_01", 11702},     {"b1.7.3", 11705},        {"a1.", 11705},
        {"1.21.1", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(legacy_proxy_port(c.id), c.port) << c.id;
    }
}

TEST(MojRules, LwjglVersions) {
    // "3.2.3" is accepted while "3.2.2" is refused, and ids with a missing or non-numeric part, or
    // an empty id, are refused.
    for (const char* ok : {"3.2.3", "3.3.1", "3.10", "3.+4.0"}) {
        EXPECT_TRUE(lwjgl_fix_supported(ok)) << ok;
    }
    for (const char* refused : {"3.2.2", "3.1", "2.9.4", "3.", "3.x", "3.99999999999", ""}) {
        EXPECT_FALSE(lwjgl_fix_supported(refused)) << refused;
    }
}

TEST(MojRules, OfflineIdentities) {
    MojInstaller installer = new_moj_installer(MojVersion{}, "/nonexistent");
    installer.access_token = "token";
    installer.user_type = "msa";
    installer.xuid = "x";
    installer.client_id = "client";
    // Setting an offline name clears the access token, user type and xuid but keeps client_id, as
    // the checks below show.
    set_offline_player_name(installer, "Notch");
    // The well-known offline UUID of this name.
    EXPECT_EQ(uuid_text(installer.uuid), "b50ad385-829d-3141-a216-7e7d7539ba7f");
    EXPECT_EQ(installer.username, "Notch");
    EXPECT_TRUE(installer.access_token.empty() && installer.user_type.empty() &&
                installer.xuid.empty());
    EXPECT_EQ(installer.client_id, "client");

    // set_offline_identity cuts the name to 16 bytes: the 20-letter name keeps "abcdefghijklmnop".
    set_offline_identity(installer, installer.uuid, "abcdefghijklmnopqrst");
    EXPECT_EQ(installer.username, "abcdefghijklmnop");
    // A cut inside a two-byte character keeps the text whole.
    set_offline_identity(installer, installer.uuid, "abcdefghijklmno\xc3\xa9z");
    // At 16 bytes the cut would fall after the first byte of the two-byte é, so the name drops to
    // the 15 ASCII bytes.
    EXPECT_EQ(installer.username, "abcdefghijklmno");
    set_offline_player_name(installer, "abcdefghijklmnopqrst");
    // set_offline_player_name applies no such cut: all 20 letters are kept.
    EXPECT_EQ(installer.username, "abcdefghijklmnopqrst");

    apply_offline_identity(installer, installer.uuid);
    // apply_offline_identity derives the name from the first 8 characters of the UUID text.
    EXPECT_EQ(installer.username, uuid_text(installer.uuid).substr(0, 8));
}

TEST(MojRules, FetchExcludes) {
    FetchExclude all{FetchExclude::All{}};
    FetchExclude exact{FetchExclude::Exact{"neoforge-21.1.252"}};
    FetchExclude pattern{FetchExclude::Pattern{std::make_shared<re2::RE2>("forge")}};
    EXPECT_TRUE(all.matches("anything"));
    EXPECT_TRUE(exact.matches("neoforge-21.1.252"));
    EXPECT_FALSE(exact.matches("neoforge-21.1.25"));
    EXPECT_TRUE(pattern.matches("neoforge-21.1.252"));
    EXPECT_FALSE(pattern.matches("1.21.1"));
}

class MojInstallTest : public test::VendorWorldTest {
  protected:
    // Points the base installer at the served world and turns on all three strict checks, so every
    // file is verified rather than taken on trust.
    MojInstaller installer(MojVersion version) const {
        MojInstaller moj = new_moj_installer(std::move(version), root_ / "runtime");
        use_world(moj.base);
        moj.base.strict_assets_check = true;
        moj.base.strict_libraries_check = true;
        moj.base.strict_jvm_check = true;
        return moj;
    }

    // The version document lives at runtime/versions/<id>/<id>.json.
    fs::path document() const {
        const std::string& id = world_.options().version_id;
        return root_ / "runtime/versions" / id / (id + ".json");
    }
};

TEST_F(MojInstallTest, LatestReleaseFromAnEmptyFolderWithTheFixes) {
    MojInstaller moj = installer(MojVersion{MojVersion::Release{}});
    moj.quick_play = QuickPlay{QuickPlay::Multiplayer{"play.example", 25570}};
    moj.resolution = std::pair<std::uint16_t, std::uint16_t>{1280, 720};
    moj.disable_multiplayer = true;
    moj.disable_chat = true;
    Recorder events;
    auto game = moj_install(moj, events);
    ASSERT_TRUE(game) << game.error().debug();

    // Release{} resolves to the world's version id, which is written back into moj.base.version.
    EXPECT_EQ(moj.base.version, world_.options().version_id);
    EXPECT_EQ(read(document()), world_.version_document());
    EXPECT_EQ(events.count<MojEvent::VersionFetching>(), 1);
    EXPECT_EQ(events.count<MojEvent::VersionFetched>(), 1);
    EXPECT_EQ(events.count<MojEvent::VersionInvalidated>(), 0);
    // The fetch happens before the base layer loads the document, so a single fetch serves the
    // load.
    EXPECT_LT(events.position<MojEvent::VersionFetched>(),
              events.position<BaseEvent::VersionLoaded>());

    // No identity was set: the host's offline identity fills both fields.
    EXPECT_EQ(moj.username.size(), 8u);
    EXPECT_EQ(moj.username, uuid_text(moj.uuid).substr(0, 8));
    EXPECT_TRUE(contains_run(game->game_args, {"--username", moj.username}));

    // The document has no quick-play placeholder: the legacy form is appended.
    EXPECT_TRUE(contains_run(game->game_args, {"--server", "play.example", "--port", "25570"}));
    EXPECT_EQ(events.count<MojEvent::QuickPlayFallback>(), 1);
    // Its resolution argument was filled, so no fallback.
    EXPECT_TRUE(contains_run(game->game_args, {"--width", "1280"}));
    EXPECT_EQ(events.count<MojEvent::ResolutionFallback>(), 0);
    EXPECT_EQ(events.count<MojEvent::ResolutionUnsupported>(), 0);
    // Guards the size() - 2 index below.
    ASSERT_GE(game->game_args.size(), 2u);
    // Both disable flags come last, multiplayer before chat.
    EXPECT_EQ(game->game_args[game->game_args.size() - 2], "--disableMultiplayer");
    EXPECT_EQ(game->game_args.back(), "--disableChat");
    // 1.21.1 needs neither legacy fix.
    EXPECT_EQ(events.count<MojEvent::LegacyProxyFixed>(), 0);
    EXPECT_EQ(events.count<MojEvent::LegacyMergeSortFixed>(), 0);
}

TEST_F(MojInstallTest, TheManifestFetchWritesEachClientLineOnce) {
    // With the variable set for this scope, the client writes its HTTP diagnostics to stderr,
    // which is captured here. Each of the client_start and client_ready lines must appear exactly
    // once for the manifest URL.
    ScopedEnv verify("ZOLVANTIA_VERIFY_HTTP", "1");
    const VendorHosts hosts = installer(MojVersion{MojVersion::Release{}}).base.hosts;
    NoopDownloadHandler quiet;
    ::testing::internal::CaptureStderr();
    auto manifest = fetch_version_manifest(hosts, quiet);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(manifest) << manifest.error().debug();
    const std::string url = version_manifest_url(hosts);
    EXPECT_EQ(verify_http_lines(diagnostics, "client_start", url), 1) << diagnostics;
    EXPECT_EQ(verify_http_lines(diagnostics, "client_ready", url), 1) << diagnostics;
}

TEST_F(MojInstallTest, AStaleDocumentIsReplacedAndASetIdentityKept) {
    // The trailing space makes the file on disk differ from the served document, so the layer
    // invalidates it and fetches again.
    write(document(), world_.version_document() + " ");
    MojInstaller moj = installer(MojVersion{MojVersion::Name{world_.options().version_id}});
    set_offline_player_name(moj, "Player_1");
    moj.quick_play = QuickPlay{QuickPlay::Singleplayer{"World"}};
    Recorder events;
    auto game = moj_install(moj, events);
    ASSERT_TRUE(game) << game.error().debug();
    EXPECT_EQ(read(document()), world_.version_document());
    const auto invalidated = events.position<MojEvent::VersionInvalidated>();
    // The layer fetches while it handles VersionMissing, then passes it on.
    EXPECT_LT(invalidated, events.position<MojEvent::VersionFetching>());
    EXPECT_LT(events.position<MojEvent::VersionFetched>(),
              events.position<BaseEvent::VersionMissing>());
    EXPECT_EQ(events.count<MojEvent::VersionFetched>(), 1);
    EXPECT_EQ(moj.username, "Player_1");
    EXPECT_TRUE(contains_run(game->game_args, {"--username", "Player_1"}));
    // Only multiplayer has a legacy form.
    EXPECT_EQ(events.count<MojEvent::QuickPlayUnsupported>(), 1);
    EXPECT_EQ(events.count<MojEvent::QuickPlayFallback>(), 0);

    // A second run finds the document current and fetches nothing more.
    Recorder again;
    // The same installer runs again against the document the first run wrote.
    ASSERT_TRUE(moj_install(moj, again));
    EXPECT_EQ(
        again.count<MojEvent::VersionInvalidated>() + again.count<MojEvent::VersionFetching>(), 0);
}

TEST_F(MojInstallTest, TheLwjglFixFetchesTheNativesOfThisSystem) {
    // A leaf that names an old LWJGL on top of the world's version.
    const std::string leaf = "lwjgl-leaf";
    // The leaf inherits the world's version and names LWJGL 3.2.2, which fix_lwjgl replaces with
    // 3.3.1.
    write(root_ / "runtime/versions" / leaf / (leaf + ".json"),
          R"({"id":")" + leaf + R"(","inheritsFrom":")" + world_.options().version_id +
              R"(","libraries":[{"name":"org.lwjgl:lwjgl:3.2.2"}]})");
    // Only the classes jar and the Linux natives are routed, so a request for natives of another
    // system would not be served.
    const std::string jars = "/maven2/org/lwjgl/lwjgl/3.3.1/";
    server_.route("GET", jars + "lwjgl-3.3.1.jar", zolvantia::testnet::Reply{.body = "classes"});
    server_.route("GET", jars + "lwjgl-3.3.1-natives-linux.jar",
                  zolvantia::testnet::Reply{.body = "linux natives"});
    MojInstaller moj = installer(MojVersion{MojVersion::Name{leaf}});
    // Sends the Maven Central lookups to the test server.
    moj.base.hosts.maven_central = server_.url("/maven2");
    moj.fix_lwjgl = "3.3.1";
    Recorder events;
    auto game = moj_install(moj, events);
    ASSERT_TRUE(game) << game.error().debug();

    // The class path is the argument after "-cp", and the two asserts guard that dereference.
    const auto cp = std::find(game->jvm_args.begin(), game->jvm_args.end(), "-cp");
    ASSERT_NE(cp, game->jvm_args.end());
    ASSERT_NE(cp + 1, game->jvm_args.end());
    const std::string& class_path = *(cp + 1);
    // fs::canonical resolves any symlink in root_, so the expected jar paths are in resolved form.
    const fs::path libraries = fs::canonical(root_ / "runtime/libraries");
    for (const char* jar : {"lwjgl-3.3.1.jar", "lwjgl-3.3.1-natives-linux.jar"}) {
        EXPECT_NE(class_path.find((libraries / "org/lwjgl/lwjgl/3.3.1" / jar).native()),
                  std::string::npos)
            << class_path;
    }
    EXPECT_EQ(read(libraries / "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"),
              "linux natives");
    // Neither the class path nor any request may name Windows natives.
    EXPECT_EQ(class_path.find("natives-windows"), std::string::npos) << class_path;
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.path.find("natives-windows"), std::string::npos) << request.path;
    }
}

TEST_F(MojInstallTest, FailuresOfTheLayer) {
    {
        // Excluded and missing, with no manifest loaded: the base installer's error.
        MojInstaller moj = installer(MojVersion{MojVersion::Name{world_.options().version_id}});
        // With every version excluded from fetching and nothing on disk, the failure surfaces as
        // the base installer's VersionNotFound for the requested id.
        moj.fetch_exclude.push_back(FetchExclude{FetchExclude::All{}});
        Recorder events;
        auto game = moj_install(moj, events);
        ASSERT_FALSE(game);
        ASSERT_NE(game.error().base(), nullptr);
        const auto* missing = game.error().base()->get<BaseError::VersionNotFound>();
        ASSERT_NE(missing, nullptr) << game.error().debug();
        EXPECT_EQ(missing->version, world_.options().version_id);
    }
    {
        MojInstaller moj = installer(MojVersion{MojVersion::Name{world_.options().version_id}});
        // "3.1" is refused by the LWJGL rule, so the install fails with LwjglFixNotFound carrying
        // that text.
        moj.fix_lwjgl = "3.1";
        Recorder events;
        auto game = moj_install(moj, events);
        ASSERT_FALSE(game);
        const auto* lwjgl = std::get_if<MojError::LwjglFixNotFound>(&game.error().value);
        ASSERT_NE(lwjgl, nullptr) << game.error().debug();
        EXPECT_EQ(lwjgl->version, "3.1");
        // The filter event that failed was not passed on.
        EXPECT_EQ(events.count<BaseEvent::LibrariesFilter>(), 0);
    }
    {
        MojInstaller moj = installer(MojVersion{MojVersion::Release{}});
        // The manifest URL now points at an unrouted path on the server, so its fetch fails as a
        // base Download error.
        moj.base.hosts.metadata = server_.url("/missing");
        Recorder events;
        auto game = moj_install(moj, events);
        ASSERT_FALSE(game);
        ASSERT_NE(game.error().base(), nullptr);
        EXPECT_TRUE(game.error().base()->is<BaseError::Download>()) << game.error().debug();
    }
}

}  // namespace
}  // namespace tessarine
