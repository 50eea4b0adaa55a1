// A warm transaction reads each file once: what the check ahead found in place
// is not hashed again when the journal is applied, unless it changed in
// between. These cases change a file at that very moment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "install_fixture.hpp"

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

}  // namespace
}  // namespace zolvantia::core::test
