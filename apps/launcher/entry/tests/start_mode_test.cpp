/*
 * Checks how the launcher picks a start mode from its first argument and its own executable path,
 * and how launcher_main ends before any window in two cases. choose_start_mode is run over a table
 * of argument and path pairs. launcher_main is run with a span holding the program name alone or
 * with one argument, and with trust text set by each test, while gtest captures what it prints.
 */
#include "start_mode.hpp"

#include <gtest/gtest.h>

#include "launcher-core/config.hpp"
#include "launcher_main.hpp"

namespace zolvantia::launcher {
namespace {

// An ordinary install path, so the argument alone decides the mode.
const std::filesystem::path kPlain = "/opt/zolvantia/zolvantia-launcher";
// A helper.exe one level under .launcher-updates, in a folder named like a UUID; the table shows
// that only this exact shape marks a helper copy.
const std::filesystem::path kHelper =
    "/opt/zolvantia/.launcher-updates/0f8fad5b-d9cb-469f-a165-70867728950e/helper.exe";

TEST(StartMode, ModesAreTriedInOrder) {
    struct Case {
        const char* name;
        std::optional<std::string_view> first;
        std::optional<std::filesystem::path> executable;
        StartMode mode;
    };
    // Arguments match exactly, so capitals, a suffix or a trailing space fall back to Window. The
    // apply argument beats the helper path, the helper path beats the update argument, and an
    // unknown path leaves the argument to decide.
    const Case cases[] = {
        {"no argument", std::nullopt, kPlain, StartMode::Window},
        {"apply", "--apply-launcher-update", kPlain, StartMode::ApplyUpdate},
        {"apply in capitals", "--APPLY-LAUNCHER-UPDATE", kPlain, StartMode::Window},
        {"apply with more", "--apply-launcher-update=1", kPlain, StartMode::Window},
        {"update", "--update-launcher-cli", kPlain, StartMode::UpdateCli},
        {"update with a space", "--update-launcher-cli ", kPlain, StartMode::Window},
        {"unknown", "--help", kPlain, StartMode::Window},
        {"helper copy", std::nullopt, kHelper, StartMode::RestoreUpdate},
        {"helper copy, recovery label", "--restore-launcher-update", kHelper,
         StartMode::RestoreUpdate},
        {"helper copy asked to update", "--update-launcher-cli", kHelper, StartMode::RestoreUpdate},
        {"helper copy asked to apply", "--apply-launcher-update", kHelper, StartMode::ApplyUpdate},
        {"helper outside a transaction folder", std::nullopt, "/opt/zolvantia/helper.exe",
         StartMode::Window},
        {"helper in a folder that is no UUID", std::nullopt,
         "/opt/zolvantia/.launcher-updates/latest/helper.exe", StartMode::Window},
        {"helper under another folder", std::nullopt,
         "/opt/zolvantia/updates/0f8fad5b-d9cb-469f-a165-70867728950e/helper.exe",
         StartMode::Window},
        {"Helper.exe", std::nullopt,
         "/opt/zolvantia/.launcher-updates/0f8fad5b-d9cb-469f-a165-70867728950e/Helper.exe",
         StartMode::Window},
        {"path unknown", "--update-launcher-cli", std::nullopt, StartMode::UpdateCli},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_start_mode(c.first, c.executable), c.mode) << c.name;
    }
}

TEST(StartMode, AnUnreadableTrustRecordEndsEveryModeWith101) {
    const char* modes[][2] = {
        {"launcher", nullptr},
        {"launcher", "--apply-launcher-update"},
        {"launcher", "--update-launcher-cli"},
    };
    for (const auto& mode : modes) {
        // A null second entry means the program name alone, so the span holds one element, not
        // two.
        const std::size_t count = mode[1] == nullptr ? 1 : 2;
        LaunchEnvironment environment{.updater_trust = R"({"metadataUrl": "/launcher/latest.json",
            "publicKey": "AAAA", "installedSequence": 2})"};
        testing::internal::CaptureStderr();
        const int code = launcher_main(std::span<const char* const>(mode, count), environment);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        // rfind from position 0 only matches at the start, so this is a starts-with check on the
        // captured text.
        EXPECT_EQ(err.rfind("Embedded updater trust: ", 0), 0u) << err;
    }
}

// The launcher started by hand with the apply argument is no helper: it ends
// with 1 at once, says nothing and changes nothing.
TEST(StartMode, ApplyOutsideATransactionEndsQuietlyWithOne) {
    const char* args[] = {"launcher", "--apply-launcher-update", "more"};
    // The real embedded trust is used here, so a 1 can only come from the missing transaction and
    // not from an unreadable trust.
    LaunchEnvironment environment{.updater_trust = core::embedded_updater_trust()};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(launcher_main(args, environment), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zolvantia::launcher
