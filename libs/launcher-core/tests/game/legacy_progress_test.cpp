/*
 * Tests migrate_legacy_progress, which copies the stats and advancements files saved under the
 * offline player's UUID to files named after the signed-in account in each world of an instance.
 * The first account it runs for is recorded as owner in a JSON file. Later calls copy only for
 * that owner and skip files that already exist. The tests build worlds on disk under a temporary
 * folder, then check the returned count of copied files, the files left behind, and the refusals
 * for oversized or damaged progress, bad owner records, bad account ids and linked folders.
 */
#include "launcher-core/game/legacy_progress.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

namespace fs = std::filesystem;

// The offline player's UUID, as the first test confirms. Source files are named after it.
const std::string kOld = "a01e3843-e521-3998-958a-f459800e4d11";
const std::string kAccount = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kSecond = "11111111-2222-3333-4444-555555555555";

Profile profile(std::string id) {
    return Profile{.id = std::move(id), .name = "Steve"};
}

// Creates missing parent folders and replaces any existing file.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Migration : public ::testing::Test {
  protected:
    // Paths inside the instance that the tests build and inspect. The owner record sits in the
    // instance's .zolvantia folder.
    fs::path instance() const { return temp_ / "instances" / "main"; }
    fs::path world(std::string_view name) const { return instance() / "saves" / name; }
    fs::path owner() const { return instance() / ".zolvantia" / "legacy-player-owner.json"; }

    // A world with level.dat and, when given, the offline player's files.
    void make_world(std::string_view name, std::string_view stats = "{\"stats\":{}}",
                    std::string_view advancements = "{\"DataVersion\":3955}") const {
        // level.dat marks the folder as a world. An empty stats or advancements text skips that
        // file, so a world can have either file, both or neither.
        write(world(name) / "level.dat", "level");
        if (!stats.empty()) {
            write(world(name) / "stats" / (kOld + ".json"), stats);
        }
        if (!advancements.empty()) {
            write(world(name) / "advancements" / (kOld + ".json"), advancements);
        }
    }

    // Defaults to the account that becomes owner in most tests.
    Result<std::uint32_t> migrate(const std::string& id = kAccount) const {
        return migrate_legacy_progress(instance(), profile(id));
    }

    // Collects files named like the migration's temporaries anywhere under the instance. Tests
    // expect none to remain after a success or a failure.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(instance())) {
            if (entry.path().filename().string().starts_with("zolv-progress-")) {
                out.push_back(entry.path().string());
            }
        }
        return out;
    }

    testsupport::TempDir temp_;
};

TEST_F(Migration, OfflinePlayerUuid) {
    EXPECT_EQ(uuid_hyphenated(offline_player_uuid()), kOld);
}

TEST_F(Migration, CopiesOnceForTheFirstAccountOnly) {
    make_world("World");
    make_world("Second World", "{\"a\":1}", "");
    // The braced upper-case id is accepted, and the owner record stores it hyphenated in lower
    // case.
    auto copied = migrate("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    ASSERT_TRUE(copied) << copied.error().debug();
    // 3 is two files from "World" plus the stats file of "Second World", whose empty advancements
    // text wrote no source.
    EXPECT_EQ(*copied, 3u);
    EXPECT_EQ(read(owner()), R"({"schema":1,"ownerUuid":")" + kAccount + R"("})");
    EXPECT_EQ(read(world("World") / "stats" / (kAccount + ".json")), "{\"stats\":{}}");
    EXPECT_EQ(read(world("World") / "advancements" / (kAccount + ".json")),
              "{\"DataVersion\":3955}");
    EXPECT_EQ(read(world("Second World") / "stats" / (kAccount + ".json")), "{\"a\":1}");
    // The sources stay, and no temporary file does.
    EXPECT_EQ(read(world("World") / "stats" / (kOld + ".json")), "{\"stats\":{}}");
    EXPECT_TRUE(leftovers().empty());

    // Again: nothing new to copy.
    copied = migrate();
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, 0u);

    // A second account gets nothing and no error; the record keeps the first.
    make_world("Third");
    // A second account is neither copied for nor an error, and the owner stays the first account.
    copied = migrate(kSecond);
    ASSERT_TRUE(copied) << copied.error().debug();
    EXPECT_EQ(*copied, 0u);
    EXPECT_FALSE(fs::exists(world("Third") / "stats" / (kSecond + ".json")));
    EXPECT_NE(read(owner()).find(kAccount), std::string::npos);

    // A world that appears later is copied for the owner.
    copied = migrate(kAccount);
    ASSERT_TRUE(copied);
    // "Third" was skipped for the second account, so both of its files are copied now.
    EXPECT_EQ(*copied, 2u);
}

// Even with no saves folder, the first call writes the owner record.
TEST_F(Migration, NoSavesGivesTheRecordAndNothingElse) {
    fs::create_directories(instance());
    auto copied = migrate();
    ASSERT_TRUE(copied) << copied.error().debug();
    EXPECT_EQ(*copied, 0u);
    EXPECT_TRUE(fs::exists(owner()));
}

TEST_F(Migration, SkipsWhatIsNotAWorld) {
    make_world("Real");
    // No level.dat.
    write(world("NoLevel") / "stats" / (kOld + ".json"), "{}");
    // A link to a world folder, and a link to a file named like one.
    make_world("Target", "{}", "{}");
    fs::create_directories(temp_ / "outside");
    fs::copy(world("Target"), temp_ / "outside" / "Linked", fs::copy_options::recursive);
    fs::remove_all(world("Target"));
    fs::create_directory_symlink(temp_ / "outside" / "Linked", world("Linked"));
    write(temp_ / "outside" / "file", "x");
    fs::create_symlink(temp_ / "outside" / "file", world("FileLink"));
    // A plain file in saves.
    write(instance() / "saves" / "notes.txt", "x");

    auto copied = migrate();
    ASSERT_TRUE(copied) << copied.error().debug();
    // Only "Real" counts: a folder without level.dat, a linked world folder, a link to a file and
    // a plain file are all skipped. The linked world's real folder gets nothing written.
    EXPECT_EQ(*copied, 2u);
    EXPECT_FALSE(fs::exists(world("NoLevel") / "stats" / (kAccount + ".json")));
    EXPECT_FALSE(fs::exists(temp_ / "outside" / "Linked" / "stats" / (kAccount + ".json")));
}

TEST_F(Migration, ExistingDestinationIsKept) {
    make_world("World");
    write(world("World") / "stats" / (kAccount + ".json"), "{\"mine\":true}");
    auto copied = migrate();
    ASSERT_TRUE(copied) << copied.error().debug();
    // An existing destination is kept as it is and not counted, while the file that is missing is
    // still copied.
    EXPECT_EQ(*copied, 1u);
    EXPECT_EQ(read(world("World") / "stats" / (kAccount + ".json")), "{\"mine\":true}");
    EXPECT_EQ(read(world("World") / "advancements" / (kAccount + ".json")),
              "{\"DataVersion\":3955}");
}

TEST_F(Migration, SizeBoundary) {
    // A JSON object of exactly the limit.
    std::string exact = "{\"k\":\"";
    // The opening `{"k":"` is six characters and the closing `"}` two, so the x run fills the rest
    // and the total equals kProgressFileLimit exactly.
    exact += std::string(kProgressFileLimit - exact.size() - 2, 'x');
    exact += "\"}";
    ASSERT_EQ(exact.size(), kProgressFileLimit);
    make_world("Exact", exact, "");
    auto copied = migrate();
    ASSERT_TRUE(copied) << copied.error().debug();
    EXPECT_EQ(*copied, 1u);
    EXPECT_EQ(fs::file_size(world("Exact") / "stats" / (kAccount + ".json")), kProgressFileLimit);

    std::string over = exact;
    // A space after the brace keeps the JSON valid, so the only fault is being one byte over the
    // limit.
    over.insert(1, " ");
    make_world("Over", over, "");
    copied = migrate();
    // The oversized file fails the whole call. Its destination is not written and its source keeps
    // its size.
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().display(), kProgressTooLargeText);
    EXPECT_FALSE(fs::exists(world("Over") / "stats" / (kAccount + ".json")));
    EXPECT_EQ(fs::file_size(world("Over") / "stats" / (kOld + ".json")), kProgressFileLimit + 1);
}

TEST_F(Migration, DamagedProgressStops) {
    struct Case {
        const char* name;
        std::string advancements;
        std::string text;
    };
    const Case cases[] = {
        {"an array", "[1,2]", std::string(kProgressDamagedText)},
        {"a string", "\"x\"", std::string(kProgressDamagedText)},
        {"not JSON", "{\"a\":", "Неверный формат данных сервера"},
        {"two values", "{} {}", "Неверный формат данных сервера"},
    };
    for (const auto& c : cases) {
        // Removing the instance also drops the owner record, so each case starts as a first
        // migration.
        fs::remove_all(instance());
        make_world("World", "", c.advancements);
        auto copied = migrate();
        ASSERT_FALSE(copied) << c.name;
        // Valid JSON that is not an object gives kProgressDamagedText. Text that does not parse as
        // one JSON value gives the literal message compared here. In both cases the source stays
        // and no destination or temporary is left.
        EXPECT_EQ(copied.error().display(), c.text) << c.name;
        EXPECT_EQ(read(world("World") / "advancements" / (kOld + ".json")), c.advancements);
        EXPECT_FALSE(fs::exists(world("World") / "advancements" / (kAccount + ".json")));
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

TEST_F(Migration, OwnerRecordAndProfileChecks) {
    struct Case {
        const char* name;
        std::string record;
        std::string text;
    };
    const Case cases[] = {
        {"schema 2", R"({"schema":2,"ownerUuid":")" + kAccount + R"("})",
         std::string(kBadOwnerText)},
        {"nil owner", R"({"schema":1,"ownerUuid":"00000000-0000-0000-0000-000000000000"})",
         std::string(kBadOwnerText)},
        {"owner not a UUID", R"({"schema":1,"ownerUuid":"steve"})", std::string(kBadOwnerText)},
        {"extra key", R"({"schema":1,"ownerUuid":")" + kAccount + R"(","x":1})",
         "Неверный формат данных сервера"},
        {"repeated key", R"({"schema":1,"schema":1,"ownerUuid":")" + kAccount + R"("})",
         "Неверный формат данных сервера"},
        {"missing key", R"({"schema":1})", "Неверный формат данных сервера"},
    };
    // Each bad record stops the migration before any file is copied. Schema 2, a nil UUID and a
    // non-UUID owner give kBadOwnerText, while an extra, repeated or missing key gives the literal
    // message.
    for (const auto& c : cases) {
        write(owner(), c.record);
        make_world("World");
        auto copied = migrate();
        ASSERT_FALSE(copied) << c.name;
        EXPECT_EQ(copied.error().display(), c.text) << c.name;
        EXPECT_FALSE(fs::exists(world("World") / "stats" / (kAccount + ".json"))) << c.name;
    }
    // The array form and another text form of the same UUID are accepted.
    write(owner(), "[1,\"" + std::string("0F1E2D3C4B5A69788796A5B4C3D2E1F0") + "\"]");
    auto copied = migrate();
    ASSERT_TRUE(copied) << copied.error().debug();
    EXPECT_EQ(*copied, 2u);

    // The account id itself must be a UUID that is not nil. An empty id is refused in the same
    // way.
    for (const char* id : {"steve", "00000000-0000-0000-0000-000000000000", ""}) {
        auto refused = migrate(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().display(), kBadAccountIdText) << id;
    }
}

TEST_F(Migration, TheOfflinePlayerItselfCopiesNothing) {
    make_world("World");
    // Migrating for the offline UUID itself copies nothing and succeeds.
    auto copied = migrate(kOld);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, 0u);
}

TEST_F(Migration, LinkedInstanceOrSavesIsRefused) {
    make_world("World");
    fs::rename(instance() / "saves", temp_ / "real-saves");
    fs::create_directory_symlink(temp_ / "real-saves", instance() / "saves");
    // A saves folder that is a link stops the migration with the literal message.
    auto copied = migrate();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().display(), "Ссылка в управляемой папке: установка остановлена");

    fs::create_directory_symlink(instance(), temp_ / "linked-instance");
    // A link as the instance path is refused as an Invalid error.
    copied = migrate_legacy_progress(temp_ / "linked-instance", profile(kAccount));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind(), CoreError::Kind::Invalid);
}

}  // namespace
}  // namespace zolvantia::core
