#include <gtest/gtest.h>

#include "tessarine/install/base/launch_arguments.hpp"

namespace tessarine {
namespace {

namespace fs = std::filesystem;

LoadedVersion version(std::string_view json) {
    auto metadata = read_version_metadata_text(json);
    EXPECT_TRUE(metadata) << json;
    return LoadedVersion{metadata->id, "/v/" + metadata->id, std::move(*metadata)};
}

TEST(PlaceholderPasses, BasePassReplacesKnownKeysOnce) {
    BaseInstaller installer;
    installer.version = "leaf";
    installer.launcher_name = "${version_name}";
    Hierarchy hierarchy{version(R"({"id":"leaf"})"), version(R"({"id":"root","type":"release"})")};
    const std::vector<fs::path> classes{"/l/a.jar", "/l/with:colon.jar", "/v/leaf/leaf.jar"};
    BasePlaceholders base;
    base.class_files = &classes;
    base.natives_dir = "/bin/leaf-x";
    base.mc_dir = "/game";
    base.libraries_dir = "/l";
    base.assets_dir = "/a";
    base.installer = &installer;
    base.hierarchy = &hierarchy;
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"${version_name}", "leaf"},
        {"-Dx=${version_type}", "-Dx=release"},
        // A value that itself holds a placeholder is inserted as it is.
        {"${launcher_name}/${launcher_version}", "${version_name}/5.0.5"},
        {"${natives_directory}:${library_directory}:${game_directory}:${assets_root}",
         "/bin/leaf-x:/l:/game:/a"},
        {"${classpath}", R"(/l/a.jar:"/l/with:colon.jar":/v/leaf/leaf.jar)"},
        {"${classpath_separator}", ":"},
        // Keys without a value here stay.
        {"${game_assets} ${assets_index_name}", "${game_assets} ${assets_index_name}"},
        // Unknown, empty and nested keys stay, and the scan goes on after their "}".
        {"${unknown}${}${a${version_name}}${version_name}", "${unknown}${}${a${version_name}}leaf"},
        {"tail ${", "tail ${"},
        {"${version_name ${no_close", "${version_name ${no_close"},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        texts.push_back(c.text);
    }
    expand_placeholders(texts, base);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], cases[i].expected) << cases[i].text;
    }

    BaseInstaller unnamed;
    base.installer = &unnamed;
    base.virtual_assets_dir = fs::path("/a/virtual/legacy");
    base.assets_index_name = "legacy";
    std::vector<std::string> defaults{"${launcher_name} ${launcher_version}",
                                      "${game_assets} ${assets_index_name}"};
    expand_placeholders(defaults, base);
    EXPECT_EQ(defaults, (std::vector<std::string>{"tessarine 5.0.5", "/a/virtual/legacy legacy"}));
}

TEST(PlaceholderPasses, IdentityResolutionAndQuickPlay) {
    IdentityPlaceholders identity{"Steve", {}, "", "x1", "msa", "cid"};
    identity.uuid[0] = 0xab;
    identity.uuid[15] = 0x01;
    std::vector<std::string> texts{"--session", "${auth_session}", "${auth_uuid}",
                                   "${auth_player_name}:${user_type}:${clientid}:${auth_xuid}",
                                   "${user_properties}"};
    expand_placeholders(texts, identity);
    EXPECT_EQ(texts, (std::vector<std::string>{"--session", "", "ab000000000000000000000000000001",
                                               "Steve:msa:cid:x1", "{}"}));
    identity.access_token = "tok";
    std::vector<std::string> session{"${auth_session}"};
    expand_placeholders(session, identity);
    EXPECT_EQ(session[0], "token:tok:ab000000000000000000000000000001");

    bool replaced = false;
    std::vector<std::string> jvm{"-Xmx1G"};
    expand_placeholders(jvm, ResolutionPlaceholders{854, 480}, &replaced);
    EXPECT_FALSE(replaced);
    std::vector<std::string> game{"--width", "${resolution_width}", "${resolution_height}"};
    expand_placeholders(game, ResolutionPlaceholders{854, 480}, &replaced);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(game, (std::vector<std::string>{"--width", "854", "480"}));

    replaced = false;
    std::vector<std::string> play{"${quickPlayMultiplayer}", "${quickPlaySingleplayer}"};
    expand_placeholders(play, QuickPlay{QuickPlay::Multiplayer{"mc.example", 25565}}, &replaced);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(play, (std::vector<std::string>{"mc.example:25565", "${quickPlaySingleplayer}"}));
}

TEST(LaunchArguments, PathPlaceholderAndLegacySplit) {
    EXPECT_EQ(expand_path_placeholder("-Dlog=${path} ${path}${path}", "/a/${path}"),
              "-Dlog=/a/${path} /a/${path}/a/${path}");
    EXPECT_EQ(split_legacy_arguments("  --a  b\t\tc\xe3\x80\x80"
                                     "d \xe2\x80\x83"),
              (std::vector<std::string>{"--a", "b", "c", "d"}));
    EXPECT_TRUE(split_legacy_arguments(" \n ").empty());
    EXPECT_EQ(legacy_jvm_arguments().size(), 5u);
    EXPECT_EQ(legacy_jvm_arguments()[4], "${classpath}");
}

TEST(LaunchArguments, HierarchyWalk) {
    const std::string modern_leaf =
        R"({"id":"loader","arguments":{"jvm":["-Dleaf",{"rules":[],"value":"never"},)"
        R"({"value":["a","b"]}],"game":["--leafgame"]}})";
    // Modern documents contribute leaf first.
    ArgumentLists modern = hierarchy_arguments(
        {version(modern_leaf),
         version(R"({"id":"game","arguments":{"jvm":["-Droot"],"game":["--root"]}})")},
        {});
    EXPECT_EQ(modern.jvm, (std::vector<std::string>{"-Dleaf", "a", "b", "-Droot"}));
    EXPECT_EQ(modern.game, (std::vector<std::string>{"--leafgame", "--root"}));
    // A legacy parent replaces what the leaf gave and ends the walk.
    ArgumentLists legacy = hierarchy_arguments(
        {version(modern_leaf), version(R"({"id":"old","minecraftArguments":" --x  y "})"),
         version(R"({"id":"older","arguments":{"jvm":["-Dnever"]}})")},
        {});
    EXPECT_EQ(legacy.jvm, legacy_jvm_arguments());
    EXPECT_EQ(legacy.game, (std::vector<std::string>{"--x", "y"}));
}

TEST(LaunchArguments, GameCommandOrder) {
    Game game{"/jvm/bin/java",
              "/game",
              "net.minecraft.client.main.Main",
              {"-Xmx2G", "-cp", "x"},
              {"--demo"}};
    GameCommand command = game_command(game);
    EXPECT_EQ(command.program, "/jvm/bin/java");
    EXPECT_EQ(command.working_dir, "/game");
    EXPECT_EQ(command.arguments,
              (std::vector<std::string>{"-Xmx2G", "-cp", "x", "net.minecraft.client.main.Main",
                                        "--demo"}));
}

}  // namespace
}  // namespace tessarine
