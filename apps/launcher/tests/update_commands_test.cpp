/*
 * Tests the launcher's self-update commands (check, acknowledge and install) against signed
 * releases that a loopback HTTPS host serves. The fixture trusts that host's test authority,
 * points the launcher's trust settings at its metadata document and its key, and marks sequence 2
 * as installed. The checks then see whether a release is offered, how expired or unreachable
 * metadata is reported, how a download is staged into a pending job with progress events and an
 * exit request, and how an unreadable pending record is moved aside.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/records.hpp"
#include "launcher-core/updater/release.hpp"
#include "launcher/dispatcher.hpp"
#include "launcher/event_sink.hpp"
#include "testnet/release.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"

namespace zolvantia::app {
namespace {

namespace fs = std::filesystem;
using testing::Launcher;
using testing::shown;

// The whole file is read as bytes. A file that cannot be opened gives an empty string, which is
// what the check for highest.json relies on.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The function-local static is built on the first call, so every publish() signs with the same key
// whose public half SetUp installs as trusted.
const testnet::KeyPair& release_key() {
    static const testnet::KeyPair key = testnet::KeyPair::from_label("update commands");
    return key;
}

// An ELF64 x86-64 header and padding: passes the image check of a candidate.
std::string elf_image(std::size_t size) {
    // The size must exceed 19, because bytes 18 and 19 are written; the tests use 5000 and 6000.
    // Every byte not set here stays 'c'.
    std::string bytes(size, 'c');
    bytes.replace(0, 6,
                  std::string("\x7f"
                              "ELF\x02\x01",
                              6));
    bytes[18] = 62;
    bytes[19] = 0;
    return bytes;
}

// An installed launcher whose releases come from a loopback content host.
class UpdateCommands : public ::testing::Test {
  protected:
    UpdateCommands() : launcher(installed()) {}

    // Sets only portable_data. OnlyAnInstalledLauncherUpdates shows that both off, or both on
    // together with development, are refused as not installed.
    static testing::ConfigText installed() {
        testing::ConfigText config;
        config.portable_data = true;
        return config;
    }
    void SetUp() override {
        // The test authority must be trusted before any call reaches the loopback host, or every
        // HTTPS request to it fails.
        core::HttpClient::trust_test_authority_for_tests(server.ca().ca_pem());
        launcher.trust.metadata_url = *url::Url::parse(server.url("/launcher/latest.json"));
        launcher.trust.public_key = release_key().public_key_base64();
        // Offered releases are compared with this sequence: publishing sequence 2 gives available
        // false, and sequence 3 gives true.
        launcher.trust.installed_sequence = 2;
        // The running launcher: a script, so that its copy, the helper, ends at once.
        fs::create_directories(launcher.executable().parent_path());
        testing::write_file(launcher.executable(), "#!/bin/sh\nexit 0\n");
        ::chmod(launcher.executable().c_str(), 0755);
    }
    // The expiry is now plus expires_in seconds, so 0 makes a release that the check reports as
    // expired. Returns the release's download path, which tests pass to server.route to change its
    // reply.
    std::string publish(std::string_view version, std::uint64_t sequence, std::string_view bytes,
                        std::uint64_t expires_in = 3600) {
        return testnet::publish_release(server, release_key(), version, sequence, bytes,
                                        core::unix_now() + expires_in, "Что нового");
    }
    // The folder beside the executable that holds highest.json, pending.json, one folder per job
    // and quarantine.
    fs::path updates() const { return launcher.executable().parent_path() / ".launcher-updates"; }

    testnet::Server server;
    // Declared after server, so the launcher is destroyed before the host it talks to.
    Launcher launcher;
};

TEST_F(UpdateCommands, CheckTellsWhetherANewerReleaseIsOffered) {
    launcher.start();
    publish("0.4.1", 2, elf_image(5000));
    EXPECT_EQ(shown(launcher.call("check_launcher_update")),
              R"({"version":"0.4.1","available":false,"notes":"Что нового"})");
    const std::string document = read_file(updates() / "highest.json");
    EXPECT_FALSE(document.empty());

    publish("0.5.0", 3, elf_image(5000));
    EXPECT_EQ(shown(launcher.call("check_launcher_update")),
              R"({"version":"0.5.0","available":true,"notes":"Что нового"})");

    // Expired, and a host that does not answer.
    publish("0.5.0", 3, elf_image(5000), 0);
    // Republishing the same sequence with expires_in 0 replaces the offered document, and the
    // check rejects it before comparing sequences.
    EXPECT_EQ(shown(launcher.call("check_launcher_update")),
              "error: Обновление лаунчера устарело или не соответствует доверенному каналу");
    // Rerouting the metadata path to 503 makes the fetch itself fail, which gives a different
    // message from the expired case.
    server.route("GET", "/launcher/latest.json", testnet::Reply{.status = 503});
    EXPECT_EQ(shown(launcher.call("check_launcher_update")),
              "error: Не удалось проверить обновление лаунчера. Проверь интернет и нажми "
              "«Повторить запуск».");
}

TEST_F(UpdateCommands, TwoChecksAtOnceBothAnswer) {
    launcher.start();
    publish("0.4.1", 2, elf_image(5000));
    // Both commands are started before either is waited on, so the two checks are in flight at the
    // same time.
    auto first = launcher.driver().start("check_launcher_update");
    auto second = launcher.driver().start("check_launcher_update");
    ASSERT_TRUE(launcher.driver().wait(*first));
    ASSERT_TRUE(launcher.driver().wait(*second));
    EXPECT_TRUE(first->outcome()->has_value());
    EXPECT_TRUE(second->outcome()->has_value());
}

TEST(UpdateCommandsElsewhere, OnlyAnInstalledLauncherUpdates) {
    // Covers the two configurations that do not count as installed: both flags off, and
    // development with portable data.
    for (const bool development : {false, true}) {
        testing::ConfigText config;
        config.development = development;
        config.portable_data = development;
        Launcher launcher(config);
        launcher.start();
        EXPECT_EQ(shown(launcher.call("check_launcher_update")),
                  "error: Автообновление доступно в установленном лаунчере Linux");
        // Acknowledge answers null even where updating is refused.
        EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
        EXPECT_EQ(shown(launcher.call("install_launcher_update")),
                  "error: Обновление доступно только в установленном лаунчере");
    }
}

TEST_F(UpdateCommands, InstallDownloadsStagesStartsTheHelperAndEnds) {
    auto events = std::make_shared<testing::RecordedEvents>();
    std::atomic<int> exit_code{-1};
    AppServices services;
    services.events = events;
    // The exit request is only recorded, so the test process keeps running and can inspect what
    // was staged.
    services.request_exit = [&](int code) { exit_code = code; };
    launcher.start(std::move(services));
    const std::string bytes = elf_image(6000);
    const std::string path = publish("0.5.0", 3, bytes);
    // The download is slowed, so progress events are sent while it runs and not only once at its
    // end.
    server.route(
        "GET", path,
        testnet::Reply{.body = bytes,
                       .fault = testnet::Fault::slow_chunks(2000, std::chrono::milliseconds(20))});

    // Acknowledge comes before install, as in each install test here.
    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    EXPECT_EQ(shown(launcher.call("install_launcher_update")), "null");
    EXPECT_EQ(exit_code.load(), 0);
    // The operation lock has been released by the time install answers, even though an exit was
    // requested.
    EXPECT_FALSE(launcher.state().operation_lock.held());

    auto job = core::read_job(read_file(updates() / "pending.json"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->new_version, "0.5.0");
    // The staged candidate sits in the folder named by the job's id and must match the published
    // bytes exactly.
    EXPECT_EQ(read_file(updates() / job->id / "candidate.exe"), bytes);

    const auto seen = events->seen();
    ASSERT_FALSE(seen.empty());
    for (const auto& [name, payload] : seen) {
        EXPECT_EQ(name, "launcher-update-progress");
        EXPECT_NE(payload.find(R"("phase":"download","message":"Скачиваем подписанное )"
                               R"(обновление лаунчера")"),
                  std::string::npos)
            << payload;
        EXPECT_NE(payload.find(R"("total":6000)"), std::string::npos) << payload;
    }
    // The last event reports completed equal to the total, 6000, so progress ends at the full
    // size.
    EXPECT_NE(seen.back().second.find(R"("completed":6000,)"), std::string::npos);
}

TEST_F(UpdateCommands, InstallRefusesTheRunningVersionAndKeepsRunning) {
    std::atomic<int> exit_code{-1};
    AppServices services;
    services.request_exit = [&](int code) { exit_code = code; };
    launcher.start(std::move(services));
    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    publish("0.4.1", 2, elf_image(5000));
    // The offered sequence 2 equals the installed one, so install refuses it before downloading
    // anything.
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Установлена актуальная версия лаунчера");
    // A download that fails keeps the current version.
    const std::string bytes = elf_image(5000);
    const std::string path = publish("0.5.0", 3, bytes);
    // The metadata is still valid, so the 500 on the download path gives the download failure
    // message.
    server.route("GET", path, testnet::Reply{.status = 500});
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Не удалось скачать обновление. Текущая версия сохранена. Проверь интернет и "
              "нажми «Повторить запуск».");
    // Failing the metadata fetch instead gives the third message.
    server.route("GET", "/launcher/latest.json", testnet::Reply{.status = 404});
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Не удалось получить обновление лаунчера. Проверь интернет и нажми "
              "«Повторить запуск».");
    // None of the three failures requested an exit or left a pending record behind.
    EXPECT_EQ(exit_code.load(), -1);
    EXPECT_FALSE(fs::exists(updates() / "pending.json"));
}

// A pending record that cannot be read (here one with a byte-order mark, as an
// editor leaves it) must not keep the launcher's gate shut: it is set aside,
// and the commands behind the gate work again.
TEST_F(UpdateCommands, ADamagedPendingRecordDoesNotCloseTheGateForGood) {
    launcher.start();
    // The byte-order mark is prefixed to an otherwise well-formed job, so only the mark makes the
    // record unreadable.
    const std::string record =
        "\xef\xbb\xbf" + *core::write_job(core::Job{.id = "3f2c1b6e-0d4a-4f7e-9b1a-2c3d4e5f6a7b",
                                                    .target = "zolvantia",
                                                    .parent_pid = 1,
                                                    .old_version = "0.4.0",
                                                    .old_sha256 = std::string(64, 'a'),
                                                    .new_version = "0.4.1"});
    testing::write_file(updates() / "pending.json", record);
    // While the record is there, install is refused as if start-up had not finished.
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Дождись завершения запуска лаунчера");

    EXPECT_EQ(shown(launcher.call("acknowledge_launcher_update")), "null");
    EXPECT_FALSE(fs::exists(updates() / "pending.json"));
    // The quarantined name is the SHA-256 of the whole record, mark included, and its content is
    // kept unchanged.
    EXPECT_EQ(
        read_file(updates() / "quarantine" / ("pending-" + core::sha256_hex(record) + ".json")),
        record);
    // Install now reaches the version check, which shows that the gate opened again after
    // acknowledge.
    publish("0.4.1", 2, elf_image(5000));
    EXPECT_EQ(shown(launcher.call("install_launcher_update")),
              "error: Установлена актуальная версия лаунчера");
}

}  // namespace
}  // namespace zolvantia::app
