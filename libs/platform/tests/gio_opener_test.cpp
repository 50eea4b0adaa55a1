/*
 * Checks which addresses and folders GioOpener will open and what environment a launched handler
 * gets. is_external_address decides which addresses are web, mail or phone addresses, and
 * open_address refuses every other one with EINVAL; open_folder refuses relative paths, files and
 * missing paths with their own error codes. The last test registers a shell script as the https
 * handler through the XDG data and config variables, opens an address, and polls for the
 * environment file the script writes, to check that a variable named to the opener's constructor
 * is withheld while others pass through.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/gio_opener.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::platform {
namespace {

TEST(GioOpener, OpensOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* address;
        bool external;
    };
    const Case cases[] = {
        {"https://zolvantia.example/register", true},
        {"http://127.0.0.1:8788/", true},
        {"HTTPS://zolvantia.example/", true},
        {"mailto:help@zolvantia.example", true},
        {"tel:+10000000000", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"zolvantia://app/index.html", false},
        {"data:text/html,hi", false},
        {"/relative/path", false},
        {"", false},
    };
    GioOpener opener;
    for (const auto& c : cases) {
        EXPECT_EQ(is_external_address(c.address), c.external) << c.address;
        // Only refused addresses are opened, so this loop never launches a real handler.
        if (!c.external) {
            const auto opened = opener.open_address(c.address);
            ASSERT_FALSE(opened) << c.address;
            EXPECT_EQ(opened.error().code(), EINVAL);
        }
    }
    EXPECT_FALSE(opener.open_folder("relative/folder"));
}

TEST(GioOpener, OpensFoldersOnly) {
    GioOpener opener;
    // A file (even one that could run) and a missing path are refused before
    // anything is launched.
    auto file = opener.open_folder("/bin/sh");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code(), ENOTDIR);
    auto missing = opener.open_folder("/nonexistent/zolvantia-folder");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
}

// A program opened for an address gets the launcher's environment but for the
// variables the launcher keeps to itself. The user's browser is a stand-in here:
// a handler of https addresses that writes down its environment.
TEST(GioOpener, OpenedProgramsDoNotGetWithheldVariables) {
    testsupport::TempDir dir;
    const auto data = dir.path() / "data";
    const auto config = dir.path() / "config";
    const auto written = dir.path() / "environment.txt";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    const auto script = dir.path() / "browser.sh";
    {
        std::ofstream out(script);
        // The script writes to a ".part" file and then renames it, so the poll below sees the file
        // only once it is complete.
        out << "#!/bin/sh\nenv > '" << written.string() << ".part' && mv '" << written.string()
            << ".part' '" << written.string() << "'\n";
    }
    ::chmod(script.c_str(), 0755);
    {
        // The %u field code hands the opened address to the script as its argument.
        std::ofstream out(data / "applications" / "zv-test-browser.desktop");
        out << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    }
    {
        std::ofstream out(config / "mimeapps.list");
        out << "[Default Applications]\nx-scheme-handler/https=zv-test-browser.desktop\n";
    }
    // GIO reads where the programs are on its first look, which this is.
    testsupport::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
    // Setting the *_DIRS variables as well as the *_HOME ones keeps the system-wide handler
    // folders out of the search.
    testsupport::ScopedEnv data_dirs("XDG_DATA_DIRS", data.c_str());
    testsupport::ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
    testsupport::ScopedEnv config_dirs("XDG_CONFIG_DIRS", config.c_str());
    testsupport::ScopedEnv kept("ZV_TEST_KEPT", "1");
    testsupport::ScopedEnv withheld("ZV_TEST_WITHHELD", "1");

    // The constructor takes the names of the variables that opened programs must not get.
    GioOpener opener({"ZV_TEST_WITHHELD"});
    ASSERT_TRUE(opener.open_address("https://zolvantia.example/"));
    const auto deadline = std::chrono::steady_clock::now() + testsupport::patience;
    // The loop gives up once the patience runs out; an empty read then fails the assertion below
    // with its message.
    while (!std::filesystem::exists(written) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(written);
    const std::string environment((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(environment.empty()) << "the stand-in browser did not run";
    EXPECT_NE(environment.find("\nZV_TEST_KEPT=1\n"), std::string::npos);
    // Only the name is searched for, so the variable must be absent with any value.
    EXPECT_EQ(environment.find("ZV_TEST_WITHHELD"), std::string::npos);
}

}  // namespace
}  // namespace zolvantia::platform
