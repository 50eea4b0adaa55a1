/*
 * Tests the install records kept under .zolvantia and crash recovery. It covers state.json with
 * its two accepted forms, its size cap and its refusals; the journal's exact serialized form; and
 * how recover_journal and read_journal finish, refuse or set aside a transaction left in the
 * journal file. Recovery tests write a journal with atomic_write, place verified copies under
 * cache/<sha256> and older files in the instance, then check the instance, state.json, pending and
 * quarantine. A final test pins the compact progress payload and which emitter passes a sender's
 * failure on.
 */
#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "launcher-core/progress.hpp"

namespace zolvantia::core::test {
namespace {

// Expected texts are compared through CoreError equality, so any change to the code's messages
// must be mirrored here.
const char* const kBadJournal = "Неверный журнал установки";
const char* const kContradictory = "Противоречивый журнал установки";
const char* const kServiceData =
    "Служебные данные установки содержат недопустимый путь. Миры и личные настройки сохранены.";
const char* const kNeedsDownload =
    "Обновление прервано: требуется повторная загрузка проверенного файла";

using InstallState = InstallFixture;

TEST_F(InstallState, InstalledStateReadsBothFormsAndRefusesTheRest) {
    // A missing state.json is not an error; it reads as a default Installed.
    auto missing = read_installed_state(root_);
    ASSERT_TRUE(missing) << missing.error().debug();
    EXPECT_EQ(*missing, Installed{});

    const std::string hash(64, 'c');
    const Installed expected{7, hash, {"mods/a.jar", "config/b.toml"}};
    const std::string object =
        R"({"files":["mods/a.jar","config/b.toml"],"sequence":7,"manifestHash":")" + hash + R"("})";
    // The array form is [sequence, hash, files]; the trailing space shows that white space after
    // the value is allowed.
    const std::string array = R"([7,")" + hash + R"(",["mods/a.jar","config/b.toml"]] )";
    for (const std::string& text : {object, array, write_installed(expected)}) {
        put(zolvantia() / "state.json", text);
        auto read = read_installed_state(root_);
        ASSERT_TRUE(read) << text << ": " << read.error().debug();
        EXPECT_EQ(*read, expected);
    }
    // The object form may list its keys in any order when read, but is always written as sequence,
    // manifestHash, files with no spaces.
    EXPECT_EQ(write_installed(expected), R"({"sequence":7,"manifestHash":")" + hash +
                                             R"(","files":["mods/a.jar","config/b.toml"]})");

    // In order, refused: an unknown key, a missing "files", a duplicated key, a short array, text
    // after the value, and a negative sequence. All of them report the Json kind.
    const std::string refused[] = {
        R"({"sequence":7,"manifestHash":"","files":[],"extra":1})",
        R"({"sequence":7,"manifestHash":""})",
        R"({"sequence":7,"sequence":7,"manifestHash":"","files":[]})",
        R"([7,""])",
        R"({"sequence":7,"manifestHash":"","files":[]} x)",
        R"({"sequence":-1,"manifestHash":"","files":[]})",
    };
    for (const auto& text : refused) {
        put(zolvantia() / "state.json", text);
        auto read = read_installed_state(root_);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind(), CoreError::Kind::Json) << text;
    }
}

TEST_F(InstallState, InstalledStateSizeCap) {
    // Padded with white space to exactly the cap, then one byte more.
    std::string text = R"({"sequence":1,"manifestHash":"","files":[]})";
    // The valid object is padded with spaces to exactly kMaxStateBytes, so the first read sits at
    // the limit. The second adds one byte and must fail with the invalid-state text rather than a
    // Json error, so size is checked before parsing.
    text.resize(kMaxStateBytes, ' ');
    put(zolvantia() / "state.json", text);
    auto at_cap = read_installed_state(root_);
    ASSERT_TRUE(at_cap) << at_cap.error().debug();
    EXPECT_EQ(at_cap->sequence, 1u);

    put(zolvantia() / "state.json", text + " ");
    EXPECT_EQ(read_installed_state(root_).error(),
              CoreError::invalid("Повреждено состояние установки"));
}

TEST_F(InstallState, JournalWritesItsKeysInOrderAndReadsBack) {
    Journal journal{"0f8fad5b-d9cb-469f-a165-70867728950e",
                    make_manifest(3, {serve("mods/a.jar", "a")}),
                    std::string(64, 'e'),
                    {"mods/old.jar"}};
    // Keys come in declaration order: transaction, manifest, manifestHash, removals. Manifest
    // fields are camelCase. The find(' ') check works because no value used here contains a space.
    const std::string text = write_journal(journal);
    EXPECT_TRUE(
        text.starts_with(R"({"transaction":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                         R"("manifest":{"schema":1,"serverId":"main-1","releaseId":"r3",)"
                         R"("sequence":3,"expiresAt":4000000000,"minecraft":"1.21.1",)"
                         R"("loader":"neoforge","loaderVersion":"21.1.77","files":[{"path":)"
                         R"("mods/a.jar","size":1,"sha256":")"))
        << text;
    EXPECT_TRUE(text.ends_with(R"("policy":"managed"}]},"manifestHash":")" + std::string(64, 'e') +
                               R"(","removals":["mods/old.jar"]})"))
        << text;
    EXPECT_EQ(text.find(' '), std::string::npos);
    auto read = parse_journal(text);
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(*read, journal);
}

// A bad journal is refused before any file is touched, and stays.
TEST_F(InstallState, RecoverRefusesABadJournalBeforeTouchingAnything) {
    // The new file's copy is already cached, a.jar holds an older body, and b.jar stands for a
    // player file. A refused journal must leave all three untouched.
    const PackFile file = serve("mods/a.jar", "new");
    put(zolvantia() / "cache" / file.sha256, "new");
    put(folder() / "mods" / "a.jar", "old");
    put(folder() / "mods" / "b.jar", "player");
    const Journal good{"0f8fad5b-d9cb-469f-a165-70867728950e",
                       make_manifest(3, {file}),
                       std::string(64, 'e'),
                       {"mods/b.jar"}};

    struct Case {
        const char* name;
        Journal journal;
        CoreError error;
    };
    std::vector<Case> cases;
    // Each case copies `good` and changes one field: a transaction that is no UUID, an upper-case
    // hash, a removal that is also a build file, a removal under saves, a path that climbs out,
    // and a file URL outside the trusted origin. The last shows the manifest is checked again
    // against the config during recovery.
    cases.push_back({"transaction abc", good, CoreError::invalid(kBadJournal)});
    cases.back().journal.transaction = "abc";
    cases.push_back({"upper-case hash", good, CoreError::invalid(kBadJournal)});
    cases.back().journal.manifest_hash = std::string(64, 'E');
    cases.push_back({"removal is a build file", good, CoreError::invalid(kContradictory)});
    cases.back().journal.removals.push_back("mods/a.jar");
    cases.push_back({"removal in saves", good, CoreError::invalid(kServiceData)});
    cases.back().journal.removals = {"saves/world/level.dat"};
    cases.push_back(
        {"removal climbs out", good, CoreError::invalid("Небезопасный путь файла сборки")});
    cases.back().journal.removals = {"mods/../../x"};
    cases.push_back(
        {"manifest no longer valid", good,
         CoreError::invalid("Источник файла отсутствует в списке доверенных серверов")});
    cases.back().journal.manifest.files[0].url = parse_url("https://elsewhere.example/a.jar");

    for (const auto& c : cases) {
        ASSERT_TRUE(atomic_write(root_, kJournalPath, write_journal(c.journal)));
        const auto before = tree(folder());
        // recover_journal is given the journal directly while the same text sits on disk. The
        // whole instance tree, .zolvantia included, must compare equal afterwards.
        EXPECT_EQ(recover_journal(root_, config_, c.journal).error(), c.error) << c.name;
        EXPECT_EQ(tree(folder()), before) << c.name;
    }
}

TEST_F(InstallState, RecoverTakesEveryUuidFormAndNamesFoldersByTheCanonicalOne) {
    const PackFile file = serve("mods/a.jar", "new");
    // Forms tried: upper-case without dashes, braced, and with an upper-case "URN:UUID:" prefix.
    // Each must resolve to the lower-case hyphenated folder name under quarantine.
    for (const std::string transaction :
         {"0F8FAD5BD9CB469FA16570867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
          "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        put(zolvantia() / "cache" / file.sha256, "new");
        put(folder() / "mods" / "a.jar", "old " + transaction);
        const Journal journal{transaction, make_manifest(3, {file}), std::string(64, 'e'), {}};
        ASSERT_TRUE(atomic_write(root_, kJournalPath, write_journal(journal)));
        auto done = read_journal(root_, config_);
        ASSERT_TRUE(done) << transaction << ": " << done.error().debug();
        EXPECT_EQ(slurp(folder() / "mods" / "a.jar"), "new");
        const fs::path kept =
            zolvantia() / "quarantine" / "0f8fad5b-d9cb-469f-a165-70867728950e" / "mods" / "a.jar";
        // The first attempt's original stays; later ones of the same transaction are dropped.
        EXPECT_TRUE(slurp(kept).starts_with("old 0F8FAD5B")) << transaction;
    }
}

TEST_F(InstallState, RecoverAppliesAndRecordsOnlyManagedFiles) {
    const PackFile a = serve("mods/a.jar", "a2");
    const PackFile b = serve("config/b.toml", "b2");
    const PackFile seed = serve("config/seed.toml", "seed", FilePolicy::seed);
    // Cached copies are written under their digests, so recovery has a verified copy of every file
    // and never needs the network.
    for (const auto* file : {&a, &b, &seed}) {
        put(zolvantia() / "cache" / file->sha256, file == &a ? "a2" : file == &b ? "b2" : "seed");
    }
    put(folder() / "mods" / "a.jar", "a1");
    put(folder() / "mods" / "gone.jar", "gone");
    // The manifest order a, seed, b and one removal that never existed show that a missing removal
    // is no error.
    const Journal journal{"0f8fad5b-d9cb-469f-a165-70867728950e",
                          make_manifest(4, {a, seed, b}),
                          std::string(64, 'd'),
                          {"mods/gone.jar", "config/never-there.toml"}};
    ASSERT_TRUE(atomic_write(root_, kJournalPath, write_journal(journal)));
    ASSERT_TRUE(read_journal(root_, config_));

    EXPECT_EQ(slurp(folder() / "mods" / "a.jar"), "a2");
    EXPECT_EQ(slurp(folder() / "config" / "b.toml"), "b2");
    EXPECT_EQ(slurp(folder() / "config" / "seed.toml"), "seed");
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
    // state.json lists only managed files, in manifest order, with the seed left out even though
    // it was written.
    EXPECT_EQ(slurp(zolvantia() / "state.json"),
              write_installed({4, std::string(64, 'd'), {"mods/a.jar", "config/b.toml"}}));
    const std::multimap<std::string, std::string> kept = {{"mods/a.jar", "a1"},
                                                          {"mods/gone.jar", "gone"}};
    // Only a1 and gone.jar are kept, because they were the only files on disk; the seed and b had
    // nothing before them.
    EXPECT_EQ(quarantined(), kept);
    // Nothing staged is left behind, and the verified copies stay for repairs.
    EXPECT_TRUE(tree(zolvantia() / "pending").empty());
    EXPECT_EQ(tree(zolvantia() / "cache").size(), 3u);
}

TEST_F(InstallState, ALostCachedCopyStopsTheStrictRecovery) {
    const PackFile a = serve("mods/a.jar", "a2");
    const Journal journal{
        "0f8fad5b-d9cb-469f-a165-70867728950e", make_manifest(4, {a}), std::string(64, 'd'), {}};
    ASSERT_TRUE(atomic_write(root_, kJournalPath, write_journal(journal)));
    // Strict recovery never downloads. A missing cached copy and a cached copy whose content no
    // longer matches the digest both fail with kNeedsDownload, and the journal stays for a later
    // retry.
    EXPECT_EQ(recover_journal(root_, config_, journal).error(), CoreError::invalid(kNeedsDownload));
    put(zolvantia() / "cache" / a.sha256, "a3");  // damaged
    EXPECT_EQ(recover_journal(root_, config_, journal).error(), CoreError::invalid(kNeedsDownload));
    EXPECT_TRUE(fs::exists(zolvantia() / "journal.json"));
}

// A journal found at the start of a transaction that can never complete is
// kept in quarantine and handed back; one that reads no more is moved there.
// Either way the recovery goes on, and nothing outside ".zolvantia" changes.
TEST_F(InstallState, AJournalNoRetryCanCompleteIsSetAsideAndHandedBack) {
    // No cached copy exists here, so this transaction cannot complete from the cache.
    const PackFile a = serve("mods/a.jar", "a2");
    put(folder() / "mods" / "a.jar", "a1");
    const Journal journal{
        "0f8fad5b-d9cb-469f-a165-70867728950e", make_manifest(4, {a}), std::string(64, 'd'), {}};
    const std::string text = write_journal(journal);
    ASSERT_TRUE(atomic_write(root_, kJournalPath, text));
    // Two calls check repeatability. The journal is returned and stays in place, and the
    // quarantine copy is named by the text's digest, so a second call leaves exactly one entry.
    for (int call = 0; call < 2; ++call) {
        auto earlier = read_journal(root_, config_);
        ASSERT_TRUE(earlier) << earlier.error().debug();
        EXPECT_EQ(*earlier, std::optional<Journal>(journal));
        EXPECT_EQ(slurp(zolvantia() / "journal.json"), text);
        const std::map<std::string, std::string> kept = {
            {"journal-" + sha256_hex(text) + ".json", text}};
        EXPECT_EQ(tree(zolvantia() / "quarantine"), kept);
    }
    // The instance file is not replaced, since the journal was only handed back.
    EXPECT_EQ(slurp(folder() / "mods" / "a.jar"), "a1");

    fs::remove_all(zolvantia() / "quarantine");
    // A truncated journal reads as nothing to recover. It is moved into quarantine, leaving one
    // entry there.
    put(zolvantia() / "journal.json", "{\"transaction\"");
    auto unreadable = read_journal(root_, config_);
    ASSERT_TRUE(unreadable) << unreadable.error().debug();
    EXPECT_EQ(*unreadable, std::nullopt);
    EXPECT_EQ(tree(zolvantia() / "quarantine").size(), 1u);

    // Nothing left behind: nothing to do.
    fs::remove(zolvantia() / "journal.json");
    auto none = read_journal(root_, config_);
    ASSERT_TRUE(none) << none.error().debug();
    EXPECT_EQ(*none, std::nullopt);
}

TEST(Progress, PayloadIsCompactJsonInKeyOrder) {
    RecordingEvents events;
    // The two emitters share the same serialization. Key order is phase, message, completed,
    // total, with no spaces, and embedded quotes are escaped.
    ASSERT_TRUE(emit_progress(events, "installation-progress",
                              {"ready", "Сборка проверена и готова", 3, 3}));
    EXPECT_EQ(write_progress_payload({"ready", "Сборка проверена и готова", 3, 3}),
              R"({"phase":"ready","message":"Сборка проверена и готова","completed":3,"total":3})");
    EXPECT_EQ(write_progress_payload({"download", "Скачиваем \"a\"", 0, 0}),
              R"({"phase":"download","message":"Скачиваем \"a\"","completed":0,"total":0})");

    // The sender's failure is the result of one and dropped by the other.
    events.fail_every_send();
    EXPECT_EQ(
        emit_progress(events, "launcher-update-progress", {"download", "x", 1, 2}).error().kind(),
        CoreError::Kind::Io);
    emit_installation_progress(events, {"verify", "y", 0, 1});
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"installation-progress",
         R"({"phase":"ready","message":"Сборка проверена и готова","completed":3,"total":3})"},
        {"launcher-update-progress",
         R"({"phase":"download","message":"x","completed":1,"total":2})"},
        {"installation-progress", R"({"phase":"verify","message":"y","completed":0,"total":1})"}};
    EXPECT_EQ(events.raw(), sent);
}

}  // namespace
}  // namespace zolvantia::core::test
