#include <gtest/gtest.h>

#include "platform/gio_opener.hpp"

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

}  // namespace
}  // namespace zolvantia::platform
