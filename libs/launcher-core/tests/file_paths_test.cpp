/*
 * Runs one table of paths through both check_build_file_path and check_service_data_path. Each row
 * gives the error text each check should return, or nullptr when the path must pass and come back
 * unchanged. Both checks refuse length, byte, component and character problems and device names.
 * The service check also refuses rows whose first component or shader pack form it does not allow.
 */
#include "launcher-core/file_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolvantia::core {
namespace {

// Compared through CoreError::invalid, so a refusal must carry both the Invalid kind and exactly
// this text.
constexpr const char* kInvalid = "Неверный путь файла сборки";
constexpr const char* kUnsafe = "Небезопасный путь файла сборки";
constexpr const char* kService =
    "Служебные данные установки содержат недопустимый путь. Миры и личные настройки сохранены.";

struct Case {
    std::string path;
    const char* build;    // nullptr: accepted by check_build_file_path
    const char* service;  // nullptr: accepted by check_service_data_path
};

// "mods/" followed by filler up to `total` bytes.
std::string mods_path_of_length(std::size_t total) {
    // total must be at least 5, the length of "mods/", or the subtraction wraps. 240 gives "mods/"
    // plus 235 "a" bytes, the longest path the table accepts, and 241 is refused.
    std::string path = "mods/";
    path.append(total - path.size(), 'a');
    return path;
}

TEST(FilePaths, BuildAndServicePathRules) {
    // Non-ASCII bytes give kInvalid, while control, shape and character problems give kUnsafe.
    // COM0, LPT0, COM10 and names that merely start with a device name pass, and ".zip" alone
    // counts as a shader pack.
    const Case cases[] = {
        // Plain paths below the folders a build may fill.
        {"mods/example.jar", nullptr, nullptr},
        {"config/a/b/deep.toml", nullptr, nullptr},
        {"kubejs/server_scripts/x.js", nullptr, nullptr},
        {"scripts/run.zs", nullptr, nullptr},
        {"resourcepacks/pack.zip", nullptr, nullptr},
        {"defaultconfigs/x-y_z.cfg", nullptr, nullptr},
        {"shaderpacks/shader.zip", nullptr, nullptr},
        // Length and bytes.
        {"", kInvalid, kInvalid},
        {mods_path_of_length(240), nullptr, nullptr},
        {mods_path_of_length(241), kInvalid, kInvalid},
        {"mods/мод.jar", kInvalid, kInvalid},
        {"mods/caf\xc3\xa9.jar", kInvalid, kInvalid},
        {"mods/\x7f.jar", kUnsafe, kUnsafe},
        // Empty, "." and ".." components.
        {"/mods/a.jar", kUnsafe, kUnsafe},
        {"mods//a.jar", kUnsafe, kUnsafe},
        {"mods/", kUnsafe, kUnsafe},
        {"mods/./a.jar", kUnsafe, kUnsafe},
        {"mods/../a.jar", kUnsafe, kUnsafe},
        {"..", kUnsafe, kUnsafe},
        // Last character, characters.
        {"mods/a.jar.", kUnsafe, kUnsafe},
        {"mods/a.jar ", kUnsafe, kUnsafe},
        {"mods/a b.jar", kUnsafe, kUnsafe},
        {"mods\\a.jar", kUnsafe, kUnsafe},
        {"mods/a:b.jar", kUnsafe, kUnsafe},
        {"mods/a*.jar", kUnsafe, kUnsafe},
        // Device names of the home platform, in any case, before the first ".".
        {"mods/con.txt", kUnsafe, kUnsafe},
        {"mods/nul.tar.gz", kUnsafe, kUnsafe},
        {"mods/Com1.txt", kUnsafe, kUnsafe},
        {"mods/lpt9", kUnsafe, kUnsafe},
        {"mods/PRN", kUnsafe, kUnsafe},
        {"aux/a.jar", kUnsafe, kUnsafe},
        {"mods/COM0.jar", nullptr, nullptr},
        {"mods/LPT0", nullptr, nullptr},
        {"mods/con_x.jar", nullptr, nullptr},
        {"mods/.con", nullptr, nullptr},
        {"mods/console", nullptr, nullptr},
        {"mods/COM10.jar", nullptr, nullptr},
        // First components of service data.
        {"a.jar", nullptr, kService},
        {"Mods/a.jar", nullptr, kService},
        {"saves/world/level.dat", nullptr, kService},
        {".zolvantia/state.json", nullptr, kService},
        {"options.txt", nullptr, kService},
        // Shader packs: exactly one level and ".zip" in lower case.
        {"shaderpacks/sub/shader.zip", nullptr, kService},
        {"shaderpacks/shader.ZIP", nullptr, kService},
        {"shaderpacks/shader.txt", nullptr, kService},
        {"shaderpacks/.zip", nullptr, nullptr},
    };
    // ASSERT stops the whole test at the first wrong row, and SCOPED_TRACE puts that row's path in
    // the report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto build = check_build_file_path(c.path);
        if (c.build == nullptr) {
            // The streamed detail is only formatted when the assertion fails, so error() is read
            // only on a failed result.
            ASSERT_TRUE(build) << build.error().detail();
            EXPECT_EQ(*build, c.path);
        } else {
            ASSERT_FALSE(build);
            EXPECT_EQ(build.error(), CoreError::invalid(c.build));
        }
        auto service = check_service_data_path(c.path);
        if (c.service == nullptr) {
            ASSERT_TRUE(service) << service.error().detail();
            EXPECT_EQ(*service, c.path);
        } else {
            ASSERT_FALSE(service);
            EXPECT_EQ(service.error(), CoreError::invalid(c.service));
        }
    }
}

}  // namespace
}  // namespace zolvantia::core
