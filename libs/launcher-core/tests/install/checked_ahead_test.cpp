// A warm transaction reads each file once: what the check ahead found in place
// is not hashed again when the journal is applied, unless it changed in
// between. These cases change a file at that very moment.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "install_fixture.hpp"
#include "launcher-core/check_threads.hpp"
#include "platform/thread.hpp"

namespace zolvantia::core::test {
namespace {

// Runs `hook` once, when the transaction says it applies the checked build:
// after every file was checked, before the journal is applied.
class ApplyHook final : public EventSender {
  public:
    explicit ApplyHook(std::function<void()> hook) : hook_(std::move(hook)) {}
    Result<void> send(std::string_view, std::string_view payload_json) override {
        if (hook_ && payload_json.find(R"("phase":"apply")") != std::string_view::npos) {
            std::exchange(hook_, nullptr)();
        }
        return {};
    }

  private:
    std::function<void()> hook_;
};

using CheckedAhead = InstallFixture;

TEST_F(CheckedAhead, AFileChangedAfterItsCheckIsPutRightFromTheCache) {
    const std::string body = content("a", 100'000);
    const Manifest manifest =
        make_manifest(3, {serve("mods/a.jar", body), serve("config/c.toml", content("c", 5'000))});
    ASSERT_TRUE(install(manifest));
    ASSERT_TRUE(fs::exists(zolvantia() / "cache" / manifest.files[0].sha256));

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        // Another file of the same size takes its place.
        {"replaced",
         [&](const fs::path& file) {
             put(file.parent_path() / "swap.tmp", content("other", body.size()));
             fs::rename(file.parent_path() / "swap.tmp", file);
         }},
        // Written in place with fewer bytes.
        {"shortened", [&](const fs::path& file) { put(file, content("other", 10)); }},
        // Removed.
        {"removed", [&](const fs::path& file) { fs::remove(file); }},
    };
    for (const auto& c : cases) {
        const fs::path file = folder() / "mods/a.jar";
        ApplyHook hook([&] { c.change(file); });
        auto options = this->options();
        options.settled = std::chrono::milliseconds(0);
        auto report =
            apply_server_build(manifest_hash(manifest), root_, config_, manifest, hook, options);
        ASSERT_TRUE(report) << c.name << ": " << report.error().debug();
        // Checked in place ahead, so not counted as repaired.
        EXPECT_EQ(*report, (InstallReport{"r3", 0, 0, 2})) << c.name;
        EXPECT_EQ(slurp(file), body) << c.name;
        expect_in_place(manifest);
        EXPECT_FALSE(fs::exists(zolvantia() / "journal.json")) << c.name;
    }
}

TEST_F(CheckedAhead, AnUnchangedBuildIsAppliedAsItWasChecked) {
    const Manifest manifest = make_manifest(
        4, {serve("mods/a.jar", content("a")), serve("config/seed.toml", "s", FilePolicy::seed)});
    ASSERT_TRUE(install(manifest));
    // Whether the apply takes the check's word or reads the files again, an
    // unchanged build needs nothing but its own files.
    fs::remove_all(zolvantia() / "cache");
    for (const auto settled : {std::chrono::milliseconds(0), std::chrono::milliseconds(2000)}) {
        auto options = this->options();
        options.settled = settled;
        auto report =
            apply_server_build(manifest_hash(manifest), root_, config_, manifest, events_, options);
        ASSERT_TRUE(report) << report.error().debug();
        EXPECT_EQ(*report, (InstallReport{"r4", 0, 0, 2}));
        expect_in_place(manifest);
    }
}

TEST_F(CheckedAhead, AnUnfinishedJournalIsCompletedBeforeAnyFileIsChecked) {
    const std::string old_body = content("a v1", 200'000);
    const std::string new_body = content("a v2", 200'000);
    const Manifest old_build = make_manifest(1, {serve("mods/a.jar", old_body)});
    ASSERT_TRUE(install(old_build));
    // An earlier transaction downloaded the new file and wrote its journal, then stopped.
    const Manifest new_build =
        make_manifest(2, {serve("mods/a.jar", new_body), serve("config/c.toml", "c")});
    put(zolvantia() / "cache" / new_build.files[0].sha256, new_body);
    put(zolvantia() / "cache" / new_build.files[1].sha256, "c");
    const Journal journal{
        "0f8fad5b-d9cb-469f-a165-70867728950e", new_build, manifest_hash(new_build), {}};
    ASSERT_TRUE(atomic_write(root_, kJournalPath, write_journal(journal)));
    server_.clear_log();

    auto report = install(new_build);
    ASSERT_TRUE(report) << report.error().debug();
    // Checked after the journal put the new files in place: nothing to repair.
    EXPECT_EQ(*report, (InstallReport{"r2", 0, 0, 2}));
    EXPECT_EQ(server_.request_count(), 0u);
    expect_in_place(new_build);
    EXPECT_EQ(quarantined(), (std::multimap<std::string, std::string>{{"mods/a.jar", old_body}}));
}

TEST_F(CheckedAhead, ARefusalWhileTheChecksRunChangesNothingAndFreesTheThreads) {
    std::vector<PackFile> files;
    for (int i = 0; i < 24; ++i) {
        files.push_back(
            serve(fmt::format("mods/m{}.jar", i), content(fmt::format("m{}", i), 300'000)));
    }
    const Manifest build = make_manifest(5, files);
    ASSERT_TRUE(install(build));

    struct Case {
        const char* name;
        std::function<void()> damage;
        std::function<void()> mend;
        CoreError error;
    };
    const Case cases[] = {
        {"an older build",
         [&] {
             ASSERT_TRUE(atomic_write(root_, kStatePath, write_installed({9, "", {}})));
         },
         [&] {
             ASSERT_TRUE(atomic_write(root_, kStatePath, write_installed({5, "", {}})));
         },
         CoreError::invalid("Сервер предложил устаревшую или изменённую версию сборки")},
        {"a recorded path outside the build's folders",
         [&] {
             ASSERT_TRUE(
                 atomic_write(root_, kStatePath, write_installed({5, "", {"saves/w/level.dat"}})));
         },
         [&] {
             ASSERT_TRUE(atomic_write(root_, kStatePath, write_installed({5, "", {}})));
         },
         CoreError::invalid("Служебные данные установки содержат недопустимый путь. Миры и "
                            "личные настройки сохранены.")},
        {"a bad name in mods", [&] { put(folder() / "mods" / "bad\xff.jar", "x"); },
         [&] { fs::remove(folder() / "mods" / "bad\xff.jar"); },
         CoreError::invalid("Неверное имя файла в mods")},
    };
    CheckThreads threads(3);
    for (const auto& c : cases) {
        c.damage();
        const auto before = tree(folder());
        server_.clear_log();
        auto refused = apply_server_build(manifest_hash(build), root_, config_, build, events_,
                                          options(), &threads);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(), c.error) << c.name;
        EXPECT_EQ(tree(folder()), before) << c.name;
        EXPECT_EQ(server_.request_count(), 0u) << c.name;
        // The same threads check the whole build for the next transaction.
        c.mend();
        auto report = apply_server_build(manifest_hash(build), root_, config_, build, events_,
                                         options(), &threads);
        ASSERT_TRUE(report) << c.name << ": " << report.error().debug();
        EXPECT_EQ(*report, (InstallReport{"r5", 0, 0, 24})) << c.name;
    }
}

// A system at its limit of threads refuses one part-way: the checks go on with
// the threads there are, and with none on the transaction's own thread; nothing
// ends the process.
TEST_F(CheckedAhead, ThreadsTheSystemRefusesAreDoneWithout) {
    std::vector<PackFile> served;
    for (int i = 0; i < 12; ++i) {
        served.push_back(serve(fmt::format("mods/m{}.jar", i), content(std::to_string(i))));
    }
    const Manifest manifest = make_manifest(6, served);
    ASSERT_TRUE(install(manifest));
    const struct {
        std::uint64_t refuse_from;  // the first thread refused, counted from 1
        unsigned threads;           // how many the checks then have
    } cases[] = {{3, 2}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse_from);
        std::optional<CheckThreads> threads;
        {
            platform::ThreadRefusal refusal(c.refuse_from);
            threads.emplace(4);
            EXPECT_EQ(refusal.calls(), std::min<std::uint64_t>(c.refuse_from, 4));
        }
        EXPECT_EQ(threads->size(), std::max(1u, c.threads));

        std::atomic<int> on_caller{0};
        std::atomic<int> later_runs{0};
        const auto caller = std::this_thread::get_id();
        threads->first([&] { on_caller += std::this_thread::get_id() == caller; });
        threads->later([&] {
            ++later_runs;
            return false;
        });
        auto report = apply_server_build(manifest_hash(manifest), root_, config_, manifest, events_,
                                         options(), &*threads);
        ASSERT_TRUE(report) << report.error().debug();
        EXPECT_EQ(*report, (InstallReport{"r6", 0, 0, 12}));
        threads.reset();  // work not begun is dropped, work begun ends
        // Without a thread of their own, first work runs as it is given and spare
        // work is not done at all.
        EXPECT_EQ(on_caller.load(), c.threads == 0 ? 1 : 0);
        if (c.threads == 0) {
            EXPECT_EQ(later_runs.load(), 0);
        }
    }
}

}  // namespace
}  // namespace zolvantia::core::test
