// A folder of another file system mounted inside the instance leads elsewhere
// just as a link does: the prepare refuses it before anything is touched (no
// journal is written), with the link's text exactly, instead of failing
// half-way on a rename across the mount.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <functional>

#include "install_fixture.hpp"
#include "testsupport/mount_namespace.hpp"

namespace zolvantia::core::test {
namespace {

const char* const kLinkInside = "Ссылка в управляемой папке: установка остановлена";

using MountPoint = InstallFixture;

TEST_F(MountPoint, InTheInstanceIsRefusedLikeALink) {
    const Manifest manifest =
        make_manifest(1, {serve("mods/a.jar", content("a")), serve("config/b.toml", content("b"))});
    ASSERT_TRUE(install(manifest));
    // The next build replaces a file: its apply would go through the
    // instance's pending and quarantine folders.
    const Manifest next = make_manifest(
        2, {serve("mods/a.jar", content("a2", 64)), serve("config/b.toml", content("b"))});
    put(temp_ / "other-disk" / "player.jar", "player");
    put(temp_ / "other-file", "other");
    put(folder() / "mods" / "f6.jar", "player's own");
    fs::create_directories(zolvantia() / "quarantine");
    fs::create_directories(zolvantia() / "pending");

    struct Case {
        const char* name;
        fs::path from;
        const char* over;  // below the instance folder
    };
    const Case cases[] = {
        {"a folder over mods", temp_ / "other-disk", "mods"},
        {"a file over a build file", temp_ / "other-file", "config/b.toml"},
        // Found by the listing of mods, which names it on the diagnostic stream only.
        {"a file over a player's file in mods", temp_ / "other-file", "mods/f6.jar"},
        {"a folder over the instance's quarantine", temp_ / "other-disk", ".zolvantia/quarantine"},
        {"a folder over the instance's pending downloads", temp_ / "other-disk",
         ".zolvantia/pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seen = testsupport::text_in_mount_namespace([&] {
            std::string out = testsupport::bind_mount(c.from, folder() / c.over);
            // The root is opened after the mount: a handle from before the
            // namespace was made does not see it.
            auto root = open_instance_root(folder());
            if (!root) {
                return out + "root: " + root.error().debug();
            }
            auto checked = check_managed_path(*root, c.over);
            out += checked ? "checked" : error_message(checked.error());
            out += "\n";
            auto report =
                apply_server_build(manifest_hash(next), *root, config_, next, events_, options());
            out += report ? "installed" : error_message(report.error());
            out += "\n";
            out += fs::exists(zolvantia() / "journal.json") ? "journal left\n" : "no journal\n";
            return out;
        });
        if (!seen) {
            GTEST_SKIP() << testsupport::kNoMountNamespace;
        }
        EXPECT_EQ(*seen, std::string(kLinkInside) + "\n" + kLinkInside + "\nno journal\n");
        // Nothing behind the mount was touched.
        EXPECT_EQ(tree(temp_ / "other-disk"),
                  (std::map<std::string, std::string>{{"player.jar", "player"}}));
        EXPECT_EQ(slurp(temp_ / "other-file"), "other");
        expect_in_place(manifest);
        EXPECT_EQ(slurp(folder() / "mods" / "f6.jar"), "player's own");
    }
}

// Build A holds files that build B drops: the paths B's journal would move away.
// A mount point reached only by them (a tmpfs over a folder of them, a file mounted
// over one of them) is refused before the journal is written, as it is for an
// abandoned journal of B before that journal touches anything: the instance stays
// as A left it, and once the mount is gone the journal completes.
class MountPointOnRemovals : public InstallFixture {
  protected:
    void SetUp() override {
        InstallFixture::SetUp();
        a_ = make_manifest(1, {serve("mods/a.jar", content("a1", 64)),
                               serve("config/kept.toml", content("kept", 64)),
                               serve("scripts/old.dat", content("old", 64)),
                               serve("defaultconfigs/gone.toml", content("gone", 64)),
                               serve("config/f7.dat", content("f7", 64))});
        b_ = make_manifest(2, {serve("mods/a.jar", content("a2", 64)),
                               serve("config/kept.toml", content("kept", 64))});
        ASSERT_TRUE(install(a_));
        put(temp_ / "other-file", "other");
        state_ = slurp(zolvantia() / "state.json");
    }

    // The mounts the removals reach, each made by the child that runs the prepare.
    struct Mount {
        const char* name;
        std::function<std::string()> make;
    };
    std::vector<Mount> mounts() const {
        return {
            {"a tmpfs over scripts",
             [this] {
                 const fs::path at = folder() / "scripts";
                 if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
                     return "tmpfs mount failed (errno " + std::to_string(errno) + ")\n";
                 }
                 return std::string();
             }},
            {"a file over defaultconfigs/gone.toml",
             [this] {
                 return testsupport::bind_mount(temp_ / "other-file",
                                                folder() / "defaultconfigs" / "gone.toml");
             }},
            {"a file over config/f7.dat",
             [this] {
                 return testsupport::bind_mount(temp_ / "other-file",
                                                folder() / "config" / "f7.dat");
             }},
        };
    }

    // Runs B's prepare with `mount` made; the prepare's answer, or nothing when no
    // mount namespace can be had.
    std::optional<std::string> prepare_b_with(const Mount& mount) {
        return testsupport::text_in_mount_namespace([&] {
            std::string out = mount.make();
            auto root = open_instance_root(folder());
            if (!root) {
                return out + "root: " + root.error().debug();
            }
            auto report =
                apply_server_build(manifest_hash(b_), *root, config_, b_, events_, options());
            return out + (report ? std::string("installed") : error_message(report.error()));
        });
    }

    // Everything of the instance as A left it, a journal's bytes included.
    void expect_as_a_left_it(const std::optional<std::string>& journal) {
        expect_in_place(a_);
        EXPECT_EQ(slurp(zolvantia() / "state.json"), state_);
        if (journal) {
            EXPECT_EQ(slurp(zolvantia() / "journal.json"), *journal);
        } else {
            EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
        }
        EXPECT_TRUE(quarantined().empty());
        EXPECT_EQ(slurp(temp_ / "other-file"), "other");
    }

    Manifest a_, b_;
    std::string state_;
};

TEST_F(MountPointOnRemovals, IsRefusedBeforeTheJournal) {
    for (const Mount& mount : mounts()) {
        SCOPED_TRACE(mount.name);
        const auto seen = prepare_b_with(mount);
        if (!seen) {
            GTEST_SKIP() << testsupport::kNoMountNamespace;
        }
        EXPECT_EQ(*seen, kLinkInside);
        expect_as_a_left_it(std::nullopt);
    }
    ASSERT_TRUE(install(b_));
    expect_in_place(b_);
}

TEST_F(MountPointOnRemovals, OfAnAbandonedJournalIsRefusedBeforeItTouchesAnything) {
    // B's journal as a prepare that stopped right after writing it leaves it, with
    // B's new file verified into the cache.
    const PackFile& changed = b_.files[0];
    put(zolvantia() / "cache" / changed.sha256, content("a2", 64));
    const std::string journal =
        write_journal(Journal{"5b0c8f4e-3d2a-4c1b-9e8f-7a6b5c4d3e2f",
                              b_,
                              manifest_hash(b_),
                              {"scripts/old.dat", "defaultconfigs/gone.toml", "config/f7.dat"}});
    put(zolvantia() / "journal.json", journal);
    for (const Mount& mount : mounts()) {
        SCOPED_TRACE(mount.name);
        const auto seen = prepare_b_with(mount);
        if (!seen) {
            GTEST_SKIP() << testsupport::kNoMountNamespace;
        }
        EXPECT_EQ(*seen, kLinkInside);
        expect_as_a_left_it(journal);
    }
    ASSERT_TRUE(install(b_));
    expect_in_place(b_);
    EXPECT_FALSE(fs::exists(zolvantia() / "journal.json"));
    EXPECT_EQ(quarantined().count("scripts/old.dat"), 1u);
}

}  // namespace
}  // namespace zolvantia::core::test
