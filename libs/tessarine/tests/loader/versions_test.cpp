/*
 * Tests loader version handling from text to disk to network. parse_loader_version turns version
 * text into three numbers. plan_loader maps a loader kind and version to a coordinate, game
 * version, check set and id. maven_metadata_versions and loader_version_prefix pick versions out
 * of metadata XML. missing_loader_file checks the files a plan needs under a libraries directory,
 * and fetch_maven_metadata gets the XML from a local test server. Each test builds its own TempDir
 * and server, and the network tests point XDG_CACHE_HOME inside that directory so any cache stays
 * there.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../vendor_world_fixture.hpp"
#include "tessarine/download_client.hpp"
#include "tessarine/install/loader/versions.hpp"
#include "testnet/server.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using test::verify_http_lines;
using zolvantia::testnet::Server;
using zolvantia::testsupport::TempDir;

TEST(LoaderVersions, ParseLoaderVersion) {
    const struct {
        const char* text;
        // With cut set, text after the numbers is cut off ("20.4.80-beta" gives 20, 4, 80);
        // without it the same text gives nothing.
        bool cut;
        std::optional<LoaderNumbers> numbers;
    } cases[] = {
        {"21.1.252", false, LoaderNumbers{21, 1, 252}},
        {"21.1", false, LoaderNumbers{21, 1, 0}},
        {"21.1.5.9", false, LoaderNumbers{21, 1, 5}},
        {"+21.+1", false, LoaderNumbers{21, 1, 0}},
        {"20.4.80-beta", true, LoaderNumbers{20, 4, 80}},
        {"20.4.80-beta", false, std::nullopt},
        {"21", false, std::nullopt},
        {"21.1.", false, std::nullopt},
        {"21..1", false, std::nullopt},
        {"+.1", false, std::nullopt},
        {"-1.2", false, std::nullopt},
        {"65535.0", false, LoaderNumbers{65535, 0, 0}},
        {"65536.0", false, std::nullopt},
        {"1.2a", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_loader_version(c.text, c.cut), c.numbers) << c.text;
    }
}

// For ForgeLoader::NeoForge the game version comes from the first two numbers: "21.1.252" gives
// 1.21.1, "21.0.3" gives 1.21 and "26.1.0" gives 26.1. For ForgeLoader::Forge it is the text
// before the dash, with "_pre4" shown as "-pre4". The 47.x NeoForge version maps to the
// net.neoforged:forge coordinate, but its id keeps the neoforge- prefix.
TEST(LoaderVersions, PlansOfLoaderVersions) {
    const VendorHosts hosts;
    const struct {
        ForgeLoader loader;
        const char* version;
        const char* coordinate;
        const char* game;
        // Chooses which files missing_loader_file asks for (see CheckSets). Here 21.10.37 gets set
        // 4 while 21.10.36 still gets set 3.
        int check_set;
        // Only 1.12.2-14.23.5.2847 and the 1.7.10 build are legacy; 1.12.2-14.23.5.2851 is not.
        bool legacy;
        bool outputs;
        const char* id;
    } cases[] = {
        {ForgeLoader::NeoForge, "21.1.252", "net.neoforged:neoforge:21.1.252", "1.21.1", 3, false,
         true, "neoforge-21.1.252"},
        {ForgeLoader::NeoForge, "21.10.37", "net.neoforged:neoforge:21.10.37", "1.21.10", 4, false,
         true, "neoforge-21.10.37"},
        {ForgeLoader::NeoForge, "21.10.36", "net.neoforged:neoforge:21.10.36", "1.21.10", 3, false,
         true, "neoforge-21.10.36"},
        {ForgeLoader::NeoForge, "26.1.0", "net.neoforged:neoforge:26.1.0", "26.1", 4, false, true,
         "neoforge-26.1.0"},
        {ForgeLoader::NeoForge, "26.1.2", "net.neoforged:neoforge:26.1.2", "26.1.2", 4, false, true,
         "neoforge-26.1.2"},
        {ForgeLoader::NeoForge, "20.4.80-beta", "net.neoforged:neoforge:20.4.80-beta", "1.20.4", 3,
         false, true, "neoforge-20.4.80-beta"},
        {ForgeLoader::NeoForge, "21.0.3", "net.neoforged:neoforge:21.0.3", "1.21", 3, false, true,
         "neoforge-21.0.3"},
        {ForgeLoader::NeoForge, "47.1.82", "net.neoforged:forge:47.1.82", "1.20.1", 3, false, true,
         "neoforge-47.1.82"},
        {ForgeLoader::Forge, "1.12.2-14.23.5.2847", "net.minecraftforge:forge:1.12.2-14.23.5.2847",
         "1.12.2", 1, true, false, "forge-1.12.2-14.23.5.2847"},
        {ForgeLoader::Forge, "1.12.2-14.23.5.2851", "net.minecraftforge:forge:1.12.2-14.23.5.2851",
         "1.12.2", 1, false, false, "forge-1.12.2-14.23.5.2851"},
        {ForgeLoader::Forge, "1.14.4-28.1.16", "net.minecraftforge:forge:1.14.4-28.1.16", "1.14.4",
         2, false, true, "forge-1.14.4-28.1.16"},
        {ForgeLoader::Forge, "1.20.1-47.1.3", "net.minecraftforge:forge:1.20.1-47.1.3", "1.20.1", 3,
         false, true, "forge-1.20.1-47.1.3"},
        {ForgeLoader::Forge, "1.7.10_pre4-10.12.1.1060",
         "net.minecraftforge:forge:1.7.10_pre4-10.12.1.1060", "1.7.10-pre4", 1, true, false,
         "forge-1.7.10_pre4-10.12.1.1060"},
        {ForgeLoader::Forge, "1.0-x.y", "net.minecraftforge:forge:1.0-x.y", "1.0", 1, false, false,
         "forge-1.0-x.y"},
    };
    for (const auto& c : cases) {
        auto plan = plan_loader(c.loader, c.version, hosts);
        ASSERT_TRUE(plan) << c.version << ": " << plan.error().debug();
        EXPECT_EQ(plan->target.loader.text(), c.coordinate) << c.version;
        EXPECT_EQ(plan->target.game_version, c.game) << c.version;
        EXPECT_EQ(plan->check_set, c.check_set) << c.version;
        EXPECT_EQ(plan->target.legacy_profile, c.legacy) << c.version;
        EXPECT_EQ(plan->target.check_outputs, c.outputs) << c.version;
        EXPECT_EQ(plan->version_id, c.id) << c.version;
    }
    // Refused texts are too few numbers, a trailing dot, a path walk through "/../", and a Forge
    // version with no loader part after the game version. Each fails with InstallerNotFound, which
    // carries the text exactly as given.
    for (auto [loader, version] :
         {std::pair{ForgeLoader::NeoForge, "21"}, std::pair{ForgeLoader::NeoForge, "21.1."},
          std::pair{ForgeLoader::NeoForge, "21.1.1/../x"}, std::pair{ForgeLoader::Forge, "1.20.1"},
          std::pair{ForgeLoader::Forge, "1.20.1-47/../../x"}}) {
        auto plan = plan_loader(loader, version, hosts);
        ASSERT_FALSE(plan) << version;
        const auto* e = std::get_if<ForgeError::InstallerNotFound>(&plan.error().value);
        ASSERT_NE(e, nullptr) << version;
        EXPECT_EQ(e->version, version);
    }
}

// Only unprefixed version elements count, wherever they sit, so the root element need not be
// metadata. A leading UTF-8 byte order mark is accepted, and text that is not XML gives an empty
// list.
TEST(LoaderVersions, MetadataVersionsThroughXml) {
    const struct {
        std::string xml;
        std::vector<std::string> versions;
    } cases[] = {
        {"\xEF\xBB\xBF<metadata><versioning><versions><version>1</version><version>2</version>"
         "</versions></versioning></metadata>",
         {"1", "2"}},
        // Prefixed names do not count; comments pass.
        {"<m xmlns:x='u'><x:version>9</x:version><!-- c --><version>3</version></m>", {"3"}},
        // Closed before any text: none, reading goes on.
        {"<m><version></version><version>4</version></m>", {"4"}},
        // The empty-element form ends the reading.
        {"<m><version>5</version><version/><version>6</version></m>", {"5"}},
        // A start tag before the text ends it.
        {"<m><version>7</version><version><b/>8</version><version>9</version></m>", {"7"}},
        // A tokenizer error keeps what was read.
        {"<m><version>10</version><version>11</version><<", {"10", "11"}},
        {"not xml", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maven_metadata_versions(c.xml), c.versions) << c.xml;
    }
}

// Builds a minimal metadata document with one version element per entry, in the given order. The
// values go in without escaping, so callers pass plain version text.
std::string metadata_of(const std::vector<std::string>& versions) {
    std::string xml = "<?xml version=\"1.0\"?><metadata><versioning><versions>";
    for (const auto& v : versions) {
        xml += "<version>" + v + "</version>";
    }
    return xml + "</versions></versioning></metadata>";
}

// The bool asks for stable versions only. For 1.21.1 it gives 21.1.10 and not 21.1.9, so the
// numbers compare as numbers. The -beta and -alpha builds are skipped until the flag is false. For
// 26.1 the fourth part is compared too, so 12 beats 5. Pre-release or unknown game versions give
// nothing.
TEST(LoaderVersions, NewestVersionForAGameVersion) {
    // The second document holds versions written with the game version in front; 1.20.1 is found
    // only there.
    MavenMetadata neo{metadata_of({"21.1.1", "21.1.9", "21.1.10", "21.1.11-beta", "21.1.12-alpha.1",
                                   "21.0.3", "26.1.0.5", "26.1.0.12"}),
                      metadata_of({"1.20.1-47.1.7", "1.20.1-47.1.82"}), ForgeLoader::NeoForge};
    EXPECT_EQ(loader_version_prefix(neo, "1.21.1", true), "21.1.10");
    EXPECT_EQ(loader_version_prefix(neo, "1.21.1", false), "21.1.12-alpha.1");
    EXPECT_EQ(loader_version_prefix(neo, "1.21", true), "21.0.3");
    EXPECT_EQ(loader_version_prefix(neo, "1.20.1", true), "1.20.1-47.1.82");
    EXPECT_EQ(loader_version_prefix(neo, "26.1", true), "26.1.0.12");
    EXPECT_EQ(loader_version_prefix(neo, "1.21-pre1", false), std::nullopt);
    EXPECT_EQ(loader_version_prefix(neo, "26.1-snapshot-1", false), std::nullopt);
    EXPECT_EQ(loader_version_prefix(neo, "1.19.2", false), std::nullopt);

    // No second document here. Even with the stable flag, 1.20.1-47.2.0-beta is picked over
    // 47.1.10. The game version 1.7.10-pre4 matches the "_pre4" spelling.
    MavenMetadata forge{metadata_of({"1.20.1-47.1.3", "1.20.1-47.1.10", "1.20.1-47.2.0-beta",
                                     "1.7.10_pre4-10.12.1.1060"}),
                        std::nullopt, ForgeLoader::Forge};
    EXPECT_EQ(loader_version_prefix(forge, "1.20.1", true), "1.20.1-47.2.0-beta");
    EXPECT_EQ(loader_version_prefix(forge, "1.7.10-pre4", true), "1.7.10_pre4-10.12.1.1060");
}

TEST(LoaderVersions, CheckSets) {
    TempDir root;
    const fs::path libs = root / "libraries";
    // Writes a one-byte file, creating its parent directories as it goes.
    auto touch = [&](const std::string& relative) {
        fs::create_directories((libs / relative).parent_path());
        std::ofstream(libs / relative) << "x";
    };
    auto plan3 = plan_loader(ForgeLoader::NeoForge, "21.1.252", VendorHosts{});
    ASSERT_TRUE(plan3);
    // The flag is given twice. Only the later value, 20240808, is checked: the srg file for
    // version 1 does not satisfy it, and no extra jar for version 1 is ever asked for.
    const std::vector<std::string> args = {"--fml.neoFormVersion", "1", "--fml.neoFormVersion",
                                           "20240808"};
    // Set 3 checks in a fixed order, reporting the first missing file: client jar, universal jar,
    // then the srg and extra jars of the MCP version.
    EXPECT_EQ(missing_loader_file(*plan3, libs, args), InstallReason::MissingClient);
    touch("net/neoforged/neoforge/21.1.252/neoforge-21.1.252-client.jar");
    EXPECT_EQ(missing_loader_file(*plan3, libs, args), InstallReason::MissingUniversal);
    touch("net/neoforged/neoforge/21.1.252/neoforge-21.1.252-universal.jar");
    // Without an MCP version the loader counts as installed.
    EXPECT_EQ(missing_loader_file(*plan3, libs, {}), std::nullopt);
    touch("net/minecraft/client/1.21.1-1/client-1.21.1-1-srg.jar");
    EXPECT_EQ(missing_loader_file(*plan3, libs, args), InstallReason::MissingSrg);
    touch("net/minecraft/client/1.21.1-20240808/client-1.21.1-20240808-srg.jar");
    EXPECT_EQ(missing_loader_file(*plan3, libs, args), InstallReason::MissingExtra);
    touch("net/minecraft/client/1.21.1-20240808/client-1.21.1-20240808-extra.jar");
    EXPECT_EQ(missing_loader_file(*plan3, libs, args), std::nullopt);

    // Set 4 checks the universal jar first, then the patched client jar. It never asks for srg or
    // extra jars, even though the MCP arguments are present.
    auto plan4 = plan_loader(ForgeLoader::NeoForge, "21.10.40", VendorHosts{});
    ASSERT_TRUE(plan4);
    EXPECT_EQ(missing_loader_file(*plan4, libs, args), InstallReason::MissingUniversal);
    touch("net/neoforged/neoforge/21.10.40/neoforge-21.10.40-universal.jar");
    EXPECT_EQ(missing_loader_file(*plan4, libs, args), InstallReason::MissingClient);
    touch("net/neoforged/minecraft-client-patched/21.10.40/minecraft-client-patched-21.10.40.jar");
    EXPECT_EQ(missing_loader_file(*plan4, libs, args), std::nullopt);

    // Set 2 reads --fml.mcpVersion. Its extra jar sits under the bare game version with an
    // -extra-stable suffix, not under the game version joined to the MCP version.
    auto plan2 = plan_loader(ForgeLoader::Forge, "1.14.4-28.1.16", VendorHosts{});
    ASSERT_TRUE(plan2);
    touch("net/minecraftforge/forge/1.14.4-28.1.16/forge-1.14.4-28.1.16-client.jar");
    touch("net/minecraftforge/forge/1.14.4-28.1.16/forge-1.14.4-28.1.16-universal.jar");
    const std::vector<std::string> mcp = {"--fml.mcpVersion", "20190829"};
    touch("net/minecraft/client/1.14.4-20190829/client-1.14.4-20190829-srg.jar");
    EXPECT_EQ(missing_loader_file(*plan2, libs, mcp), InstallReason::MissingExtra);
    touch("net/minecraft/client/1.14.4/client-1.14.4-extra-stable.jar");
    EXPECT_EQ(missing_loader_file(*plan2, libs, mcp), std::nullopt);

    // Set 1 needs no files: nothing exists for 1.12.2 and still nothing is reported missing.
    auto plan1 = plan_loader(ForgeLoader::Forge, "1.12.2-14.23.5.2847", VendorHosts{});
    ASSERT_TRUE(plan1);
    EXPECT_EQ(missing_loader_file(*plan1, libs, mcp), std::nullopt);
}

// Both NeoForge documents come from the neoforge_maven base, under net/neoforged/neoforge and
// net/neoforged/forge. That is why 1.20.1 resolves. The forge_maven base points at a path with no
// route, so the Forge fetch fails with a download error reached through mojang() and base().
TEST(LoaderVersions, FetchesMetadataOfBothLoaders) {
    TempDir root;
    ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").c_str());
    Server server;
    // Makes the client accept the test server's certificate authority.
    testing::trust_extra_ca(server.ca().ca_pem());
    server.route("GET", "/releases/net/neoforged/neoforge/maven-metadata.xml",
                 zolvantia::testnet::Reply{.body = metadata_of({"21.1.9"})});
    server.route("GET", "/releases/net/neoforged/forge/maven-metadata.xml",
                 zolvantia::testnet::Reply{.body = metadata_of({"1.20.1-47.1.82"})});
    VendorHosts hosts;
    hosts.neoforge_maven = server.url("/releases");
    hosts.forge_maven = server.url("/forge");

    auto neo = fetch_maven_metadata(ForgeLoader::NeoForge, hosts);
    ASSERT_TRUE(neo) << neo.error().debug();
    EXPECT_EQ(loader_version_prefix(*neo, "1.21.1", true), "21.1.9");
    EXPECT_EQ(loader_version_prefix(*neo, "1.20.1", true), "1.20.1-47.1.82");

    auto forge = fetch_maven_metadata(ForgeLoader::Forge, hosts);
    ASSERT_FALSE(forge);
    ASSERT_NE(forge.error().mojang(), nullptr);
    ASSERT_NE(forge.error().mojang()->base(), nullptr);
    EXPECT_TRUE(forge.error().mojang()->base()->is<BaseError::Download>());
}

// With ZOLVANTIA_VERIFY_HTTP set, the client writes diagnostic lines to standard error. The test
// captures them and counts the client_start and client_ready lines for the metadata URL, which
// must appear exactly once each.
TEST(LoaderVersions, TheForgeMetadataFetchWritesEachClientLineOnce) {
    TempDir root;
    ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").c_str());
    ScopedEnv verify("ZOLVANTIA_VERIFY_HTTP", "1");
    Server server;
    testing::trust_extra_ca(server.ca().ca_pem());
    server.route("GET", "/forge/net/minecraftforge/forge/maven-metadata.xml",
                 zolvantia::testnet::Reply{.body = metadata_of({"1.20.1-47.1.82"})});
    VendorHosts hosts;
    hosts.forge_maven = server.url("/forge");

    ::testing::internal::CaptureStderr();
    auto forge = fetch_maven_metadata(ForgeLoader::Forge, hosts);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(forge) << forge.error().debug();
    const std::string url = hosts.forge_maven + "/net/minecraftforge/forge/maven-metadata.xml";
    EXPECT_EQ(verify_http_lines(diagnostics, "client_start", url), 1) << diagnostics;
    EXPECT_EQ(verify_http_lines(diagnostics, "client_ready", url), 1) << diagnostics;
}

}  // namespace
}  // namespace tessarine
