/*
 * Tests the updater's download and staging steps against a local HTTPS test server and a temporary
 * launcher folder. The Download fixture trusts the server's test authority and puts the trusted
 * metadata on that server, then routes replies to the path a Release implies and checks which
 * bytes download_launcher_update accepts and what message it gives otherwise. The Staging fixture
 * writes a running executable and a signed release document, then checks what stage_update leaves
 * under .launcher-updates: transaction folders, job.json, pending.json and the recovery script.
 * StagingBesideAHelper starts a real helper process to show that a live helper blocks a new
 * staging.
 */
#include "launcher-core/updater/staging.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher-core/http.hpp"
#include "launcher-core/updater/records.hpp"
#include "testnet/server.hpp"
#include "testsupport/temp_dir.hpp"
#include "update_fixtures.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Expected both for bytes of the right size with another digest and for a body that ends short, so
// both cases compare against one text.
constexpr std::string_view kDamaged = "Файл обновления повреждён. Текущий лаунчер сохранён";

// Empty text on success and the error's display text otherwise, so an EXPECT_EQ against a message
// also fails when the call unexpectedly succeeded.
std::string failure(const auto& result) {
    return result ? std::string() : result.error().display();
}

// An ELF64 x86-64 header and padding: a candidate that passes the image check.
std::string elf_image(std::size_t size, char fill = 'x') {
    std::string bytes(size, fill);
    const std::string head(
        "\x7f"
        "ELF\x02\x01",
        6);
    // Writes the magic, the 64-bit class byte and the little-endian byte over the first six bytes
    // of the fill.
    bytes.replace(0, head.size(), head);
    // Offset 18 is e_machine in the ELF header; 62 in the low byte and 0 in the high byte is
    // x86-64 in little-endian order.
    bytes[18] = 62;
    bytes[19] = 0;
    return bytes;
}

// Size and sha256 come from `bytes` and the version is 0.5.0; the address is derived from origin,
// version and digest unless `url` is given, in which case it is used verbatim so tests can offer
// addresses other than the expected one.
Release release_of(std::string_view bytes, std::string_view origin, std::string_view url = {}) {
    Release release;
    release.version = "0.5.0";
    release.size = bytes.size();
    release.sha256 = sha256_hex(bytes);
    const std::string address =
        url.empty() ? release_url(origin, release.version, release.sha256) : std::string(url);
    release.url = *url::Url::parse(address);
    return release;
}

class Download : public ::testing::Test {
  protected:
    // The client must trust the server's authority before any request, and the metadata URL on the
    // same server makes the address derived from server.base_url() the expected one.
    void SetUp() override {
        HttpClient::trust_test_authority_for_tests(server.ca().ca_pem());
        trust = make_trust(server.url("/launcher/latest.json"));
    }
    // Only the path is routed, since the server answers on its own origin.
    std::string path_of(const Release& release) const { return release.url.pathname(); }

    testnet::Server server;
    UpdaterTrust trust;
};

// The body comes in 2000-byte chunks 20 ms apart, so several progress reports are expected; each
// must advance past the last, carry the release's 6000 as total and the final one must reach 6000.
TEST_F(Download, DeliversTheVerifiedBytesAndReportsEachPiece) {
    const std::string bytes = elf_image(6000);
    const Release release = release_of(bytes, server.base_url());
    server.route(
        "GET", path_of(release),
        testnet::Reply{.body = bytes,
                       .fault = testnet::Fault::slow_chunks(2000, std::chrono::milliseconds(20))});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto got = download_launcher_update(
        release, trust,
        [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); });
    ASSERT_TRUE(got) << failure(got);
    EXPECT_EQ(*got, bytes);
    ASSERT_FALSE(seen.empty());
    std::uint64_t before = 0;
    for (const auto& [done, total] : seen) {
        EXPECT_GT(done, before);
        EXPECT_EQ(total, 6000u);
        before = done;
    }
    EXPECT_EQ(seen.back().first, 6000u);
}

TEST_F(Download, RefusesWhatTheReleaseDoesNotDescribe) {
    const std::string bytes = elf_image(5000);
    const std::string other = elf_image(5000, 'y');
    struct Case {
        std::string name;
        testnet::Reply reply;
        std::string expected;
    };
    // The first two cases both send one byte too many: with a declared length it is refused by
    // size, and streamed in chunks without one it is refused as too large; a short streamed body
    // gets the damaged message rather than a size message, and a 404 gets the connection message.
    const std::vector<Case> cases = {
        {"declared length differs",
         {.body = bytes + "z"},
         "Размер обновления лаунчера не совпадает"},
        {"longer without a length",
         {.body = bytes + "z",
          .fault = testnet::Fault::slow_chunks(1000, std::chrono::milliseconds(1))},
         "Слишком большой файл обновления лаунчера"},
        {"other bytes of the right size", {.body = other}, std::string(kDamaged)},
        {"shorter without a length",
         {.body = bytes.substr(0, 4000),
          .fault = testnet::Fault::slow_chunks(1000, std::chrono::milliseconds(1))},
         std::string(kDamaged)},
        {"missing", {.status = 404, .body = "no"}, "Сервер не ответил или соединение прервано"},
    };
    // One release describes `bytes`; each case re-routes its path to another reply, so every
    // download is judged against the same size and digest.
    const Release release = release_of(bytes, server.base_url());
    for (const auto& c : cases) {
        server.route("GET", path_of(release), c.reply);
        auto got = download_launcher_update(release, trust);
        EXPECT_EQ(failure(got), c.expected) << c.name;
    }
    // Right size and digest, but no program for this system.
    const std::string text(5000, 'p');
    // Its digest differs from `bytes`, so its path is new and is routed alongside the earlier one.
    const Release plain = release_of(text, server.base_url());
    server.route("GET", path_of(plain), testnet::Reply{.body = text});
    EXPECT_EQ(failure(download_launcher_update(plain, trust)),
              "Обновление не является Linux x86-64 лаунчером");
}

TEST_F(Download, OnlyTheAddressTheMetadataImplies) {
    const std::string bytes = elf_image(5000);
    const std::string digest = sha256_hex(bytes);
    const std::string untrusted = "Недоверенный источник обновления лаунчера";
    // Each address differs from the expected one in a single way: an added query, another version
    // in the path, another host, or plain http, which gets the HTTPS message instead of the
    // untrusted one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {release_url(server.base_url(), "0.5.0", digest) + "?x=1", untrusted},
        {release_url(server.base_url(), "0.5.1", digest), untrusted},
        {release_url("https://127.0.0.2:" + std::to_string(server.port()), "0.5.0", digest),
         untrusted},
        {release_url("http://127.0.0.1:" + std::to_string(server.port()), "0.5.0", digest),
         "Для сервера требуется защищённое HTTPS-соединение"},
    };
    for (const auto& [address, expected] : cases) {
        // An empty origin with an explicit address keeps size and digest right, so only the
        // address can cause the refusal.
        EXPECT_EQ(failure(download_launcher_update(release_of(bytes, {}, address), trust)),
                  expected)
            << address;
    }
    // No request at all proves every address is refused before any connection is made.
    EXPECT_EQ(server.request_count(), 0u);
}

class Staging : public ::testing::Test {
  protected:
    void SetUp() override {
        // The running launcher gets mode 0755; the document is signed for `candidate` as 0.5.0
        // with sequence 3, above the trust's installed sequence 2.
        write_file(executable, running, 0755);
        document = release_for(candidate, kOrigin);
    }
    fs::path updates() const { return folder / ".launcher-updates"; }
    // Each subfolder of .launcher-updates; when that folder is absent none are found, which lets
    // refusal tests check that nothing was made.
    std::vector<fs::path> transactions() const {
        std::vector<fs::path> found;
        if (!fs::exists(updates())) {
            return found;
        }
        for (const auto& e : fs::directory_iterator(updates())) {
            if (e.is_directory()) {
                found.push_back(e.path());
            }
        }
        return found;
    }

    // Matches the origin of the trust's metadata URL, so the address release_for derives counts as
    // the expected one.
    static constexpr std::string_view kOrigin = "https://127.0.0.1:9";
    testsupport::TempDir temp;
    fs::path folder = temp / "launcher";
    fs::path executable = folder / "zolvantia";
    // The running and candidate images differ in size and fill, so a copy of either can be told
    // apart from the other.
    std::string running = elf_image(4500, 'r');
    std::string candidate = elf_image(5000, 'c');
    UpdaterTrust trust = make_trust("https://127.0.0.1:9/launcher/latest.json");
    std::string document;
};

TEST_F(Staging, WritesTheWholeTransaction) {
    auto helper = stage_update(trust, executable, "0.4.1", document, candidate);
    ASSERT_TRUE(helper) << failure(helper);
    // The helper's folder is the transaction, and its name is the id that job.json, pending.json
    // and the recovery script must all carry.
    const fs::path transaction = helper->parent_path();
    const std::string id = transaction.filename().string();
    EXPECT_EQ(transaction.parent_path(), updates());
    EXPECT_EQ(helper->filename(), "helper.exe");
    EXPECT_EQ(read_file(transaction / "release.json"), document);
    EXPECT_EQ(read_file(transaction / "candidate.exe"), candidate);
    // helper.exe is a copy of the running launcher, not of the candidate.
    EXPECT_EQ(read_file(*helper), running);
    EXPECT_EQ(file_mode(transaction / "candidate.exe"), 0755u);
    EXPECT_EQ(file_mode(*helper), 0755u);

    auto job = read_job(read_file(transaction / "job.json"));
    ASSERT_TRUE(job) << failure(job);
    EXPECT_EQ(job->id, id);
    EXPECT_EQ(job->target, "zolvantia");
    EXPECT_EQ(job->parent_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(job->old_version, "0.4.1");
    EXPECT_EQ(job->old_sha256, sha256_hex(running));
    EXPECT_EQ(job->new_version, "0.5.0");
    // pending.json must hold exactly the transaction's job.json.
    EXPECT_EQ(read_file(updates() / "pending.json"), read_file(transaction / "job.json"));

    const fs::path script = folder / "ZOLVANTIA-Recover.sh";
    // The script finds the helper relative to its own folder through dirname "$0", so it works
    // wherever the launcher folder lies.
    EXPECT_EQ(read_file(script),
              "#!/bin/sh\n# ZOLVANTIA launcher recovery v1\nexec \"$(dirname "
              "\"$0\")/.launcher-updates/" +
                  id + "/helper.exe\" --restore-launcher-update\n");
    EXPECT_EQ(file_mode(script), 0755u);
    // The running launcher itself is never touched.
    EXPECT_EQ(read_file(executable), running);
}

TEST_F(Staging, ARecoveryScriptOfOthersStopsItBeforeAnyWrite) {
    const fs::path script = folder / "ZOLVANTIA-Recover.sh";
    // An empty file, a script without the marker, and one whose marker stops before the version
    // number are all foreign; each must be refused before .launcher-updates exists and left
    // unchanged.
    for (std::string foreign : {std::string(), std::string("#!/bin/sh\necho mine\n"),
                                std::string("#!/bin/sh\n# ZOLVANTIA launcher recovery v")}) {
        write_file(script, foreign);
        EXPECT_EQ(failure(stage_update(trust, executable, "0.4.1", document, candidate)),
                  "Файл восстановления занят другим файлом");
        EXPECT_FALSE(fs::exists(updates())) << foreign;
        EXPECT_EQ(read_file(script), foreign);
    }
    // One that starts with the marker is ours, whatever follows.
    write_file(script, "#!/bin/sh\n# ZOLVANTIA launcher recovery v1\nanything");
    ASSERT_TRUE(stage_update(trust, executable, "0.4.1", document, candidate));
    // The accepted script is rewritten to the new one.
    EXPECT_TRUE(read_file(script).ends_with("--restore-launcher-update\n"));
}

TEST_F(Staging, RefusalsLeaveNoTransaction) {
    struct Case {
        std::string name;
        std::string document;
        std::string candidate;
        std::string expected;
    };
    // Version 0.4.1 with sequence 2 equals what is installed; other candidate bytes break the
    // digest; another key breaks the signature; each refusal has its own message.
    const std::vector<Case> cases = {
        {"the running version", release_for(candidate, kOrigin, "0.4.1", 2), candidate,
         "Установлена актуальная версия лаунчера"},
        {"another candidate", document, elf_image(5000, 'd'), std::string(kDamaged)},
        {"signed by another key",
         release_for(candidate, kOrigin, "0.5.0", 3, testnet::KeyPair::from_label("other")),
         candidate, "Подпись сборки не подтверждена. Установка остановлена"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(stage_update(trust, executable, "0.4.1", c.document, c.candidate)),
                  c.expected)
            << c.name;
        // A refusal must leave neither a transaction folder nor pending.json behind.
        EXPECT_TRUE(transactions().empty()) << c.name;
        EXPECT_FALSE(fs::exists(updates() / "pending.json")) << c.name;
    }
}

TEST_F(Staging, EachStagingIsATransactionOfItsOwn) {
    auto first = stage_update(trust, executable, "0.4.1", document, candidate);
    auto second = stage_update(trust, executable, "0.4.1", document, candidate);
    ASSERT_TRUE(first && second);
    // Identical inputs still give distinct helper paths, and pending.json and the recovery script
    // follow the later transaction.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(transactions().size(), 2u);
    auto job = read_job(read_file(updates() / "pending.json"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->id, second->parent_path().filename().string());
    EXPECT_NE(read_file(folder / "ZOLVANTIA-Recover.sh").find(job->id), std::string::npos);
}

// Staging while the helper of the update in flight still runs. The running
// launcher is the stand-in, so its copy, the transaction's helper.exe, can be
// started for real; it waits to be killed (ZV_STAND_IN=sleep).
class StagingBesideAHelper : public Staging {
  protected:
    void SetUp() override {
        // Replaced before Staging::SetUp writes it, so the helper.exe that staging copies from it
        // can really be executed; the base SetUp must come second because it writes `running`.
        running = runnable_copy("launcher 0.4.1");
        Staging::SetUp();
    }
    // Starts a transaction's helper as staging's callers do.
    std::optional<LauncherProcess> start_helper(const fs::path& helper) {
        ::setenv(kStandInVariable, "sleep", 1);
        // The variable is set only around this start and unset afterwards, so it does not stay set
        // for the rest of the test process.
        auto started = start_update_helper(helper);
        ::unsetenv(kStandInVariable);
        if (!started) {
            ADD_FAILURE() << failure(started);
            return std::nullopt;
        }
        return std::move(*started);
    }
};

// The order that once rolled a good update back: stage, the helper pauses,
// stage again. The second staging must leave the first transaction alone,
// with the text of an update in progress, for as long as that helper lives.
TEST_F(StagingBesideAHelper, AnUpdateWaitsForTheHelperOfTheOneInFlight) {
    auto first = stage_update(trust, executable, "0.4.1", document, candidate);
    ASSERT_TRUE(first) << failure(first);
    auto helper = start_helper(*first);
    ASSERT_TRUE(helper);
    // Terminates and collects the helper even when an assertion leaves the test early; results are
    // ignored because the test may already have ended it.
    struct Reaper {
        LauncherProcess& process;
        ~Reaper() {
            (void)process.terminate();
            (void)process.wait();
        }
    } reaper{*helper};
    // SIGSTOP leaves the helper alive but not running, the state in which the second staging must
    // still wait.
    ASSERT_EQ(::kill(helper->pid(), SIGSTOP), 0);

    // Snapshots to show the refusals change nothing.
    const std::string pending = read_file(updates() / "pending.json");
    const std::string script = read_file(folder / "ZOLVANTIA-Recover.sh");
    // Two attempts show that a refusal does not change any state that would let the next attempt
    // through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(failure(stage_update(trust, executable, "0.4.1", document, candidate)),
                  "Дождись завершения текущей операции");
        EXPECT_EQ(transactions().size(), 1u);
        EXPECT_EQ(read_file(updates() / "pending.json"), pending);
        EXPECT_EQ(read_file(folder / "ZOLVANTIA-Recover.sh"), script);
    }
    // Running again, it is still at work.
    ASSERT_EQ(::kill(helper->pid(), SIGCONT), 0);
    EXPECT_EQ(failure(stage_update(trust, executable, "0.4.1", document, candidate)),
              "Дождись завершения текущей операции");

    // Once it has ended the next update goes ahead.
    ASSERT_TRUE(helper->terminate());
    ASSERT_TRUE(helper->wait());
    // Only after the helper has been collected may a new transaction replace the pending one.
    auto second = stage_update(trust, executable, "0.4.1", document, candidate);
    ASSERT_TRUE(second) << failure(second);
    EXPECT_EQ(transactions().size(), 2u);
    auto job = read_job(read_file(updates() / "pending.json"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->id, second->parent_path().filename().string());
}

// A pending record that names no live helper is replaced as before: nobody
// works on its transaction any more.
TEST_F(Staging, APendingRecordNobodyWorksOnIsReplaced) {
    auto first = stage_update(trust, executable, "0.4.1", document, candidate);
    ASSERT_TRUE(first) << failure(first);
    const std::string id = first->parent_path().filename().string();
    auto job = read_job(read_file(updates() / "pending.json"));
    ASSERT_TRUE(job);
    Job not_a_folder = *job;
    // A "../" prefix makes the id name no folder inside .launcher-updates.
    not_a_folder.id = "../" + id;
    // The first record is the real one of a transaction whose helper was never started; the others
    // are unreadable or impossible records, including 3,000,000 spaces and an id outside the
    // folder.
    const std::pair<std::string, std::string> cases[] = {
        {"a helper that is not running", read_file(updates() / "pending.json")},
        {"garbage", "\x01garbage"},
        {"a byte-order mark", "\xef\xbb\xbf" + read_file(updates() / "pending.json")},
        {"longer than any record", std::string(3'000'000, ' ')},
        {"an id that is no transaction", *write_job(not_a_folder)},
    };
    for (const auto& [what, record] : cases) {
        SCOPED_TRACE(what);
        write_file(updates() / "pending.json", record);
        // Every case must stage anew, with pending.json then naming the new transaction.
        auto staged = stage_update(trust, executable, "0.4.1", document, candidate);
        ASSERT_TRUE(staged) << failure(staged);
        auto named = read_job(read_file(updates() / "pending.json"));
        ASSERT_TRUE(named);
        EXPECT_EQ(named->id, staged->parent_path().filename().string());
    }
}

}  // namespace
}  // namespace zolvantia::core
