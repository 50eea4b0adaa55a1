// The self-update across real launcher builds: a running build updates itself
// from a loopback release host to a newer build through its helper process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.hpp"
#include "launcher-core/updater/records.hpp"
#include "launcher-core/updater/release.hpp"
#include "platform/process.hpp"
#include "testnet/release.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text the previous launcher must show in its bootstrap answer after a rollback; the tests
// check that it appears once and not on the next start.
constexpr std::string_view kNotice =
    "Новая версия не запустилась. Восстановлен предыдущий лаунчер; твои миры и настройки "
    "сохранены.";

// A file that cannot be opened reads as an empty string, so page() works before page.log exists.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Parent folders are created first; the launcher copy is written with mode 0755 so it can be
// spawned.
void write_file(const fs::path& file, std::string_view bytes, unsigned mode = 0644) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(file.c_str(), mode);
}

// Everything here happens in other processes: look until it is so.
bool eventually(const std::function<bool()>& done) {
    // Polls every 50 ms until the patience deadline. The final call after the loop still counts a
    // condition that became true during the last sleep.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// The children of this process, the ones left to us by ended parents
// included.
std::vector<pid_t> children() {
    // Scans /proc for numeric entries and reads each one's stat line.
    std::vector<pid_t> found;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_file(entry.path() / "stat");
        // The process name in stat is in parentheses and may itself hold spaces or parentheses, so
        // parsing starts after the last ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // Skipping ") " leaves the state field first and the parent id second.
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        std::string parent;
        fields >> state >> parent;
        if (parent == self) {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

// Ends every launcher the test left running and collects them. They are our
// children (this process adopts orphans), so their ids stay theirs until then.
void end_children() {
    // Killing and then waiting on each child reaps it, so its pid cannot be reused by another
    // process before the next test.
    for (pid_t pid : children()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// A build's executable with an update trust written into its slot.
std::string with_trust(const char* build, std::string_view trust) {
    // Rewrites the build's bytes so the launcher reads this trust from its slot at run time.
    std::string bytes = read_file(build);
    constexpr std::string_view kMarker = "ZV-UPDATE-TRUST-SLOT";
    const std::size_t at = bytes.find(kMarker);
    // Exactly one marker is required, because a second match would make the write place ambiguous.
    if (at == std::string::npos || bytes.find(kMarker, at + 1) != std::string::npos) {
        throw std::runtime_error("no single trust slot in the build");
    }
    // Overwrites trust.size() + 1 bytes just after the marker with the trust and a closing NUL,
    // keeping the file length unchanged. For example, 100 bytes of trust overwrite 101 bytes.
    bytes.replace(at + kMarker.size(), trust.size() + 1, std::string(trust) + '\0');
    return bytes;
}

// Loads the CA, leaf certificate and key from ZV_DEMO_DIR so the loopback server can serve https.
std::shared_ptr<const testnet::TestCa> demo_authority() {
    const fs::path dir = ZV_DEMO_DIR;
    return std::make_shared<const testnet::TestCa>(
        read_file(dir / "ca.pem"), read_file(dir / "leaf.pem"), read_file(dir / "leaf-key.pem"));
}

// Each test gets a fresh temp folder holding the previous build as the installed launcher, a new
// signing key and its own server.
class SelfUpdate : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The helper and the launchers it starts outlive their parents: they
        // come to us, so that the test can see them end and end them.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    // The installed build trusts sequence 2, so a release published with sequence 3 counts as
    // newer.
    void SetUp() override {
        previous = with_trust(ZV_BUILD_PREVIOUS, trust_text(2));
        write_file(launcher, previous, 0755);
    }
    void TearDown() override { end_children(); }

    // The trust JSON points the launcher at this server's metadata address and this test's public
    // key.
    std::string trust_text(std::uint64_t sequence) const {
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("metadataUrl");
        w.string(server.url("/launcher/latest.json"));
        w.key("publicKey");
        w.string(key.public_key_base64());
        w.key("installedSequence");
        w.u64(sequence);
        w.end_object();
        return out;
    }

    // Publishes `bytes` as the newest release; `served` is what the release
    // address answers (the release itself unless given).
    void publish(std::string_view bytes, std::string_view version, std::uint64_t sequence,
                 std::optional<std::string> served = std::nullopt) {
        // The release expires 86400 seconds, one day, from now.
        const std::string path = testnet::publish_release(server, key, version, sequence, bytes,
                                                          core::unix_now() + 86400, "Новая версия");
        // Replacing the release route's body lets a test serve bytes that differ from what the
        // signed metadata describes.
        server.route("GET", path, testnet::Reply{.body = served.value_or(std::string(bytes))});
    }

    // Waits for the child to exit; a failed spawn or wait gives -1.
    int run(const fs::path& program, std::vector<std::string> arguments = {}) {
        auto started = platform::spawn_process(program, {.arguments = std::move(arguments)});
        if (!started) {
            ADD_FAILURE() << started.error().message();
            return -1;
        }
        auto code = started->wait();
        return code ? *code : -1;
    }
    // Unlike run, does not wait, for a launcher that stays open.
    std::optional<platform::Process> start(const fs::path& program) {
        auto started = platform::spawn_process(program);
        if (!started) {
            ADD_FAILURE() << started.error().message();
            return std::nullopt;
        }
        return std::move(*started);
    }

    fs::path updates() const { return folder / ".launcher-updates"; }
    // Only subfolders count as transactions, so files such as pending.json next to them are
    // ignored.
    std::vector<fs::path> transactions() const {
        std::vector<fs::path> found;
        if (fs::exists(updates())) {
            for (const auto& e : fs::directory_iterator(updates())) {
                if (e.is_directory()) {
                    found.push_back(e.path());
                }
            }
        }
        return found;
    }
    // The one transaction's final receipt, once the helper wrote it.
    std::optional<core::Receipt> result() const {
        // Gives nullopt unless there is exactly one transaction and its result.json parses, so
        // eventually can poll it while the helper is still working.
        const auto found = transactions();
        if (found.size() != 1) {
            return std::nullopt;
        }
        auto receipt = core::read_receipt(read_file(found[0] / "result.json"));
        return receipt ? std::optional<core::Receipt>(*receipt) : std::nullopt;
    }
    // The lines of the page stand-ins that begin with `what` and `version`.
    std::vector<std::string> page(std::string_view what, std::string_view version) const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(folder / "page.log"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string kind;
            std::string pid;
            std::string of;
            // A log line is the kind, the pid, the version and then the answer, so the third word
            // is the version.
            words >> kind >> pid >> of;
            if (kind == what && of == version) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The signing key, temp folder and launcher path are new per test, and the launcher sits in
    // folder, where .launcher-updates and page.log are looked for.
    testnet::Server server{testnet::Scheme::https, demo_authority()};
    testnet::KeyPair key = testnet::KeyPair::generate();
    testsupport::TempDir temp;
    fs::path folder = temp / "ZOLVANTIA";
    fs::path launcher = folder / "zolvantia";
    std::string previous;
};

TEST_F(SelfUpdate, UpdatesFromTheCommandLineAndTheRecoveryScriptGoesBack) {
    const std::string next = with_trust(ZV_BUILD_NEXT, trust_text(3));
    publish(next, "0.5.0", 3);

    // The CLI update exits 0 before the helper finishes, so the receipt is awaited.
    EXPECT_EQ(run(launcher, {"--update-launcher-cli"}), 0);
    ASSERT_TRUE(eventually([&] { return result().has_value(); }));
    EXPECT_EQ(result()->status, "confirmed");
    EXPECT_EQ(result()->version, "0.5.0");
    EXPECT_EQ(read_file(launcher), next);
    EXPECT_FALSE(fs::exists(updates() / "pending.json"));
    ASSERT_EQ(page("acknowledged", "0.5.0").size(), 1u);
    // The new build's acknowledge answer is checked to end in null.
    EXPECT_TRUE(page("acknowledged", "0.5.0")[0].ends_with(" null"));

    // While the new launcher is open the way back waits for it to close.
    const fs::path script = folder / "ZOLVANTIA-Recover.sh";
    // The recovery script is refused with 1 while the updated launcher is still running as a
    // child.
    EXPECT_EQ(run(script), 1);
    EXPECT_EQ(read_file(launcher), next);
    EXPECT_FALSE(fs::exists(updates() / "last-result.json"));

    end_children();
    // With every child ended, the script restores the previous bytes and the receipt turns to
    // rolledBack.
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(read_file(launcher), previous);
    EXPECT_EQ(result()->status, "rolledBack");
    // The previous launcher is back and says so once.
    ASSERT_TRUE(eventually([&] { return !page("acknowledged", "0.4.1").empty(); }));
    const auto shown = page("bootstrap", "0.4.1");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(kNotice), std::string::npos) << shown[0];
    // last-result.json is already gone after the notice was shown.
    EXPECT_FALSE(fs::exists(updates() / "last-result.json"));
}

TEST_F(SelfUpdate, ABuildThatNeverConfirmsIsRolledBackWithANoticeOnce) {
    // This build logs its bootstrap and exits without acknowledging, so the helper has to roll
    // back on its own.
    const std::string silent = with_trust(ZV_BUILD_SILENT, trust_text(3));
    publish(silent, "0.5.0", 3);

    EXPECT_EQ(run(launcher, {"--update-launcher-cli"}), 0);
    ASSERT_TRUE(eventually([&] { return result().has_value(); }));
    EXPECT_EQ(result()->status, "rolledBack");
    EXPECT_EQ(result()->version, "0.4.1");
    EXPECT_EQ(read_file(launcher), previous);
    EXPECT_FALSE(fs::exists(updates() / "pending.json"));
    // The silent build was started exactly once, not retried.
    EXPECT_EQ(page("bootstrap", "0.5.0").size(), 1u);

    // The previous launcher was started again and shows the notice ...
    ASSERT_TRUE(eventually([&] { return !page("acknowledged", "0.4.1").empty(); }));
    auto shown = page("bootstrap", "0.4.1");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(kNotice), std::string::npos) << shown[0];

    // ... once: its next start does not.
    end_children();
    // A plain start with no argument opens the previous launcher's page again.
    auto again = start(launcher);
    ASSERT_TRUE(again);
    ASSERT_TRUE(eventually([&] { return page("acknowledged", "0.4.1").size() == 2; }));
    shown = page("bootstrap", "0.4.1");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].find(kNotice), std::string::npos) << shown[1];
    // The second bootstrap carries a null updateRecovery instead of the notice.
    EXPECT_NE(shown[1].find(R"("updateRecovery":null)"), std::string::npos) << shown[1];
}

TEST_F(SelfUpdate, ATamperedReleaseIsRefusedBeforeAnyFileChanges) {
    // The newest release being this build is nothing to do.
    publish(previous, "0.4.1", 2);
    EXPECT_EQ(run(launcher, {"--update-launcher-cli"}), 0);
    // With the newest release being this build, one request is made and no transaction is created.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(transactions().empty());

    const std::string next = with_trust(ZV_BUILD_NEXT, trust_text(3));
    std::string tampered = next;
    // Flipping one bit in the middle byte makes the served body differ from the signed release.
    tampered[tampered.size() / 2] ^= 0x20;
    publish(next, "0.5.0", 3, tampered);
    EXPECT_EQ(run(launcher, {"--update-launcher-cli"}), 1);
    // Two more requests are counted, which is consistent with fetching the metadata and the
    // release before the refusal.
    EXPECT_EQ(server.request_count(), 3u);
    EXPECT_EQ(read_file(launcher), previous);
    EXPECT_TRUE(transactions().empty());
    EXPECT_FALSE(fs::exists(updates() / "pending.json"));
    EXPECT_FALSE(fs::exists(folder / "ZOLVANTIA-Recover.sh"));
    // The refusal starts no helper process.
    EXPECT_TRUE(children().empty());
}

TEST_F(SelfUpdate, AnOpenLauncherStopsAnotherAtTheLock) {
    const std::string next = with_trust(ZV_BUILD_NEXT, trust_text(3));
    publish(next, "0.5.0", 3);
    auto open = start(launcher);
    ASSERT_TRUE(open);
    ASSERT_TRUE(eventually([&] { return !page("acknowledged", "0.4.1").empty(); }));

    // The open launcher holds the lock, so the CLI update exits 1 before any request reaches the
    // server.
    EXPECT_EQ(run(launcher, {"--update-launcher-cli"}), 1);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(transactions().empty());
    EXPECT_EQ(read_file(launcher), previous);

    // A second window does not start either.
    EXPECT_EQ(run(launcher), 101);
    const auto refused = page("setup-failed", "0.4.1");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("Лаунчер уже открыт. Переключись в его окно"), std::string::npos);
}

}  // namespace
}  // namespace zolvantia
