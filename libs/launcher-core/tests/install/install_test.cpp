/*
 * Runs apply_server_build end to end against the fixture's test server. Tests cover first
 * installs, re-runs that only verify, cache repairs, quarantine of player and dropped files,
 * anti-rollback, refusal of hostile manifests, download faults, and disk-full or network failures
 * followed by a retry. Others cover slow and stalled bodies, links at build paths, and layout
 * changes between builds. Each test serves its build files, installs, then checks the instance,
 * the .zolvantia service files, the server's request log and the recorded progress events. Errors
 * are matched by exact text or by kind.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "platform/clock.hpp"
#include "platform/file_io.hpp"

namespace zolvantia::core::test {
namespace {

const char* const kWrongSize = "Сервер вернул неверный размер файла";
const char* const kTooBig = "Получен слишком большой файл";
const char* const kCorrupt = "Файл повреждён или подменён. Попробуй загрузить снова";
const char* const kRollback = "Сервер предложил устаревшую или изменённую версию сборки";
const char* const kExpired = "Манифест устарел или не поддерживается. Проверь время на компьютере";

using Install = InstallFixture;

TEST_F(Install, FirstInstallDownloadsEverythingAndRecordsTheBuild) {
    // The seed and the empty shaderpack are fetched like the others, so four requests go out.
    const Manifest manifest = make_manifest(
        5, {serve("mods/a.jar", content("a")), serve("config/b.toml", "b = 1\n"),
            serve("config/seed.toml", "seed", FilePolicy::seed), serve("shaderpacks/s.zip", "")});
    auto report = install(manifest);
    ASSERT_TRUE(report) << report.error().debug();
    EXPECT_EQ(*report, (InstallReport{"r5", 4, 0, 4}));
    expect_in_place(manifest);
    // state.json records the three managed files in manifest order; the seed is left out.
    EXPECT_EQ(
        slurp(zolvantia() / "state.json"),
        write_installed(
            {5, manifest_hash(manifest), {"mods/a.jar", "config/b.toml", "shaderpacks/s.zip"}}));
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
    EXPECT_TRUE(tree(zolvantia() / "pending").empty());
    EXPECT_EQ(server_.request_count(), 4u);
}

TEST_F(Install, AMatchingInstanceIsOnlyVerified) {
    // b.jar is 300'000 bytes, so verification also hashes a file much larger than the default.
    const Manifest manifest = make_manifest(
        5, {serve("mods/a.jar", content("a")), serve("mods/b.jar", content("b", 300'000)),
            serve("config/c.toml", "c"), serve("config/seed.toml", "s", FilePolicy::seed)});
    ASSERT_TRUE(install(manifest));
    server_.clear_log();
    events_.clear();

    auto report = install(manifest);
    ASSERT_TRUE(report) << report.error().debug();
    EXPECT_EQ(*report, (InstallReport{"r5", 0, 0, 4}));
    EXPECT_EQ(server_.request_count(), 0u);
    // Each verify event carries the count finished before that file, so 0 through 3 of 4. Apply
    // starts at 0, and ready reports 4 of 4.
    const std::vector<ProgressPayload> expected = {
        {"verify", "Проверяем mods/a.jar", 0, 4},
        {"verify", "Проверяем mods/b.jar", 1, 4},
        {"verify", "Проверяем config/c.toml", 2, 4},
        {"verify", "Проверяем config/seed.toml", 3, 4},
        {"apply", "Применяем проверенное обновление", 0, 4},
        {"ready", "Сборка проверена и готова", 4, 4},
    };
    EXPECT_EQ(events_.payloads(), expected);
}

TEST_F(Install, RepairsComeFromTheCacheAndSeedsBelongToThePlayer) {
    const PackFile a = serve("mods/a.jar", content("a"));
    const PackFile edited = serve("config/edited.toml", "default", FilePolicy::seed);
    const PackFile deleted = serve("config/deleted.toml", "default", FilePolicy::seed);
    const Manifest manifest = make_manifest(5, {a, edited, deleted});
    ASSERT_TRUE(install(manifest));

    fs::remove(folder() / "mods" / "a.jar");
    put(folder() / "config" / "edited.toml", "mine");
    fs::remove(folder() / "config" / "deleted.toml");
    // With the server stopped, both repairs must come from the cache: the lost a.jar and the
    // deleted seed, which gives 2. The edited seed stays as the player left it, and nothing is
    // quarantined because a missing file leaves nothing to keep.
    server_.stop();  // no network from here on

    auto report = install(manifest);
    ASSERT_TRUE(report) << report.error().debug();
    EXPECT_EQ(report->repaired, 2u);
    EXPECT_EQ(slurp(folder() / "mods" / "a.jar"), content("a"));
    EXPECT_EQ(slurp(folder() / "config" / "edited.toml"), "mine");
    EXPECT_EQ(slurp(folder() / "config" / "deleted.toml"), "default");
    EXPECT_TRUE(quarantined().empty());
}

TEST_F(Install, PlayerFilesInModsAndDroppedBuildFilesGoToQuarantine) {
    const PackFile kept = serve("mods/kept.jar", content("kept"));
    const PackFile dropped = serve("config/dropped.toml", "dropped");
    ASSERT_TRUE(install(make_manifest(5, {kept, dropped})));

    // Names with spaces, brackets, Cyrillic letters and a subfolder all count as player files in
    // mods and are moved out.
    const std::vector<std::string> player = {"mods/extra.jar", "mods/My Mod (1).jar",
                                             "mods/мод.jar", "mods/sub/deep.jar"};
    for (const auto& path : player) {
        put(folder() / path, "player " + path);
    }
    put(folder() / "config" / "mine.toml", "mine");
    put(folder() / "saves" / "world" / "level.dat", "world");

    auto report = install(make_manifest(6, {kept}));
    ASSERT_TRUE(report) << report.error().debug();
    // 5 = the four player files in mods plus the build file dropped from the manifest. A player
    // file in config and a world in saves are outside that rule and stay.
    EXPECT_EQ(report->quarantined, 5u);
    std::multimap<std::string, std::string> expected = {{"config/dropped.toml", "dropped"}};
    for (const auto& path : player) {
        expected.emplace(path, "player " + path);
        EXPECT_FALSE(fs::exists(folder() / path)) << path;
    }
    EXPECT_EQ(quarantined(), expected);
    EXPECT_EQ(slurp(folder() / "config" / "mine.toml"), "mine");
    EXPECT_EQ(slurp(folder() / "saves" / "world" / "level.dat"), "world");
}

// The refusal keeps its fixed text; the file it met is named on the diagnostic
// stream.
TEST_F(Install, AnErrorInModsNamesTheFileOnTheDiagnosticStream) {
    // The 0xFF byte is never valid in UTF-8. The diagnostic line shows it escaped as \xff, while
    // the returned error keeps its fixed text.
    put(folder() / "mods" / "bad\xff.jar", "x");
    ::testing::internal::CaptureStderr();
    auto report = install(make_manifest(1, {serve("mods/a.jar", "a")}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZOLVANTIA_LISTING_STOPPED path=mods/bad\\xff.jar error=Неверное имя файла в mods\n");
    EXPECT_EQ(report.error(), CoreError::invalid("Неверное имя файла в mods"));
    fs::remove(folder() / "mods" / "bad\xff.jar");

    fs::create_directories(temp_ / "elsewhere");
    // A directory link inside mods stops the listing the same way.
    fs::create_directory_symlink(temp_ / "elsewhere", folder() / "mods" / "linked");
    ::testing::internal::CaptureStderr();
    report = install(make_manifest(1, {serve("mods/a.jar", "a")}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZOLVANTIA_LISTING_STOPPED path=mods/linked error=Ссылка в управляемой папке: "
              "установка остановлена\n");
    EXPECT_EQ(report.error(),
              CoreError::invalid("Ссылка в управляемой папке: установка остановлена"));
    // Both refusals happen during the listing, before any download, across both installs.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Install, AntiRollback) {
    const PackFile a = serve("mods/a.jar", "a");
    const Manifest seven = make_manifest(7, {a});
    const std::string h = manifest_hash(seven);
    const std::string other(64, '0');
    struct Case {
        std::optional<Installed> stored;
        std::uint64_t sequence;
        std::string hash;
        bool accepted;
    };
    // Rules shown by the table: with no record, anything is accepted. The same sequence needs the
    // same hash. A lower sequence is always refused, and a higher one is accepted with any hash. A
    // record with an empty hash accepts any hash at its own sequence but still refuses a lower
    // one.
    const Case cases[] = {
        {std::nullopt, 1, other, true},          {Installed{7, h, {}}, 7, h, true},
        {Installed{7, h, {}}, 7, other, false},  {Installed{7, h, {}}, 6, h, false},
        {Installed{7, h, {}}, 8, other, true},   {Installed{7, "", {}}, 7, other, true},
        {Installed{7, "", {}}, 6, other, false},
    };
    for (const auto& c : cases) {
        // Each case starts from its own record, so state written by an accepted case cannot leak
        // into the next.
        fs::remove(zolvantia() / "state.json");
        if (c.stored) {
            ASSERT_TRUE(atomic_write(root_, kStatePath, write_installed(*c.stored)));
        }
        const Manifest manifest = make_manifest(c.sequence, {a});
        // c.hash stands in for the manifest's hash, so the check compares the stored hash against
        // what the caller passes, not against a recomputed one.
        auto report = apply_server_build(c.hash, root_, config_, manifest, events_, options());
        if (c.accepted) {
            EXPECT_TRUE(report) << c.sequence << " " << c.hash << ": " << report.error().debug();
        } else {
            EXPECT_EQ(report.error(), CoreError::invalid(kRollback)) << c.sequence << " " << c.hash;
        }
    }
}

// Refused before anything in the instance changes and before any request.
TEST_F(Install, HostileManifestsAreRefusedFirst) {
    const PackFile a = serve("mods/a.jar", "a");
    put(folder() / "mods" / "player.jar", "mine");
    const auto before = tree(folder());
    const std::uint64_t now = static_cast<std::uint64_t>(platform::unix_now());

    struct Case {
        const char* name;
        Manifest manifest;
        std::string hash;
        LauncherConfig config;
        CoreError error;
    };
    std::vector<Case> cases;
    const Manifest good = make_manifest(3, {a});
    const std::string hash = manifest_hash(good);
    // expires_at equal to now is refused, so a manifest must expire strictly later than the
    // current clock. An unknown schema gets the same text.
    cases.push_back({"expires now", good, hash, config_, CoreError::invalid(kExpired)});
    cases.back().manifest.expires_at = now;
    cases.push_back({"schema 2", good, hash, config_, CoreError::invalid(kExpired)});
    cases.back().manifest.schema = 2;
    cases.push_back({"space in a mods name", good, hash, config_,
                     CoreError::invalid("Небезопасный путь файла сборки")});
    cases.back().manifest.files[0].path = "mods/a b.jar";
    cases.push_back(
        {"climbs out", good, hash, config_, CoreError::invalid("Небезопасный путь файла сборки")});
    cases.back().manifest.files[0].path = "mods/../../a.jar";
    cases.push_back(
        {"untrusted origin", good, hash, config_,
         CoreError::invalid("Источник файла отсутствует в списке доверенных серверов")});
    cases.back().manifest.files[0].url = parse_url("https://elsewhere.example/a.jar");
    // The hash must be 64 lower-case hex characters; 63 characters or upper case are both refused.
    cases.push_back({"upper-case hash", good, std::string(64, 'A'), config_,
                     CoreError::invalid("Неверный хэш манифеста")});
    cases.push_back({"short hash", good, hash.substr(1), config_,
                     CoreError::invalid("Неверный хэш манифеста")});
    cases.push_back({"development configuration", good, hash, config_,
                     CoreError::invalid("Этот файл настроек предназначен только для разработки")});
    cases.back().config.development = true;

    for (const auto& c : cases) {
        auto report = apply_server_build(c.hash, root_, c.config, c.manifest, events_, options());
        EXPECT_EQ(report.error(), c.error) << c.name;
        EXPECT_EQ(tree(folder()), before) << c.name;
    }
    // No requests and no events at all show these checks run before progress reporting and before
    // any download.
    EXPECT_EQ(server_.request_count(), 0u);
    EXPECT_TRUE(events_.raw().empty());
}

TEST_F(Install, DownloadFaultsLeaveNoPartialFile) {
    const std::string body = content("body", 50'000);
    const std::string digest = sha256_hex(body);
    std::string other = body;
    // Flipping byte 100 keeps the length, so only the digest check can catch this body.
    other[100] = other[100] == 'a' ? 'b' : 'a';
    struct Case {
        const char* name;
        testnet::Reply reply;
        CoreError error;
    };
    const std::size_t size = body.size();
    // A non-200 status is reported as a wrong size. A Content-Length that differs from the
    // manifest is refused. With no length announced, sent in 8192-byte chunks, one extra byte
    // counts as too big, and one byte short only fails the final hash.
    const Case cases[] = {
        {"404", {.status = 404, .body = "missing"}, CoreError::invalid(kWrongSize)},
        {"500", {.status = 500, .body = body}, CoreError::invalid(kWrongSize)},
        {"length one more",
         {.body = body + "x", .fault = testnet::Fault::wrong_content_length(size + 1)},
         CoreError::invalid(kWrongSize)},
        {"length one less",
         {.body = body.substr(1), .fault = testnet::Fault::wrong_content_length(size - 1)},
         CoreError::invalid(kWrongSize)},
        {"unannounced overflow",
         {.body = body + "x",
          .fault = testnet::Fault::slow_chunks(8192, std::chrono::milliseconds(0))},
         CoreError::invalid(kTooBig)},
        {"unannounced short body",
         {.body = body.substr(1),
          .fault = testnet::Fault::slow_chunks(8192, std::chrono::milliseconds(0))},
         CoreError::invalid(kCorrupt)},
        {"other digest", {.body = other}, CoreError::invalid(kCorrupt)},
    };
    PackFile file = serve("mods/a.jar", body);
    const Manifest manifest = make_manifest(1, {file});
    for (const auto& c : cases) {
        server_.route("GET", "/files/" + digest, c.reply);
        auto report = install(manifest);
        EXPECT_EQ(report.error(), c.error) << c.name;
        // After every fault, nothing is left in pending, the cache, the instance or the journal,
        // so the next case starts clean.
        EXPECT_TRUE(tree(zolvantia() / "pending").empty()) << c.name;
        EXPECT_FALSE(fs::exists(zolvantia() / "cache" / digest)) << c.name;
        EXPECT_FALSE(fs::exists(folder() / "mods" / "a.jar")) << c.name;
        EXPECT_FALSE(fs::exists(zolvantia() / "journal.json")) << c.name;
    }

    // A body that breaks off is the network's failure.
    server_.route("GET", "/files/" + digest,
                  testnet::Reply{.body = body, .fault = testnet::Fault::close_after(1000)});
    auto report = install(manifest);
    EXPECT_EQ(report.error().kind(), CoreError::Kind::Network);
    EXPECT_TRUE(tree(zolvantia() / "pending").empty());

    server_.route("GET", "/files/" + digest, testnet::Reply{.body = body});
    // Restoring the route lets the same manifest install, showing no earlier fault left a state
    // that blocks a retry.
    ASSERT_TRUE(install(manifest));
    expect_in_place(manifest);
}

TEST_F(Install, FinishedDownloadsSurviveANetworkFailure) {
    std::vector<PackFile> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(serve(fmt::format("mods/m{}.jar", i), content(std::to_string(i))));
    }
    // Only m2's body breaks off, after 10 bytes.
    server_.route("GET", "/files/" + files[2].sha256,
                  testnet::Reply{.body = content("2"), .fault = testnet::Fault::close_after(10)});
    const Manifest manifest = make_manifest(1, files);
    EXPECT_EQ(install(manifest).error().kind(), CoreError::Kind::Network);
    // m0 and m1 were finished and cached before the failure. No mods folder exists, so nothing is
    // applied until every download succeeds.
    EXPECT_TRUE(fs::exists(zolvantia() / "cache" / files[0].sha256));
    EXPECT_TRUE(fs::exists(zolvantia() / "cache" / files[1].sha256));
    EXPECT_FALSE(fs::exists(folder() / "mods"));

    // Serving the body again restores m2's normal route.
    serve("mods/m2.jar", content("2"));
    server_.clear_log();
    auto report = install(manifest);
    ASSERT_TRUE(report) << report.error().debug();
    // repaired counts all five files, including the two taken from the cache.
    EXPECT_EQ(report->repaired, 5u);
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) {
        paths.push_back(request.path);
    }
    // Only the three missing files are requested, in manifest order.
    const std::vector<std::string> expected = {
        "/files/" + files[2].sha256, "/files/" + files[3].sha256, "/files/" + files[4].sha256};
    EXPECT_EQ(paths, expected);
}

TEST_F(Install, DiskFullKeepsWhatIsDoneAndTheRetryCompletes) {
    const PackFile a = serve("mods/a.jar", content("a"));
    const PackFile b = serve("config/b.toml", content("b"));
    const Manifest manifest = make_manifest(1, {a, b});

    // During a download: nothing half-written stays.
    {
        // The limit a.size + 1000 lets a's 40'000 bytes be written but not b's as well, which the
        // checks below confirm: a is cached, nothing is half-written, and no journal exists.
        platform::WriteFaultInjection full(a.size + 1000);
        auto report = install(manifest);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().kind(), CoreError::Kind::Io);
    }
    EXPECT_TRUE(tree(zolvantia() / "pending").empty());
    EXPECT_TRUE(fs::exists(zolvantia() / "cache" / a.sha256));
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));

    // During apply: both files are in the cache, the journal is written, the
    // first copy out of the cache fails and the journal stays.
    put(zolvantia() / "cache" / b.sha256, content("b"));
    {
        // The probe has a 36-character transaction, the length of a hyphenated UUID, so its text
        // has the real journal's size. The extra 100 bytes let the journal be written but not the
        // first copy out of the cache.
        const Journal probe{std::string(36, 'x'), manifest, manifest_hash(manifest), {}};
        platform::WriteFaultInjection full(write_journal(probe).size() + 100);
        auto report = install(manifest);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().kind(), CoreError::Kind::Io);
    }
    EXPECT_TRUE(fs::exists(zolvantia() / "journal.json"));
    EXPECT_FALSE(fs::exists(zolvantia() / "state.json"));

    server_.clear_log();
    // The retry finishes the journaled transaction from the cache with no requests and leaves no
    // journal or pending files.
    auto report = install(manifest);
    ASSERT_TRUE(report) << report.error().debug();
    expect_in_place(manifest);
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
    EXPECT_TRUE(tree(zolvantia() / "pending").empty());
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Install, ASlowLiveBodyFinishesAndAStalledOneFails) {
    const std::string body = content("slow", 4000);
    PackFile file = serve("mods/slow.jar", body);
    InstallOptions slow = options();
    // A whole-request limit far below the body's time must play no part.
    slow.http.request_timeout = std::chrono::milliseconds(300);
    // 4000 bytes in 400-byte chunks every 100 ms take about a second, far past the 300 ms request
    // timeout. One byte per second over 20 s never triggers the low-speed limit, and a 1 ms
    // interval makes download events frequent.
    slow.low_speed = {.bytes_per_second = 1, .window = std::chrono::seconds(20)};
    slow.progress_interval = std::chrono::milliseconds(1);
    server_.route(
        "GET", "/files/" + file.sha256,
        testnet::Reply{.body = body,
                       .fault = testnet::Fault::slow_chunks(400, std::chrono::milliseconds(100))});
    const Manifest manifest = make_manifest(1, {file});
    auto report =
        apply_server_build(manifest_hash(manifest), root_, config_, manifest, events_, slow);
    ASSERT_TRUE(report) << report.error().debug();

    // Download events: this file's bytes so far, growing.
    std::uint64_t last = 0;
    int downloads = 0;
    for (const auto& payload : events_.payloads()) {
        if (payload.phase == "download") {
            ++downloads;
            EXPECT_EQ(payload.message, "Скачиваем mods/slow.jar");
            EXPECT_EQ(payload.total, body.size());
            // Each download event reports a strictly larger byte count, never past the file's
            // size.
            EXPECT_GT(payload.completed, last);
            EXPECT_LE(payload.completed, body.size());
            last = payload.completed;
        }
    }
    EXPECT_GT(downloads, 0);

    // The stall is this case's subject: a body that stops moving for the
    // low-speed window fails as the network's failure.
    fs::remove(folder() / "mods" / "slow.jar");
    fs::remove(zolvantia() / "cache" / file.sha256);
    // After 100 bytes the body stops. Under 100 bytes per second over one second this fails as
    // Network, and pending is left empty.
    slow.low_speed = {.bytes_per_second = 100, .window = std::chrono::seconds(1)};
    server_.route("GET", "/files/" + file.sha256,
                  testnet::Reply{.body = body,
                                 .fault = testnet::Fault::stall_mid_body(100, testnet::forever)});
    report = apply_server_build(manifest_hash(manifest), root_, config_, manifest, events_, slow);
    EXPECT_EQ(report.error().kind(), CoreError::Kind::Network);
    EXPECT_TRUE(tree(zolvantia() / "pending").empty());
}

// A link planted at a build path, found by the threads that check ahead,
// stops the transaction in manifest order, before any file of the instance moves.
TEST_F(Install, ALinkAtABuildPathStopsTheTransaction) {
    std::vector<PackFile> files;
    for (int i = 0; i < 12; ++i) {
        // Twelve files make room for several look-ahead threads to run past the link at c7.
        files.push_back(serve(fmt::format("config/c{}.toml", i), content(std::to_string(i), 2000)));
    }
    put(temp_ / "outside.toml", "outside");
    fs::create_directories(folder() / "config");
    fs::create_symlink(temp_ / "outside.toml", folder() / "config" / "c7.toml");
    // .zolvantia is skipped because cache and pending may change; only the instance outside it
    // must stay as it was.
    const auto before = tree(folder(), {".zolvantia"});
    auto report = install(make_manifest(1, files));
    EXPECT_EQ(report.error(),
              CoreError::invalid("Ссылка в управляемой папке: установка остановлена"));
    EXPECT_EQ(tree(folder(), {".zolvantia"}), before);
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
    // The link's target must not be read through or overwritten.
    EXPECT_EQ(slurp(temp_ / "outside.toml"), "outside");
    // The files before it were checked (and fetched) in order; nothing after it.
    const auto payloads = events_.payloads();
    ASSERT_FALSE(payloads.empty());
    // The last event is the check of c7 at 7 of 12. No verify event appears for a later file even
    // though threads checked ahead.
    EXPECT_EQ(payloads.back(), (ProgressPayload{"verify", "Проверяем config/c7.toml", 7, 12}));
}

TEST_F(Install, AFailingEventSenderDoesNotStopTheInstall) {
    events_.fail_every_send();
    const Manifest manifest = make_manifest(1, {serve("mods/a.jar", "a")});
    auto report = install(manifest);
    ASSERT_TRUE(report) << report.error().debug();
    expect_in_place(manifest);
}

// A file of one build where the next needs a folder, and the other way round.
TEST_F(Install, FilesAndFoldersSwapPlacesBetweenBuilds) {
    // config/x is a file and config/y a folder in build 1; build 2 swaps them.
    const PackFile file = serve("config/x", "file x");
    const PackFile inner = serve("config/y/inner.toml", "inner");
    ASSERT_TRUE(install(make_manifest(1, {file, inner})));

    const PackFile folder_x = serve("config/x/inner.toml", "now a folder");
    const PackFile file_y = serve("config/y", "now a file");
    const Manifest next = make_manifest(2, {folder_x, file_y});
    auto report = install(next);
    ASSERT_TRUE(report) << report.error().debug();
    expect_in_place(next);
    const std::multimap<std::string, std::string> expected = {{"config/x", "file x"},
                                                              {"config/y/inner.toml", "inner"}};
    // The old file x and the old inner.toml under y are kept in quarantine, so moving in a folder
    // or file never deletes build content outright.
    EXPECT_EQ(quarantined(), expected);
}

TEST_F(Install, LongPathsAreReplacedAndRemoved) {
    // long_a is 240 characters and long_b 200, counting the 7 of "config/". Their quarantine paths
    // add .zolvantia/quarantine/<transaction>/ on top, making them longer still.
    const std::string long_a = "config/" + std::string(240 - 7, 'a');
    const std::string long_b = "config/" + std::string(200 - 7, 'b');
    ASSERT_TRUE(install(make_manifest(1, {serve(long_a, "a1"), serve(long_b, "b1")})));
    const Manifest next = make_manifest(2, {serve(long_a, "a2")});
    auto report = install(next);
    ASSERT_TRUE(report) << report.error().debug();
    expect_in_place(next);
    // Build 2 replaces long_a and drops long_b, so both old bodies must be kept.
    const std::multimap<std::string, std::string> expected = {{long_a, "a1"}, {long_b, "b1"}};
    EXPECT_EQ(quarantined(), expected);
}

}  // namespace
}  // namespace zolvantia::core::test
