/*
 * Tests the carried authlib-injector jar and the JVM options that load it. ensure_agent_jar writes
 * the embedded bytes into the runtime folder's zolvantia directory. It keeps a file that already
 * matches, replaces any other content, and refuses a carried copy that fails its digest or a
 * symbolic link on the path. agent_arguments turns the account service URL into a -javaagent
 * option plus seven -D properties, and the order test shows where these sit beside the account and
 * memory options after preparation and start. The last test loads the jar into the machine's Java
 * when one is installed.
 */
#include "launcher-core/game/agent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "launcher-core/game/launch_command.hpp"
#include "launcher-core/sha256.hpp"
#include "platform/process.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;

// RFC 8032, test 1.
const std::string kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

LauncherConfig config(std::string_view auth = "https://id.zolvantia.example") {
    return LauncherConfig{.catalog_url = *url::Url::parse("https://cdn.example/catalog.json"),
                          .auth_base_url = *url::Url::parse(auth),
                          .public_key = kKey,
                          .download_origins = {*url::Url::parse("https://cdn.example/")}};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An unchanged inode after the second call shows that the jar was not replaced by a newly written
// file.
std::uint64_t inode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

class AgentJarTest : public ::testing::Test {
  protected:
    fs::path runtime() const { return temp_ / "data" / "runtime"; }
    fs::path jar_file() const { return runtime() / "zolvantia" / "authlib-injector-1.2.8.jar"; }

    testsupport::TempDir temp_;
    // The bytes and the expected SHA-256 hex digest that each test compares the written files
    // against.
    const AgentJar jar_ = embedded_agent_jar();
};

TEST_F(AgentJarTest, TheCarriedJarMatchesItsDigest) {
    ASSERT_GT(jar_.bytes.size(), 4u);
    // A ZIP archive, which a jar is, begins with the bytes "PK"; the digest is 64 hex characters,
    // one for each half-byte of SHA-256.
    EXPECT_TRUE(jar_.bytes.starts_with("PK"));
    EXPECT_EQ(jar_.sha256.size(), 64u);
    EXPECT_EQ(sha256_hex(jar_.bytes), jar_.sha256);
}

TEST_F(AgentJarTest, WrittenOnceThenKept) {
    auto path = ensure_agent_jar(runtime());
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_EQ(*path, jar_file());
    EXPECT_EQ(read_file(jar_file()), jar_.bytes);
    const auto first = inode(jar_file());

    auto again = ensure_agent_jar(runtime());
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(inode(jar_file()), first) << "a right jar was written again";
}

TEST_F(AgentJarTest, DamagedOrForeignFilesAreReplaced) {
    std::string changed(jar_.bytes);
    // Three wrong contents: one bit flipped in the middle, an empty file, and the right bytes plus
    // one extra. Each must end up as the exact carried jar.
    changed[changed.size() / 2] ^= 0x01;
    const std::string cases[] = {changed, "", std::string(jar_.bytes) + "x"};
    for (const auto& bytes : cases) {
        fs::create_directories(jar_file().parent_path());
        std::ofstream(jar_file(), std::ios::binary | std::ios::trunc) << bytes;
        auto path = ensure_agent_jar(runtime());
        ASSERT_TRUE(path) << path.error().debug();
        EXPECT_EQ(read_file(jar_file()), jar_.bytes);
    }
    // No temporary file stays behind.
    std::size_t entries = 0;
    // Only the jar may remain in its folder, so no temporary file used while replacing may be left
    // behind.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(jar_file().parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(AgentJarTest, ADamagedCarriedCopyWritesNothing) {
    std::string bytes(jar_.bytes);
    // Flipping one bit makes the bytes disagree with the unchanged digest. The runtime folder must
    // not even be created, so the digest is checked before anything is written.
    bytes[10] ^= 0x20;
    auto path = ensure_agent_jar(runtime(), AgentJar{.bytes = bytes, .sha256 = jar_.sha256});
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().display(), kAgentDamagedText);
    EXPECT_FALSE(fs::exists(runtime()));
}

TEST_F(AgentJarTest, LinksAreRefused) {
    // A link in place of "zolvantia".
    fs::create_directories(runtime());
    fs::create_directories(temp_ / "elsewhere");
    // The link sits where the zolvantia folder would be, and the refusal must leave the link's
    // target untouched.
    fs::create_symlink(temp_ / "elsewhere", runtime() / "zolvantia");
    auto path = ensure_agent_jar(runtime());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().display(), "Ссылка в управляемой папке: установка остановлена");
    EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));

    // A link as the runtime folder itself.
    fs::create_symlink(temp_ / "elsewhere", temp_ / "linked-runtime");
    // Here the runtime path itself is a link; only the Invalid kind is checked, not the text.
    path = ensure_agent_jar(temp_ / "linked-runtime");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind(), CoreError::Kind::Invalid);
    EXPECT_TRUE(fs::is_empty(temp_ / "elsewhere"));
}

TEST_F(AgentJarTest, ArgumentsPointTheAgentAtTheAccountService) {
    auto args = agent_arguments(config(), runtime());
    ASSERT_TRUE(args) << args.error().debug();
    // A service URL without a path gains a trailing slash after the "=", while the next call shows
    // that a URL with a path is kept as given, with no slash added.
    EXPECT_EQ(*args, (std::vector<std::string>{
                         "-javaagent:" + jar_file().string() + "=https://id.zolvantia.example/",
                         "-Dauthlibinjector.disableHttpd",
                         "-Dauthlibinjector.noShowServerName",
                         "-Dauthlibinjector.mojangNamespace=disabled",
                         "-Dauthlibinjector.legacySkinPolyfill=disabled",
                         "-Dauthlibinjector.usernameCheck=enabled",
                         "-Dauthlibinjector.profileKey=enabled",
                         "-Dauthlibinjector.mojangAntiFeatures=enabled",
                     }));
    auto with_path = agent_arguments(config("https://id.zolvantia.example/api/v1"), runtime());
    ASSERT_TRUE(with_path);
    EXPECT_TRUE(with_path->front().ends_with("=https://id.zolvantia.example/api/v1"));
}

TEST_F(AgentJarTest, ArgumentRefusals) {
    LauncherConfig development = config();
    development.development = true;
    auto refused = agent_arguments(development, runtime());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Этот файл настроек предназначен только для разработки");
    // The runtime folder does not exist afterwards, which shows the development flag is refused
    // before the jar is written.
    EXPECT_FALSE(fs::exists(runtime())) << "the configuration is checked first";

    // The JVM would cut the jar path at the "=".
    refused = agent_arguments(config(), temp_ / "a=b" / "runtime");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), kAgentPathEqualsText);

    // Folder-name bytes that are not valid UTF-8 get their own text, separate from the "="
    // refusal.
    refused = agent_arguments(config(), temp_ / "\xff\xfe" / "runtime");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), kAgentPathText);
}

// Preparation applies the account, the agent and the memory once; the start
// applies the account and the memory again. The final order is the command's
// own JVM options, the agent's eight, the account service's seven, the memory
// eight, the main class and the game arguments.
TEST_F(AgentJarTest, TheFinalCommandLineOrder) {
    const auto service = config().auth_base_url;
    const Session first{
        .access_token = "first",
        .client_token = "c",
        .selected_profile = {.id = "0fabf4db4fc9e28984e52b5d08b5f9df", .name = "Steve"}};
    LaunchCommand command{
        .jvm_file = "/usr/bin/java",
        .mc_dir = temp_.path(),
        .main_class = "net.neoforged.Main",
        .jvm_args = {"-Xss1M", "-XX:+UseG1GC", "-Dminecraft.api.env=mojang", "-cp", "a.jar"},
        .game_args = {"--username", "", "--uuid", "", "--accessToken", "", "--quickPlayMultiplayer",
                      "play.example"},
    };
    // replace_auth_arguments fills the empty --username, --uuid and --accessToken values from the
    // first session; the later finish_launch_arguments with the second session must leave only the
    // second token.
    ASSERT_TRUE(replace_auth_arguments(command, first, service));
    auto agent = agent_arguments(config(), runtime());
    ASSERT_TRUE(agent);
    command.jvm_args.insert(command.jvm_args.end(), agent->begin(), agent->end());
    // Memory is applied twice, first 10240 and then 6144 MB. The expected list holds a single set
    // of eight memory options built from 6144, so the second call must replace the first rather
    // than add to it.
    ASSERT_TRUE(apply_memory_arguments(command.jvm_args, 10240));

    Session second = first;
    second.access_token = "second";
    ASSERT_TRUE(finish_launch_arguments(command, second, service));
    ASSERT_TRUE(apply_memory_arguments(command.jvm_args, 6144));

    // Of the command's own options, only -Xss1M, -cp and a.jar are expected to remain; the G1
    // collector option and the minecraft.api.env property are gone from the final line.
    std::vector<std::string> expected = {"-Xss1M", "-cp", "a.jar"};
    expected.insert(expected.end(), agent->begin(), agent->end());
    auto api = account_api_arguments(service);
    ASSERT_TRUE(api);
    expected.insert(expected.end(), api->begin(), api->end());
    for (const char* arg : {"-Xms2048M", "-Xmx6144M", "-XX:+UseZGC", "-XX:+ZGenerational",
                            "-XX:-CreateCoredumpOnCrash", "-XX:-HeapDumpOnOutOfMemoryError",
                            "-XX:-DumpReplayDataOnError", "-XX:ErrorFile=/dev/null"}) {
        expected.emplace_back(arg);
    }
    EXPECT_EQ(command.jvm_args, expected);
    EXPECT_EQ(command.game_args,
              (std::vector<std::string>{"--username", "Steve", "--uuid",
                                        "0fabf4db4fc9e28984e52b5d08b5f9df", "--accessToken",
                                        "second", "--quickPlayMultiplayer", "play.example"}));
}

// The jar of this build is an agent the machine's Java accepts.
TEST_F(AgentJarTest, JavaLoadsTheAgent) {
    // The test depends on Java at this fixed path and is skipped, not failed, when it is absent.
    if (!fs::exists("/usr/bin/java")) {
        GTEST_SKIP() << "no Java on this machine";
    }
    auto args = agent_arguments(config(), runtime());
    ASSERT_TRUE(args);
    platform::SpawnOptions options;
    // Without its performance-data file, which would outlive it in /tmp.
    options.arguments = {"-XX:-UsePerfData", args->front(), "-version"};
    auto java = platform::spawn_process("/usr/bin/java", options);
    ASSERT_TRUE(java) << java.error().message();
    EXPECT_EQ(*java->wait(), 0);
}

}  // namespace
}  // namespace zolvantia::core
