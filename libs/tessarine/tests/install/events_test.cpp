/*
 * Tests the event plumbing: the fixed numeric tags that put the event kinds of the base, Mojang
 * and loader layers into one tag space, the adapter that turns download progress calls into
 * events, a handler writing an answer back through an event, and the folders of a base installer.
 * Recorder notes every tag, keeps the progress payloads and answers any VersionMissing with a
 * retry.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/event.hpp"
#include "tessarine/install/handler.hpp"

namespace tessarine {
namespace {

struct Recorder final : BaseHandler {
    std::vector<std::uint8_t> tags;
    std::vector<BaseEvent::DownloadProgress> progress;
    void on_event(Event& event) override {
        tags.push_back(event_tag(event));
        if (auto* p = std::get_if<BaseEvent::DownloadProgress>(&event)) {
            progress.push_back(*p);
        }
        if (auto* missing = std::get_if<BaseEvent::VersionMissing>(&event)) {
            // The write lands in the caller's own bool, as the test below shows, so the payload
            // refers to it rather than holding a copy.
            missing->retry = true;
        }
    }
};

// The checked kinds have fixed places, such as FeaturesFilter at 0, VersionInvalidated at 31 and
// ProcessorRunning at 47, and event_name maps a tag back to its kind's name.
TEST(InstallEvents, TagsFollowTheOneTagSpace) {
    EXPECT_EQ(event_tag_of<BaseEvent::FeaturesFilter>, 0);
    EXPECT_EQ(event_tag_of<BaseEvent::JvmCandidate>, 22);
    EXPECT_EQ(event_tag_of<BaseEvent::JvmPlatformUnsupported>, 24);
    EXPECT_EQ(event_tag_of<BaseEvent::DownloadProgress>, 29);
    EXPECT_EQ(event_tag_of<MojEvent::VersionInvalidated>, 31);
    EXPECT_EQ(event_tag_of<ForgeEvent::Installing>, 41);
    EXPECT_EQ(event_tag_of<ForgeEvent::ProcessorRunning>, 47);
    EXPECT_STREQ(event_name(26), "JvmLoaded");
    EXPECT_STREQ(event_name(48), "Installed");
}

// Calls go through the DownloadHandler reference, so the adapter's override is what runs; each
// call must give one event with tag 29.
TEST(InstallEvents, ProgressAdapterPassesTheFourValuesInOrder) {
    Recorder recorder;
    DownloadProgressAdapter adapter(recorder);
    DownloadHandler& downloads = adapter;
    downloads.progress(1, 2, 300, 4000);
    downloads.progress(2, 2, 4000, 4000);
    ASSERT_EQ(recorder.progress.size(), 2u);
    EXPECT_EQ(recorder.tags, (std::vector<std::uint8_t>{29, 29}));
    EXPECT_EQ(recorder.progress[0].count, 1u);
    EXPECT_EQ(recorder.progress[0].total_count, 2u);
    EXPECT_EQ(recorder.progress[0].size, 300u);
    EXPECT_EQ(recorder.progress[0].total_size, 4000u);
}

TEST(InstallEvents, MutablePartsAreReadBack) {
    Recorder recorder;
    bool retry = false;
    std::string id = "1.21.1";
    std::filesystem::path file = "/v/1.21.1/1.21.1.json";
    Event event{BaseEvent::VersionMissing{id, file, retry}};
    recorder.on_event(event);
    EXPECT_TRUE(retry);
}

TEST(InstallEvents, WithoutAPerUserFolderTheMainFolderIsAnError) {
    // The folder is looked up once per process, so the look-up runs in a child.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A relative home is no home: the XDG rules ignore it.
        ::setenv("HOME", "relative-home", 1);
        ::unsetenv("XDG_DATA_HOME");
        // With a relative HOME and no XDG_DATA_HOME there is no per-user folder, so the look-up
        // must fail with an Internal error; the exit code carries the verdict to the parent.
        auto dir = default_main_dir();
        ::_exit(!dir && dir.error().is<BaseError::Internal>() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Every folder is derived from the given main folder, and the JVM policy defaults to
    // SystemThenMojang.
    const BaseInstaller installer = base_installer_in("/data/.minecraft");
    EXPECT_EQ(installer.versions_dir, "/data/.minecraft/versions");
    EXPECT_EQ(installer.bin_dir, "/data/.minecraft/bin");
    EXPECT_EQ(installer.mc_dir, "/data/.minecraft");
    EXPECT_TRUE(std::holds_alternative<JvmPolicy::SystemThenMojang>(installer.jvm_policy.value));
}

}  // namespace
}  // namespace tessarine
