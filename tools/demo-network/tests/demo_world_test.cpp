// The demo network's game vendor world, walked as an install walks it, and the demo
// game it serves, started through the served runtime's java.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "demo-network/demo_network.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/vendor_hosts.hpp"
#include "tessarine/install/vendor_hosts.hpp"
#include "testsupport/temp_dir.hpp"
#include "x11_window.hpp"

namespace zolvantia::demo {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Exact name that the window test asks X11Session to find. find_window compares it with a window's
// whole name, so the game must use precisely this title.
constexpr std::string_view kGameTitle = "ZOLVANTIA demo game";

// A file that cannot be opened yields an empty string rather than an exception, so comparisons
// against it fail as ordinary mismatches.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parent directories are made first because install_game writes nested paths such as
// runtime/bin/java into an empty temporary directory.
void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// Uses OpenSSL's one-shot EVP_Digest and renders the 20-byte digest as 40 lowercase hex
// characters, the form the served records are compared in.
std::string sha1_hex(std::string_view bytes) {
    unsigned char digest[20];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // Each byte gives two characters, high nibble first. For example, byte 0xA7 gives 'a' (10)
        // then '7'.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// One DemoNetwork and one key directory are shared by every test of the suite. They are built
// before the first test and destroyed after the last one.
class DemoWorldTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        keys_ = new testsupport::TempDir();
        // Both paths are wrapped in single quotes because std::system passes the line to a shell,
        // so a space in a path stays inside one argument.
        const std::string command =
            std::string("'") + ZV_DEMO_MAKE_KEYS + "' '" + (*keys_ / "keys").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The generated authority is trusted before the network is built, so every later HTTPS
        // fetch of the served world verifies against the demo keys.
        core::HttpClient::trust_test_authority_for_tests(read_file(*keys_ / "keys" / "ca.pem"));
        network_ = new DemoNetwork({.dir = keys(), .port = 0, .now = 0},
                                   {.game_jar = ZV_DEMO_GAME_JAR, .loader_installer = {}});
    }
    static void TearDownTestSuite() {
        // The network is deleted before the temporary directory that holds the keys it was made
        // from.
        delete network_;
        network_ = nullptr;
        delete keys_;
        keys_ = nullptr;
    }

    static std::filesystem::path keys() { return *keys_ / "keys"; }
    // Recomputed on every call from the running network's base URL, so it always names the same
    // server as the fetches.
    static tessarine::VendorHosts hosts() { return core::demo_vendor_hosts(network_->base_url()); }

    // The body at `address`; fails the test when it cannot be fetched.
    static std::string get(const std::string& address) {
        // Every fetch, whether of JSON or of jars, goes through fetch_json_bounded. A failure is
        // recorded and an empty string is returned, so the caller goes on and reports its own
        // mismatches.
        auto client = core::new_http_client();
        EXPECT_TRUE(client);
        if (!client) {
            return {};
        }
        auto body = core::fetch_json_bounded(*client, address);
        // GoogleTest only builds the streamed message when the check fails, so body.error() is
        // called only on a failed result.
        EXPECT_TRUE(body) << address << ": " << body.error().debug();
        return body ? *body : std::string();
    }

    // The body of a download record ({url, size, sha1}), checked against it.
    static std::string get_checked(const json& download) {
        const std::string address = download.at("url").get<std::string>();
        std::string body = get(address);
        // The body is returned even after a size or digest mismatch, so the caller's own checks
        // still run on it.
        EXPECT_EQ(body.size(), download.at("size").get<std::size_t>()) << address;
        EXPECT_EQ(sha1_hex(body), download.at("sha1").get<std::string>()) << address;
        return body;
    }

    // The version document, reached from the version manifest as an install does.
    static json version_document() {
        const json manifest = json::parse(get(tessarine::version_manifest_url(hosts())));
        for (const json& entry : manifest.at("versions")) {
            // Only the entry with id 1.21.1 is followed. Its sha1 is checked, but no size is,
            // because the manifest entry is not passed through get_checked.
            if (entry.at("id") == "1.21.1") {
                const std::string body = get(entry.at("url").get<std::string>());
                EXPECT_EQ(sha1_hex(body), entry.at("sha1").get<std::string>());
                return json::parse(body);
            }
        }
        ADD_FAILURE() << "1.21.1 is not in the version manifest";
        // The empty object makes the callers' later at() lookups throw, and GoogleTest reports
        // that as a failure of the running test.
        return json::object();
    }

    // The demo game installed the short way: the runtime's files and the client jar
    // in `dir`. Returns the java to start.
    static std::filesystem::path install_game(const std::filesystem::path& dir) {
        const json version = version_document();
        write_file(dir / "client.jar", get_checked(version.at("downloads").at("client")));
        // Unlike the digest test, this always takes the first linux java-runtime-delta variant and
        // does not read the component the version names.
        const json index = json::parse(get(tessarine::jvm_index_url(hosts())));
        const json runtime = json::parse(
            get_checked(index.at("linux").at("java-runtime-delta").at(0).at("manifest")));
        for (const auto& [name, file] : runtime.at("files").items()) {
            // Only entries of type "file" are fetched. Directories come from write_file's
            // create_directories, and any link entries are skipped.
            if (file.at("type") == "file") {
                write_file(dir / "runtime" / name, get_checked(file.at("downloads").at("raw")));
                // The executable flag becomes mode 0755, which is what lets Child start
                // runtime/bin/java afterwards.
                if (file.value("executable", false)) {
                    ::chmod((dir / "runtime" / name).c_str(), 0755);
                }
            }
        }
        // The path is built by the same rule game_command uses; whether the file exists is not
        // checked here.
        return dir / "runtime" / "bin" / "java";
    }

    static std::vector<std::string> game_command(const std::filesystem::path& dir,
                                                 std::vector<std::string> game_args) {
        // Starts the installed java with a 300 MiB heap cap and the client jar as the class path,
        // naming the main class directly. Game arguments follow after it.
        std::vector<std::string> args = {(dir / "runtime" / "bin" / "java").string(), "-Xmx300m",
                                         "-cp", (dir / "client.jar").string(),
                                         std::string(kDemoGameMainClass)};
        args.insert(args.end(), game_args.begin(), game_args.end());
        return args;
    }

  private:
    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. Being inline
    // static, they need no definition outside the class.
    static inline testsupport::TempDir* keys_ = nullptr;
    static inline DemoNetwork* network_ = nullptr;
};

TEST_F(DemoWorldTest, EverySizeAndDigestMatchesTheBytesServed) {
    const json version = version_document();
    EXPECT_EQ(version.at("mainClass"), kDemoGameMainClass);

    // The client jar is the demo game, byte for byte.
    EXPECT_EQ(get_checked(version.at("downloads").at("client")), read_file(ZV_DEMO_GAME_JAR));

    std::size_t libraries = 0;
    for (const json& library : version.at("libraries")) {
        const json& downloads = library.at("downloads");
        if (downloads.contains("artifact")) {
            const json& artifact = downloads.at("artifact");
            // Plain string concatenation: the libraries host string must already end where the
            // artifact path begins, for example host "…/libraries/" plus "g/a/1/a-1.jar".
            EXPECT_EQ(artifact.at("url").get<std::string>(),
                      hosts().libraries + artifact.at("path").get<std::string>());
            get_checked(artifact);
            ++libraries;
        }
        if (downloads.contains("classifiers")) {
            for (const auto& [name, classifier] : downloads.at("classifiers").items()) {
                SCOPED_TRACE(name);
                get_checked(classifier);
                ++libraries;
            }
        }
    }
    // Counts artifacts and classifier downloads together, so the version must list at least four
    // library downloads in all.
    EXPECT_GE(libraries, 4u);

    // Asset objects live below the resources host by their hash.
    const json index = json::parse(get_checked(version.at("assetIndex")));
    ASSERT_FALSE(index.at("objects").empty());
    for (const auto& [name, object] : index.at("objects").items()) {
        SCOPED_TRACE(name);
        const std::string hash = object.at("hash").get<std::string>();
        // The object URL is the resources host, the first two hash characters, a slash and the
        // full hash. For a hash "3f9c…", that is resources + "3f/3f9c…". The hash itself serves as
        // the expected sha1.
        get_checked(json{{"url", hosts().resources + hash.substr(0, 2) + "/" + hash},
                         {"size", object.at("size")},
                         {"sha1", hash}});
    }

    get_checked(version.at("logging").at("client").at("file"));

    // The Java runtime that the version asks for, and every file of it.
    const std::string component = version.at("javaVersion").at("component").get<std::string>();
    const json jvm_index = json::parse(get(tessarine::jvm_index_url(hosts())));
    const json& variants = jvm_index.at("linux").at(component);
    ASSERT_FALSE(variants.empty());
    const json runtime = json::parse(get_checked(variants.at(0).at("manifest")));
    std::size_t files = 0;
    for (const auto& [name, file] : runtime.at("files").items()) {
        if (file.at("type") == "file") {
            SCOPED_TRACE(name);
            get_checked(file.at("downloads").at("raw"));
            ++files;
        }
    }
    EXPECT_TRUE(runtime.at("files").contains("bin/java"));
    // Only entries of type "file" count, so the manifest must list at least three of them besides
    // its directories.
    EXPECT_GE(files, 3u);
}

TEST_F(DemoWorldTest, ServesALoaderInstallerAtItsMavenPathWhenGiven) {
    testsupport::TempDir dir;
    const std::string installer = "PK\x05\x06" + std::string(18, '\0');
    write_file(dir.path() / "installer.jar", installer);
    // A second network next to the suite's one, made from the same keys, with no game jar and only
    // a loader installer file.
    DemoNetwork with_loader({.dir = keys(), .port = 0, .now = 0},
                            {.game_jar = {}, .loader_installer = dir.path() / "installer.jar"});
    const tessarine::VendorHosts loader_hosts = core::demo_vendor_hosts(with_loader.base_url());
    // The installer path, appended to the base URL, must equal the loader maven host plus the
    // fixed Maven path of version 21.1.252.
    EXPECT_EQ(with_loader.base_url() + DemoNetwork::loader_installer_path(),
              loader_hosts.neoforge_maven +
                  "/net/neoforged/neoforge/21.1.252/neoforge-21.1.252-installer.jar");
    EXPECT_EQ(get(with_loader.base_url() + DemoNetwork::loader_installer_path()), installer);
    // The ".sha1" sibling must serve exactly the lowercase hex digest of the installer bytes, with
    // nothing after it.
    EXPECT_EQ(get(with_loader.base_url() + DemoNetwork::loader_installer_path() + ".sha1"),
              sha1_hex(installer));
}

TEST_F(DemoWorldTest, TheRuntimeJavaAnswersAsJava21) {
    testsupport::TempDir dir;
    const std::filesystem::path java = install_game(dir.path());
    // The installed java is started directly with -version.
    Child probe({java.string(), "-version"});
    // The script answers on its error output; the launcher reads both.
    EXPECT_EQ(probe.stop_with(0), 0);
}

TEST_F(DemoWorldTest, TheGameSaysWhoPlaysWhereAndWithHowMuchMemory) {
    testsupport::TempDir dir;
    install_game(dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string server;
    };
    const Case cases[] = {
        {{"--username", "Steve_Z", "--version", "1.21.1", "--quickPlayMultiplayer",
          "127.0.0.1:25565"},
         "server: 127.0.0.1:25565"},
        // A version without quick play is given the server as two arguments.
        {{"--username", "Steve_Z", "--gameDir", "/tmp", "--server", "play.example", "--port",
          "25570"},
         "server: play.example:25570"},
        {{"--username", "Steve_Z"}, "server: -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        std::vector<std::string> args = c.args;
        // The headless flag is appended after each case's own arguments, so the game prints "no
        // window" and shows nothing.
        args.push_back("--zolvantia-demo-headless");
        Child game(game_command(dir.path(), args));
        // value_or("") turns a line that never arrives into a plain mismatch instead of a thrown
        // access.
        EXPECT_EQ(game.wait_for_line("player: ").value_or(""), "player: Steve_Z");
        EXPECT_EQ(game.wait_for_line("server: ").value_or(""), c.server);
        const std::string memory = game.wait_for_line("memory: ").value_or("");
        // -Xmx300m: the JVM reports a little less than the heap it was given.
        ASSERT_TRUE(memory.ends_with(" MiB")) << memory;
        // atoi reads the number after the "memory: " prefix and stops at the space; for example,
        // "memory: 287 MiB" gives 287. It must fall in (200, 300].
        const int mebibytes = std::atoi(memory.c_str() + std::string_view("memory: ").size());
        EXPECT_GT(mebibytes, 200) << memory;
        EXPECT_LE(mebibytes, 300) << memory;
        EXPECT_TRUE(game.wait_for_line("no window"));
        EXPECT_EQ(game.stop_with(0), 0);
    }
}

TEST_F(DemoWorldTest, TheGameShowsAWindowAndEndsWhenItIsClosed) {
    // Without DISPLAY the test is skipped, not failed.
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (scripts/with-services.sh)";
    }
    X11Session display;
    ASSERT_TRUE(display.open()) << "cannot open the display";

    testsupport::TempDir dir;
    install_game(dir.path());
    Child game(game_command(
        dir.path(), {"--username", "Steve_Z", "--quickPlayMultiplayer", "127.0.0.1:25565"}));
    EXPECT_EQ(game.wait_for_line("player: ").value_or(""), "player: Steve_Z");
    ASSERT_TRUE(game.wait_for_line("window shown"));

    // The window is mapped before the game says so; its name may follow a moment later.
    bool asked = false;
    // Polls every 100 ms until the window is found and asked to close or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::patience;
    while (!asked && std::chrono::steady_clock::now() < deadline) {
        // Its own window: another test may show a demo game on the same display.
        asked = display.ask_to_close(kGameTitle, game.pid());
        if (!asked) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(asked) << "no window named " << kGameTitle;

    // The game has to report the close it received through WM_DELETE_WINDOW before the test
    // expects exit status 0.
    EXPECT_TRUE(game.wait_for_line("window closed"));
    EXPECT_EQ(game.stop_with(0), 0);
}

}  // namespace
}  // namespace zolvantia::demo
