// A journal that no retry can complete must not stop every later prepare: it
// is set aside, and the next build is put in place from scratch.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <iterator>

#include "install_fixture.hpp"
#include "platform/file_io.hpp"

namespace zolvantia::core::test {
namespace {

class StuckJournalBase : public InstallFixture {
  public:
    void SetUp() override {
        InstallFixture::SetUp();
        a1_ = serve("mods/a.jar", content("a1"));
        b1_ = serve("config/b.toml", content("b1"));
        r_ = serve("config/r.toml", content("r"));
        a2_ = serve("mods/a.jar", content("a2"));
        b2_ = serve("config/b.toml", content("b2"));
        c_ = serve("config/c.toml", content("c"));
        old_ = make_manifest(1, {a1_, b1_, r_});
        new_ = make_manifest(2, {a2_, b2_, c_});
        ASSERT_TRUE(install(old_));
        put(folder() / "mods" / "player.jar", "player");

        // The new build stops half-way through its apply: a.jar is in place,
        // b.jar's copy out of the cache finds the disk full.
        const Journal probe{
            std::string(36, 'x'), new_, manifest_hash(new_), {"config/r.toml", "mods/player.jar"}};
        {
            // The budget covers the three new files written into the cache, the journal's bytes
            // (measured on a probe with the same removals and manifest), and a.jar's copy out of
            // the cache, with 10 bytes to spare, so b.toml's copy is the first write that runs
            // past it and fails with an Io error.
            platform::WriteFaultInjection full(a2_.size + b2_.size + c_.size +
                                               write_journal(probe).size() + a2_.size + 10);
            auto report = install(new_);
            ASSERT_FALSE(report);
            ASSERT_EQ(report.error().kind(), CoreError::Kind::Io);
        }
        // These checks pin where the apply stopped: new a.jar, old b.toml, journal still present,
        // so every damage below starts from the same half-done state.
        ASSERT_EQ(slurp(folder() / "mods" / "a.jar"), content("a2"));
        ASSERT_EQ(slurp(folder() / "config" / "b.toml"), content("b1"));
        ASSERT_TRUE(fs::exists(zolvantia() / "journal.json"));
    }

    // Reads back the journal the failed apply left; a damage applies it before it changes that
    // journal.
    Journal journal() const { return *parse_journal(slurp(zolvantia() / "journal.json")); }
    void rewrite(const Journal& journal) {
        // Writes through the instance root at the journal's fixed path, so a damaged journal
        // replaces the real one whole.
        ASSERT_TRUE(atomic_write(root_, kJournalPath, write_journal(journal)));
    }
    // Journals set aside: copies, or whatever stood in the journal's place.
    std::size_t set_aside_count() const {
        std::size_t count = 0;
        // A set-aside journal is recognized only by the "journal-" prefix of its name in the
        // instance quarantine, whatever kind of entry it is.
        for (const auto& entry : fs::directory_iterator(zolvantia() / "quarantine")) {
            count += entry.path().filename().string().starts_with("journal-");
        }
        return count;
    }

    PackFile a1_, b1_, r_, a2_, b2_, c_;
    Manifest old_, new_;
};

// A named way to make the left journal impossible to complete; the name feeds SCOPED_TRACE.
struct Damage {
    const char* name;
    std::function<void(StuckJournalBase&)> apply;
};

// Each entry damages either what the journal needs (its cached copy, its manifest, its trusted
// origin) or the journal entry itself (content, size, kind).
const Damage kDamages[] = {
    {"verified copy lost", [](StuckJournalBase& t) { fs::remove_all(t.zolvantia() / "cache"); }},
    {"verified copy damaged",
     [](StuckJournalBase& t) { put(t.zolvantia() / "cache" / t.b2_.sha256, "damaged"); }},
    {"manifest no longer valid",
     [](StuckJournalBase& t) {
         Journal j = t.journal();
         j.manifest.loader_version = "20.4.1";
         t.rewrite(j);
     }},
    {"origin no longer trusted",
     [](StuckJournalBase& t) {
         Journal j = t.journal();
         j.manifest.files[1].url = parse_url("https://retired.example/b.toml");
         t.rewrite(j);
     }},
    {"not a journal", [](StuckJournalBase& t) { put(t.zolvantia() / "journal.json", "{\"tr"); }},
    {"bad transaction",
     [](StuckJournalBase& t) {
         Journal j = t.journal();
         j.transaction = "abc";
         t.rewrite(j);
     }},
    {"too large",
     [](StuckJournalBase& t) {
         put(t.zolvantia() / "journal.json", std::string(kMaxJournalBytes + 1, ' '));
     }},
    {"a folder",
     [](StuckJournalBase& t) {
         fs::remove(t.zolvantia() / "journal.json");
         put(t.zolvantia() / "journal.json" / "inner", "x");
     }},
    {"a pipe",
     [](StuckJournalBase& t) {
         fs::remove(t.zolvantia() / "journal.json");
         // A pipe in the journal's place must be set aside without being opened, or reading it
         // would block.
         ASSERT_EQ(::mkfifo((t.zolvantia() / "journal.json").c_str(), 0644), 0);
     }},
};

class StuckJournal : public StuckJournalBase, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(StuckJournal, TheNextPrepareCompletesAndKeepsEverything) {
    const Damage& damage = kDamages[GetParam()];
    SCOPED_TRACE(damage.name);
    damage.apply(*this);

    // No retry completes it: on its own, the recovery sets it aside...
    auto earlier = read_journal(root_, config_);
    ASSERT_TRUE(earlier) << earlier.error().debug();
    EXPECT_EQ(set_aside_count(), 1u);
    // ...and the transaction puts the build in place.
    auto report = install(new_);
    ASSERT_TRUE(report) << report.error().debug();
    expect_in_place(new_);
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
    // Still one: the install after recovery sets nothing more aside as a journal.
    EXPECT_EQ(set_aside_count(), 1u);
    // The quarantine holds a1 (moved aside by the failed apply), b1 (still in place until now),
    // and the removed r.toml and player's jar; a multimap allows repeated paths.
    const std::multimap<std::string, std::string> originals = {{"mods/a.jar", content("a1")},
                                                               {"config/b.toml", content("b1")},
                                                               {"config/r.toml", content("r")},
                                                               {"mods/player.jar", "player"}};
    EXPECT_EQ(quarantined(), originals);
    EXPECT_EQ(read_installed_state(root_)->sequence, 2u);
}

// Cases come from indices into kDamages, so a new damage is tested just by adding it there.
INSTANTIATE_TEST_SUITE_P(Damages, StuckJournal,
                         ::testing::Range<std::size_t>(0, std::size(kDamages)));

// The journal's staged copy goes through ".zolvantia/pending/<transaction>-<sha256>",
// a name the journal fixes: a folder or a pipe there would stop every retry of
// it. It is set aside, and the journal completes.
class StagedCopyOfTheWrongKind : public StuckJournalBase,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(StagedCopyOfTheWrongKind, IsSetAsideAndTheJournalCompletes) {
    // b2 is the file whose copy failed, so the retry stages it through exactly this name.
    const std::string staged = ".zolvantia/pending/" + journal().transaction + "-" + b2_.sha256;
    fs::remove_all(folder() / staged);
    // true plants a pipe, false a folder with a file inside.
    if (GetParam()) {
        ASSERT_EQ(::mkfifo((folder() / staged).c_str(), 0644), 0);
    } else {
        put(folder() / staged / "inner", "x");
    }
    ::testing::internal::CaptureStderr();
    auto report = install(new_);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report) << report.error().debug() << "\n" << said;
    expect_in_place(new_);
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
    // The diagnostic line must name the staged path and a kept place inside the instance
    // quarantine.
    EXPECT_NE(said.find("ZOLVANTIA_SET_ASIDE path=" + staged + " kept=.zolvantia/quarantine/"),
              std::string::npos)
        << said;
}

INSTANTIATE_TEST_SUITE_P(Kinds, StagedCopyOfTheWrongKind, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "pipe" : "folder"; });

using StuckJournalOrder = StuckJournalBase;

TEST_F(StuckJournalOrder, ABuildOlderThanTheUnfinishedOneIsStillRefused) {
    // Without the cache the unfinished sequence-2 journal cannot complete, so the refusal below
    // comes from the order check alone.
    fs::remove_all(zolvantia() / "cache");
    // Same sequence as the unfinished build but a different file list, so it is refused as
    // invalid.
    const Manifest older = make_manifest(2, {a1_, b1_});  // same sequence, other document
    EXPECT_EQ(install(older).error(),
              CoreError::invalid("Сервер предложил устаревшую или изменённую версию сборки"));
    // Sequence 3 is above the unfinished build's 2, so it is accepted even though the stuck
    // journal cannot complete.
    auto report = install(make_manifest(3, {a1_}));
    ASSERT_TRUE(report) << report.error().debug();
}

}  // namespace
}  // namespace zolvantia::core::test
