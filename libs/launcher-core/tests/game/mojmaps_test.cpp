/*
 * Tests verify_mojang_mappings, which takes an installer argument list and handles only the client
 * DOWNLOAD_MOJMAPS task: it reads the version document under the runtime folder, checks its
 * client_mappings URL, size and SHA-1, downloads from the loopback TLS server and places the file
 * at the --output path. The fixture serves body_ and writes a matching document, so an unchanged
 * run succeeds. Each test changes one input and checks the outcome. A value of true means the task
 * was handled, false means the task is left to the installer, and an error carries the exact
 * refusal text. The file on disk and the server's request count are checked too.
 */
#include "launcher-core/game/mojmaps.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <string>
#include <vector>

#include "launcher-core/http.hpp"
#include "testnet/server.hpp"
#include "testnet/test_ca.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lower-case hex, high nibble first, two digits per byte, 40 characters in all; for example byte
// 0xa3 gives "a3". The upper-case case in VersionDocumentChecks relies on this output never
// containing capitals.
std::string sha1_of(std::string_view bytes) {
    unsigned char raw[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), raw);
    std::string hex;
    for (unsigned char b : raw) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

class Mappings : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server's certificate comes from the test CA, so the client must trust it before any
        // download is tried.
        HttpClient::trust_test_authority_for_tests(server_.ca().ca_pem());
        server_.route("GET", "/mappings.txt", testnet::Reply{.body = body_});
        options_.data_host = "127.0.0.1";
        options_.http = {.connect_timeout = 120s, .request_timeout = 120s};
        // The folder is needed before the symlink test can put a link at client/1.21.1 inside it.
        fs::create_directories(runtime() / "libraries/net/minecraft/client");
        // A document whose size and SHA-1 match body_ exactly, so only a test that rewrites it can
        // make the run fail on metadata.
        write_document(server_.url("/mappings.txt"), std::to_string(body_.size()), sha1_of(body_));
    }
    fs::path runtime() const { return dir_ / "runtime"; }
    fs::path output() const {
        return runtime() / "libraries/net/minecraft/client/1.21.1/client-1.21.1-mappings.txt";
    }
    // Values are spliced into the JSON unescaped and the size is left unquoted, so "-5" or "12.5"
    // reach the parser as JSON numbers rather than strings.
    void write_document(const std::string& url, const std::string& size, const std::string& sha1,
                        const std::string& id = "1.21.1") {
        fs::create_directories(runtime() / "versions/1.21.1");
        std::ofstream(runtime() / "versions/1.21.1/1.21.1.json")
            << R"({"id":")" << id
            << R"(","downloads":{"client":{"url":"x"},"client_mappings":{"sha1":")" << sha1
            << R"(","size":)" << size << R"(,"url":")" << url << R"("}},"libraries":[]})";
    }
    // An empty out means the default output path under libraries/net/minecraft/client/1.21.1.
    std::vector<std::string> task(std::string version = "1.21.1", std::string out = "") const {
        return {"--task", "DOWNLOAD_MOJMAPS", "--version", version,
                "--side", "client",           "--output",  out.empty() ? output().string() : out};
    }
    std::expected<bool, std::string> run(const std::vector<std::string>& arguments) {
        return verify_mojang_mappings(arguments, runtime(), options_);
    }

    testsupport::TempDir dir_;
    testnet::Server server_;
    // 5000 filler bytes plus a 23-byte mapping line gives a 5023-byte body.
    std::string body_ = std::string(5000, 'm') + "net.minecraft.Foo -> a\n";
    MappingsOptions options_;
};

TEST_F(Mappings, DownloadsVerifiesAndPlacesTheFile) {
    auto done = run(task());
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(*done);
    EXPECT_EQ(fs::file_size(output()), body_.size());
    // The test expects no file named like the output with the "verified-pending" extension to
    // remain after success.
    EXPECT_FALSE(fs::exists(fs::path(output()).replace_extension("verified-pending")));
    EXPECT_EQ(server_.request_count(), 1u);
}

// Other tasks, an empty list, or a bare "--task" give false rather than an error, and none of them
// touch the network.
TEST_F(Mappings, OtherTasksAreLeftToTheInstaller) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--task", "MCP_DATA", "--version", "1.21.1"}, {"--task"}, {}, {"--output", "x"}}) {
        auto done = run(arguments);
        ASSERT_TRUE(done);
        EXPECT_FALSE(*done);
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Mappings, TaskAndOutputChecks) {
    // It shares the string prefix ".../client" with the allowed folder, so a plain string-prefix
    // check would wrongly accept it.
    const fs::path extra = runtime() / "libraries/net/minecraft/client-extra/m.txt";
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    };
    const Case cases[] = {
        {task("1.20.1"), "Unexpected mappings task"},
        {{"--task", "DOWNLOAD_MOJMAPS", "--version", "1.21.1", "--side", "server", "--output", "x"},
         "Unexpected mappings task"},
        {{"--task", "DOWNLOAD_MOJMAPS", "--version", "1.21.1", "--side", "client"},
         "Missing mappings output"},
        {{"--task", "DOWNLOAD_MOJMAPS", "--version", "1.21.1", "--side", "client", "--output"},
         "Missing mappings output"},
        {task("1.21.1", extra.string()), "Mappings output outside runtime"},
        {task("1.21.1", (runtime() / "libraries/net/minecraft/client/../../m.txt").string()),
         "Mappings output outside runtime"},
        {task("1.21.1", (dir_ / "elsewhere.txt").string()), "Mappings output outside runtime"},
    };
    // Every refusal comes before any request, which is checked once after the loop.
    for (const auto& c : cases) {
        auto done = run(c.arguments);
        ASSERT_FALSE(done) << c.text;
        EXPECT_EQ(done.error(), c.text);
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Mappings, VersionDocumentChecks) {
    const std::string good_url = server_.url("/mappings.txt");
    const std::string size = std::to_string(body_.size());
    const std::string sha1 = sha1_of(body_);
    struct Case {
        std::string url, size, sha1, id, text;
    };
    // Each case rewrites the document, then runs the default task. Metadata cases fail before the
    // download, while the size and digest mismatches only show up against the downloaded bytes.
    const Case cases[] = {
        {good_url, size, sha1, "1.21", "Unexpected Minecraft metadata"},
        {good_url, size, std::string(39, 'a'), "1.21.1", "Invalid mappings SHA-1"},
        {good_url, size, std::string(42, 'a'), "1.21.1", "Invalid mappings SHA-1 length"},
        {good_url, size, std::string(40, 'g'), "1.21.1", "Invalid mappings SHA-1"},
        {good_url, "0", sha1, "1.21.1", "Invalid mappings size"},
        {good_url, "-5", sha1, "1.21.1", "Invalid mappings size"},
        {good_url, "12.5", sha1, "1.21.1", "Invalid mappings size"},
        {good_url, "67108865", sha1, "1.21.1", "Invalid mappings size"},
        {"not a url", size, sha1, "1.21.1", "Invalid mappings URL"},
        {good_url + "?x=1", size, sha1, "1.21.1", "Unexpected mappings source"},
        {"https://user@" + good_url.substr(8), size, sha1, "1.21.1", "Unexpected mappings source"},
        {"http://" + good_url.substr(8), size, sha1, "1.21.1", "Unexpected mappings source"},
        {"https://example.org/mappings.txt", size, sha1, "1.21.1", "Unexpected mappings source"},
        // Checked against the download: one byte short, one long, and an
        // upper-case digest that never equals the computed one.
        {good_url, std::to_string(body_.size() + 1), sha1, "1.21.1",
         "Mappings content failed size/SHA-1 checks"},
        {good_url, std::to_string(body_.size() - 1), sha1, "1.21.1",
         "Mappings exceeded expected size"},
        {good_url, size, "A" + sha1.substr(1), "1.21.1",
         "Mappings content failed size/SHA-1 checks"},
        {server_.url("/absent"), size, sha1, "1.21.1", "Mappings download failed"},
    };
    // After every failure the output must not exist, so a rejected download is never left at the
    // final path.
    for (const auto& c : cases) {
        write_document(c.url, c.size, c.sha1, c.id);
        auto done = run(task());
        ASSERT_FALSE(done) << c.text;
        EXPECT_EQ(done.error(), c.text) << c.url << " " << c.size << " " << c.sha1;
        EXPECT_FALSE(fs::exists(output()));
    }
}

TEST_F(Mappings, ALinkInsideLibrariesCannotCarryTheWriteOut) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    // The output's parent is lexically inside the runtime but resolves outside it; the run must
    // refuse and leave the outside folder empty.
    fs::create_directory_symlink(outside, runtime() / "libraries/net/minecraft/client/1.21.1");
    auto done = run(task());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Mappings path resolves outside runtime");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(MappingsHelpers, OutputArgumentAndParentComponents) {
    // The first --output wins, a trailing --output with no value gives nullopt, and ".." counts
    // only as a whole path component.
    EXPECT_EQ(find_output_arg({"--output", "a", "--output", "b"}), "a");
    EXPECT_EQ(find_output_arg({"x", "--output"}), std::nullopt);
    EXPECT_TRUE(has_parent_component("a/../b"));
    EXPECT_FALSE(has_parent_component("a/..b/c"));
}

}  // namespace
}  // namespace zolvantia::core
