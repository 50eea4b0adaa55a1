/*
 * Tests the launch-command helpers and spawn_game. The first tests drive the argument editors
 * directly on plain vectors: replace_arg_value, account_api_arguments, filter_jvm_args,
 * is_allowed_jvm_arg and apply_memory_arguments. They then drive replace_auth_arguments and
 * finish_launch_arguments, which combine those editors on a LaunchCommand. The FakeGame fixture
 * replaces Java with a shell script that writes what it received into the instance folder. Those
 * tests can then check the argument order, working folder, environment, descriptors and session of
 * the started process, and also the memory check that runs before anything starts.
 */
#include "launcher-core/game/launch_command.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher-core/game/memory_policy.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Bytes in one GiB. Memory probes report bytes, so figures such as 4 * kGiB - 1 sit one byte below
// a boundary.
constexpr std::uint64_t kGiB = 1'073'741'824;

// Builds a Session with a fixed client token. The defaults give the name and token that the
// expected game arguments below contain.
Session session_for(std::string id, std::string name = "Steve_01", std::string token = "tok-A") {
    return Session{.access_token = std::move(token),
                   .client_token = "client",
                   .selected_profile = {.id = std::move(id), .name = std::move(name)}};
}

// The hyphenated, lower-case text form of the account UUID. The prepared commands carry it in the
// 32-digit form without hyphens.
const std::string kProfileId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Parses a fixed URL for a test. A parse failure is recorded against the calling test together
// with the text.
url::Url base(std::string_view text) {
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// A command as an installation leaves it. The --username, --uuid and --accessToken values are the
// ones replace_auth_arguments overwrites, at game_args indexes 1, 5 and 7. --version and
// --userType keep their values.
LaunchCommand installed_command() {
    return LaunchCommand{
        .jvm_file = "/usr/bin/java",
        .mc_dir = "/tmp/instance",
        .main_class = "net.neoforged.Main",
        .jvm_args = {"-Xmx2G", "-Djava.library.path=/natives", "-cp", "a.jar:b.jar"},
        .game_args = {"--username", "Player", "--version", "1.21.1", "--uuid",
                      "00000000000000000000000000000000", "--accessToken", "", "--userType", "msa"},
    };
}

// Compares the display() form of an error, whereas the ReplaceArgValue test compares detail().
std::string error_text(const CoreError& error) {
    return error.display();
}

// A value is replaced only when the key appears exactly once, matches case-sensitively and is
// followed by another element. Each refusal leaves the list unchanged.
TEST(ReplaceArgValue, ExactlyOneKeyWithAValueAfterIt) {
    struct Case {
        Args args;
        // The refusal texts differ: a missing, repeated, differently cased or "--uuid=1" key gives
        // kAmbiguousProfileText, while a key that is the last element gives kUnsupportedAuthText.
        Args expected;  // empty: refused with `text`
        std::string_view text;
    };
    const Case cases[] = {
        {{"--uuid", "old", "--x"}, {"--uuid", "new", "--x"}, {}},
        {{"--a", "--uuid", "old"}, {"--a", "--uuid", "new"}, {}},
        {{"--a", "1"}, {}, kAmbiguousProfileText},
        {{"--uuid", "1", "--uuid", "2"}, {}, kAmbiguousProfileText},
        {{"--UUID", "1"}, {}, kAmbiguousProfileText},
        {{"--uuid=1"}, {}, kAmbiguousProfileText},
        {{"--a", "--uuid"}, {}, kUnsupportedAuthText},
    };
    for (const auto& c : cases) {
        // A copy is edited so that a refused case can be compared with its untouched input.
        Args args = c.args;
        auto replaced = replace_arg_value(args, "--uuid", "new");
        if (c.expected.empty()) {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().detail(), c.text);
            EXPECT_EQ(args, c.args);
        } else {
            ASSERT_TRUE(replaced) << replaced.error().detail();
            EXPECT_EQ(args, c.expected);
        }
    }
}

// Whatever the input path, the prefix always ends in exactly one slash. Duplicate slashes
// collapse, an empty path becomes "/", and the query and fragment are dropped while the port is
// kept.
TEST(AccountApiArguments, PathEndsInOneSlash) {
    struct Case {
        std::string_view base;
        std::string_view prefix;
    };
    const Case cases[] = {
        {"https://id.example/api", "https://id.example/api/"},
        {"https://id.example/api/", "https://id.example/api/"},
        {"https://id.example/api//", "https://id.example/api/"},
        {"https://id.example", "https://id.example/"},
        {"https://id.example/", "https://id.example/"},
        {"https://id.example:8443/a/b?q=1#frag", "https://id.example:8443/a/b/"},
    };
    for (const auto& c : cases) {
        auto args = account_api_arguments(base(c.base));
        ASSERT_TRUE(args) << c.base;
        const std::string p(c.prefix);
        // Seven properties come out in a fixed order. Profiles share the account path, and
        // discovery appends a deeper path to the same prefix.
        EXPECT_EQ(*args,
                  (Args{"-Dminecraft.api.env=custom", "-Dminecraft.api.auth.host=" + p + "auth",
                        "-Dminecraft.api.account.host=" + p + "account",
                        "-Dminecraft.api.profiles.host=" + p + "account",
                        "-Dminecraft.api.session.host=" + p + "session",
                        "-Dminecraft.api.services.host=" + p + "services",
                        "-Dminecraft.api.discovery.host=" + p + "discovery/minecraft/client"}))
            << c.base;
    }
    // A URL with no host-and-path form, such as a mailto address, is refused with
    // kBadAccountServiceText.
    auto opaque = account_api_arguments(base("mailto:someone@example.com"));
    ASSERT_FALSE(opaque);
    EXPECT_EQ(opaque.error().detail(), kBadAccountServiceText);
}

// Matching is by key only: the text before '=', or the whole argument when it has none.
// "-Dminecraft.api.env" and its "=mojang" form both go, but "-Dminecraft.api.authX=1" stays
// because its key differs from "-Dminecraft.api.auth.host".
TEST(FilterJvmArgs, ByKeyOnly) {
    Args args = {"-Dminecraft.api.auth.host=https://elsewhere/", "-Dminecraft.api.authX=1",
                 "-Dminecraft.api.env", "-Dkeep=1", "-Dminecraft.api.env=mojang"};
    filter_jvm_args(args, {"-Dminecraft.api.env=custom", "-Dminecraft.api.auth.host=x"});
    EXPECT_EQ(args, (Args{"-Dminecraft.api.authX=1", "-Dkeep=1"}));
}

// false marks heap sizes, collector choices, G1 tuning, signed ZGenerational, and error and
// heap-dump options, which are the kinds the memory test below sees replaced. Matching is
// case-sensitive and needs the exact form: "-xmx4G", the truncated "-Xm" and unsigned
// "-XX:ZGenerational" pass.
TEST(JvmArgs, AllowedTable) {
    const std::pair<std::string_view, bool> cases[] = {
        {"-Xmx4G", false},
        {"-Xms512M", false},
        {"-XX:+UseG1GC", false},
        {"-XX:-UseParallelGC", false},
        {"-XX:+UseZGC", false},
        {"-XX:+UseStringDeduplication", true},
        {"-XX:G1NewSizePercent=20", false},
        {"-XX:+G1UseAdaptiveIHOP", false},
        {"-XX:-G1UseAdaptiveIHOP", false},
        {"-XX:+ZGenerational", false},
        {"-XX:-ZGenerational", false},
        {"-XX:ZGenerational", true},
        {"-XX:ErrorFile=/tmp/x", false},
        {"-XX:HeapDumpPath=x", false},
        {"-XX:+HeapDumpOnOutOfMemoryError", false},
        {"-XX:-CreateCoredumpOnCrash", false},
        {"-XX:+DumpReplayDataOnError", false},
        {"-xmx4G", true},
        {"-Xm", true},
        {"-Dfoo=bar", true},
        {"-javaagent:/x.jar=https://id/", true},
        {"-Dminecraft.api.env=custom", true},
    };
    for (const auto& [arg, allowed] : cases) {
        EXPECT_EQ(is_allowed_jvm_arg(arg), allowed) << arg;
    }
}

// The full set that apply_memory_arguments writes for a 6144 MiB maximum. The minimum stays 2048
// whatever maximum is chosen.
const Args kFixedMemory6144 = {
    "-Xms2048M",
    "-Xmx6144M",
    "-XX:+UseZGC",
    "-XX:+ZGenerational",
    "-XX:-CreateCoredumpOnCrash",
    "-XX:-HeapDumpOnOutOfMemoryError",
    "-XX:-DumpReplayDataOnError",
    "-XX:ErrorFile=/dev/null",
};

TEST(ApplyMemoryArguments, ReplacesEveryMemoryOption) {
    Args args = {"-Xmx1G", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20", "-XX:HeapDumpPath=x",
                 "-Dfoo=bar"};
    // Every memory option in the input is removed, other options keep their places, and the fixed
    // set is appended after them.
    ASSERT_TRUE(apply_memory_arguments(args, 6144));
    Args expected = {"-Dfoo=bar"};
    expected.insert(expected.end(), kFixedMemory6144.begin(), kFixedMemory6144.end());
    EXPECT_EQ(args, expected);
    // A second application leaves one set, with the new maximum.
    ASSERT_TRUE(apply_memory_arguments(args, 8192));
    // 9 is the one kept option plus the eight fixed ones. Index 2 is the maximum because
    // "-Dfoo=bar" and "-Xms2048M" come before it.
    EXPECT_EQ(args.size(), 9u);
    EXPECT_EQ(args[2], "-Xmx8192M");
    EXPECT_EQ(std::count(args.begin(), args.end(), "-XX:+UseZGC"), 1);

    // Accepted sizes run from 2048 to 16384 in steps of 512. 0 and 1536 are below that range, 2047
    // and 16385 lie just outside it, 2100 is off the step, and 16896 is one step above the top. A
    // refusal leaves the list as it was.
    for (std::uint32_t bad : {0u, 2047u, 16385u, 2100u, 1536u, 16896u}) {
        Args kept = {"-Xmx1G"};
        auto applied = apply_memory_arguments(kept, bad);
        ASSERT_FALSE(applied) << bad;
        EXPECT_EQ(applied.error().detail(), kBadMemoryText);
        EXPECT_EQ(kept, Args{"-Xmx1G"});
    }
    for (std::uint32_t good : {2048u, 2560u, 16384u}) {
        Args list;
        // On an empty list the maximum lands at index 1, right after the fixed minimum.
        EXPECT_TRUE(apply_memory_arguments(list, good)) << good;
        EXPECT_EQ(list[1], "-Xmx" + std::to_string(good) + "M");
    }
}

TEST(ReplaceAuthArguments, PutsTheAccountInAndTheServicesLast) {
    LaunchCommand command = installed_command();
    const auto service = base("https://id.zolvantia.example/api");
    // The account fields are filled from the session. The UUID is written in its 32-digit form
    // without hyphens.
    ASSERT_TRUE(replace_auth_arguments(command, session_for(kProfileId), service));
    EXPECT_EQ(command.game_args, (Args{"--username", "Steve_01", "--version", "1.21.1", "--uuid",
                                       "0fabf4db4fc9e28984e52b5d08b5f9df", "--accessToken", "tok-A",
                                       "--userType", "msa"}));
    // The agent's arguments come between the two applications; the account
    // service's seven end up after them, once.
    command.jvm_args.push_back("-javaagent:/rt/agent.jar=https://id.zolvantia.example/api");
    // The agent option and a memory rewrite come between the two calls. The second call must still
    // leave the seven service properties once, as the last seven elements.
    ASSERT_TRUE(apply_memory_arguments(command.jvm_args, 4096));
    ASSERT_TRUE(replace_auth_arguments(command, session_for(kProfileId, "Alex", "tok-B"), service));
    // Counts every -Dminecraft.api. property, so a copy left over from the first call would make
    // the count 14.
    std::size_t api = 0;
    for (const auto& arg : command.jvm_args) {
        api += arg.starts_with("-Dminecraft.api.") ? 1 : 0;
    }
    EXPECT_EQ(api, 7u);
    ASSERT_GE(command.jvm_args.size(), 7u);
    EXPECT_EQ(command.jvm_args[command.jvm_args.size() - 7], "-Dminecraft.api.env=custom");
    EXPECT_EQ(command.jvm_args.back(),
              "-Dminecraft.api.discovery.host=https://id.zolvantia.example/api/"
              "discovery/minecraft/client");
    EXPECT_EQ(command.game_args[1], "Alex");
    EXPECT_EQ(command.game_args[7], "tok-B");
}

// Session checks come before any argument is edited. A name with a space, a non-UUID id or an
// empty token each give kBadProfileText. Argument-shape problems reuse the replace_arg_value
// texts.
TEST(ReplaceAuthArguments, Refusals) {
    const auto service = base("https://id.zolvantia.example/");
    struct Case {
        const char* name;
        Session session;
        Args game_args;
        std::string_view text;
    };
    const Args good = installed_command().game_args;
    Args two_uuids = good;
    two_uuids.insert(two_uuids.end(), {"--uuid", "x"});
    Args ends_with_token = {"--username", "a", "--uuid", "b", "--accessToken"};
    const Case cases[] = {
        {"bad profile name", session_for(kProfileId, "a b"), good, kBadProfileText},
        {"profile id not a UUID", session_for("steve"), good, kBadProfileText},
        {"empty token", session_for(kProfileId, "Steve", ""), good, kBadProfileText},
        {"two --uuid", session_for(kProfileId), two_uuids, kAmbiguousProfileText},
        {"no value for the token", session_for(kProfileId), ends_with_token, kUnsupportedAuthText},
    };
    for (const auto& c : cases) {
        LaunchCommand command = installed_command();
        command.game_args = c.game_args;
        auto replaced = replace_auth_arguments(command, c.session, service);
        ASSERT_FALSE(replaced) << c.name;
        EXPECT_EQ(error_text(replaced.error()), c.text) << c.name;
    }
}

// finish_launch_arguments only refreshes a command already prepared for the same account. The
// --uuid in the command is parsed and compared with the session as a UUID, not as text.
TEST(FinishLaunchArguments, TheCommandMustStillNameTheAccount) {
    const auto service = base("https://id.zolvantia.example/");
    LaunchCommand prepared = installed_command();
    ASSERT_TRUE(replace_auth_arguments(prepared, session_for(kProfileId), service));

    // The same account in another text form passes and gets the new token.
    LaunchCommand command = prepared;
    // The braced upper-case id parses to the same UUID, so only the token changes and --uuid keeps
    // its simple form.
    ASSERT_TRUE(finish_launch_arguments(
        command, session_for("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "Steve_01", "fresh"),
        service));
    EXPECT_EQ(command.game_args[7], "fresh");
    EXPECT_EQ(command.game_args[5], "0fabf4db4fc9e28984e52b5d08b5f9df");

    struct Case {
        const char* name;
        Args game_args;
        Session session;
        std::string_view text;
    };
    // Each broken shape is built from the prepared arguments, so the one difference it has is the
    // cause of the refusal.
    Args two = prepared.game_args;
    two.insert(two.end(), {"--uuid", prepared.game_args[5]});
    Args malformed = prepared.game_args;
    malformed[5] = "not-a-uuid";
    Args missing = {"--username", "Steve_01", "--accessToken", "x"};
    // Another account, a repeated --uuid, an unparsable one and a missing one are all reported as
    // kLaunchAccountChangedText. A one-letter name fails the profile check even though the account
    // matches.
    const Case cases[] = {
        {"another account", prepared.game_args, session_for("11111111-2222-3333-4444-555555555555"),
         kLaunchAccountChangedText},
        {"--uuid twice", two, session_for(kProfileId), kLaunchAccountChangedText},
        {"malformed --uuid", malformed, session_for(kProfileId), kLaunchAccountChangedText},
        {"no --uuid", missing, session_for(kProfileId), kLaunchAccountChangedText},
        {"bad profile first", prepared.game_args, session_for(kProfileId, "x"), kBadProfileText},
    };
    for (const auto& c : cases) {
        LaunchCommand changed = prepared;
        changed.game_args = c.game_args;
        auto finished = finish_launch_arguments(changed, c.session, service);
        ASSERT_FALSE(finished) << c.name;
        EXPECT_EQ(error_text(finished.error()), c.text) << c.name;
    }
}

// ------------------------------------------------------------- spawn_game

// A stand-in for Java: records its arguments, working folder, environment,
// descriptors and session in the folder it runs in.
class FakeGame : public ::testing::Test {
  protected:
    // The script writes its arguments one per line, then the working folder, the environment, the
    // open descriptor numbers, the targets of descriptors 0 to 2, and the sixth field of
    // /proc/self/stat (the session id) next to its own pid. It exits with 3, so wait() can be
    // checked for the child's status.
    void SetUp() override {
        fs::create_directories(instance_);
        std::ofstream(script_) << "#!/bin/sh\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args\n"
                                  "pwd > cwd\n"
                                  "env > env\n"
                                  "ls /proc/$$/fd > fds\n"
                                  "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                  "echo \"$s\" > std\n"
                                  "cut -d' ' -f6 /proc/$$/stat > sid\n"
                                  "echo $$ > pid\n"
                                  "exit 3\n";
        // owner_all includes execute permission, which the script needs to run in place of Java.
        fs::permissions(script_, fs::perms::owner_all);
    }

    // "-Dfoo=a b" checks that an argument containing a space reaches the program as one argument.
    // The -Xmx6144M option is what the memory check reads.
    LaunchCommand command() const {
        return LaunchCommand{
            .jvm_file = script_,
            .mc_dir = instance_,
            .main_class = "net.neoforged.Main",
            .jvm_args = {"-Dfoo=a b", "-Xmx6144M"},
            .game_args = {"--username", "Steve", "--quickPlayMultiplayer", "play.example:25565"}};
    }

    std::string read(std::string_view name) const {
        std::ifstream in(instance_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Returns a probe with a fixed 32 GiB total and the given free physical memory and page file,
    // in bytes.
    static MemoryProbe free_memory(std::uint64_t phys, std::uint64_t page) {
        return [=] {
            return platform::Result<platform::MemoryFigures>(
                platform::MemoryFigures{.total = 32 * kGiB, .available = phys, .page_file = page});
        };
    }

    // temp_ is declared before the two paths because members are initialised in declaration order
    // and both paths are built from it.
    testsupport::TempDir temp_;
    fs::path script_ = temp_ / "java";
    fs::path instance_ = temp_ / "instances" / "main";
};

TEST_F(FakeGame, StartsWithTheCommandLineInTheInstanceFolder) {
    ::setenv("JAVA_TOOL_OPTIONS", "-Dinjected=1", 1);
    ::setenv("_JAVA_OPTIONS", "-Dinjected=2", 1);
    ::setenv("JDK_JAVA_OPTIONS", "-Dinjected=3", 1);
    ::setenv("ZV_FAKE_GAME_KEPT", "kept", 1);
    // A descriptor of ours without close-on-exec must not reach the game.
    const int opened = ::open("/dev/null", O_RDONLY);
    // dup2 gives the copy no close-on-exec flag, so descriptor 57 stays inherited unless
    // spawn_game closes it in the child.
    const int leaked = ::dup2(opened, 57);
    ::close(opened);
    ASSERT_EQ(leaked, 57);
    // The descriptor and variables are removed straight after the call, before any assertion can
    // end the test and leave them set for later tests.
    auto game = spawn_game(command(), free_memory(4 * kGiB, 4 * kGiB));
    ::close(leaked);
    ::unsetenv("JAVA_TOOL_OPTIONS");
    ::unsetenv("_JAVA_OPTIONS");
    ::unsetenv("JDK_JAVA_OPTIONS");
    ::unsetenv("ZV_FAKE_GAME_KEPT");
    ASSERT_TRUE(game) << game.error().debug();
    EXPECT_EQ(*game->wait(), 3);

    // The order is JVM options, then the main class, then game options. The program path itself is
    // not among the script's arguments.
    EXPECT_EQ(read("args"),
              "-Dfoo=a b\n-Xmx6144M\nnet.neoforged.Main\n--username\nSteve\n"
              "--quickPlayMultiplayer\nplay.example:25565\n");
    EXPECT_EQ(read("cwd"), instance_.string() + "\n");
    const std::string env = read("env");
    // Searching for "JAVA_OPTIONS=" catches both _JAVA_OPTIONS and JDK_JAVA_OPTIONS, so together
    // with the next check all three injected variables are shown to be gone while unrelated ones
    // remain.
    EXPECT_EQ(env.find("JAVA_OPTIONS="), std::string::npos) << env;
    EXPECT_EQ(env.find("JAVA_TOOL_OPTIONS="), std::string::npos) << env;
    EXPECT_NE(env.find("ZV_FAKE_GAME_KEPT=kept\n"), std::string::npos);
    // Standard input, output and error are all redirected to /dev/null.
    EXPECT_EQ(read("std"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(read("fds").find("57\n"), std::string::npos) << read("fds");
    // A session id equal to the pid means the game was started as the leader of a new session.
    EXPECT_EQ(read("sid"), read("pid"));
}

TEST_F(FakeGame, FreeMemoryDecidesBeforeAnythingStarts) {
    // 3 GiB free: refused, and nothing ran.
    auto refused = spawn_game(command(), free_memory(3 * kGiB, 8 * kGiB));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), kLowMemoryText);
    // Plenty of physical memory does not help when the page file is one byte short of 4 GiB. No
    // args file shows the script never ran.
    refused = spawn_game(command(), free_memory(8 * kGiB, 4 * kGiB - 1));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(instance_ / "args"));

    // The memory figures unreadable: an input and output error.
    auto unreadable = spawn_game(command(), [] {
        return platform::Result<platform::MemoryFigures>(
            std::unexpected(platform::Error::system(EACCES, "read", "/proc/meminfo")));
    });
    // A probe that fails turns into an Io error instead of a launch.
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), CoreError::Kind::Io);

    // Without a "-Xmx<N>M" option the figures are not even read.
    for (const Args& jvm :
         {Args{}, Args{"-Xmx6G"}, Args{"-Xmx-1M"}, Args{"-XmxM"}, Args{"-Xmx4294967296M"}}) {
        // The check applies only to a "-Xmx<N>M" whose N reads as a 32-bit unsigned number. No
        // option, a G suffix, a negative value, no digits, or 4294967296 (one past that range)
        // skip the probe, and the game starts.
        LaunchCommand unchecked = command();
        unchecked.jvm_args = jvm;
        auto game = spawn_game(unchecked, [] {
            ADD_FAILURE() << "the memory figures were read";
            return platform::Result<platform::MemoryFigures>(platform::MemoryFigures{});
        });
        ASSERT_TRUE(game);
        EXPECT_EQ(*game->wait(), 3);
    }
    // "+N" is a number too, and a small heap needs less.
    LaunchCommand plus = command();
    // "+1024" parses as 1024, and a 1 GiB heap passes with only 3 GiB of each kind of memory free.
    plus.jvm_args = {"-Xmx+1024M"};
    auto small = spawn_game(plus, free_memory(3 * kGiB, 3 * kGiB));
    ASSERT_TRUE(small);
    EXPECT_EQ(*small->wait(), 3);
}

TEST_F(FakeGame, AProgramThatCannotStartIsAnIoError) {
    LaunchCommand missing = command();
    missing.jvm_file = temp_ / "no-java";
    // A program path that does not exist fails in spawn_game itself, as an Io error, rather than
    // as an exit status from wait().
    auto game = spawn_game(missing, free_memory(8 * kGiB, 8 * kGiB));
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error().kind(), CoreError::Kind::Io);
}

}  // namespace
}  // namespace zolvantia::core
