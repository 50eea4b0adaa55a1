// A folder of another file system mounted inside the instance leads elsewhere
// just as a link does: the prepare refuses it before anything is touched (no
// journal is written), with the link's text exactly, instead of failing
// half-way on a rename across the mount.

#include <gtest/gtest.h>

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
        2, {serve("mods/a.jar", content("a2")), serve("config/b.toml", content("b"))});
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

}  // namespace
}  // namespace zolvantia::core::test
