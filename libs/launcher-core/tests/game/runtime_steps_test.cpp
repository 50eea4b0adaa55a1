#include "launcher-core/game/runtime_steps.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "step_fixtures.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

using step_fixtures::Recorder;

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(JavaVersionLine, TellsJava21FromTheRest) {
    struct Case {
        std::string output;
        bool passes;
    };
    const Case cases[] = {
        {"openjdk 21.0.7 2025-04-15 LTS\nOpenJDK Runtime\n", true},
        {"openjdk 21.0.7 2025-04-15 LTS\r\nOpenJDK Runtime\n", true},
        {"openjdk 21.0.7", true},
        {"  openjdk\t 21.0.7  ", true},
        {"openjdk\u00a021.0.7", true},
        {"openjdk 17.0.9 2023-10-17\n", false},
        {"openjdk\n", false},
        {"\nopenjdk 21.0.7\n", false},
        {"", false},
        {"openjdk 21 2025\n", false},
        {"openjdk 210.1\n", false},
        {"openjdk 21.\n", true},
        {"java 1.8.0\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_java21_version_line(c.output), c.passes) << c.output;
    }
}

TEST(JavaVersionCheck, AnswersFromTheRealProcess) {
    testsupport::TempDir dir;
    struct Case {
        std::string body;
        bool passes;
    };
    const Case cases[] = {
        {R"(echo "openjdk 21.0.7 2025-04-15 LTS")", true},
        {R"(echo "openjdk 21.0.7 2025-04-15 LTS"; exit 1)", false},
        {R"(echo "openjdk 17.0.9 2023-10-17")", false},
        // The version goes to standard output; standard error does not count.
        {R"(echo "openjdk 21.0.7" >&2)", false},
        // The option variables never reach the probe.
        {R"(test -z "$JAVA_TOOL_OPTIONS$_JAVA_OPTIONS$JDK_JAVA_OPTIONS" || exit 3; echo "openjdk 21.0.1")",
         true},
    };
    ::setenv("JAVA_TOOL_OPTIONS", "-Xint", 1);
    ::setenv("JDK_JAVA_OPTIONS", "-Xint", 1);
    int n = 0;
    for (const auto& c : cases) {
        const auto java = write_script(dir / ("java" + std::to_string(n++)), c.body);
        auto checked = check_java_version(java, std::chrono::minutes(2));
        EXPECT_EQ(checked.has_value(), c.passes) << c.body;
        if (!checked) {
            EXPECT_EQ(error_message(checked.error()), kWrongJavaText);
        }
    }
    ::unsetenv("JAVA_TOOL_OPTIONS");
    ::unsetenv("JDK_JAVA_OPTIONS");
}

TEST(JavaVersionCheck, MissingJavaIsAFileError) {
    testsupport::TempDir dir;
    auto checked = check_java_version(dir / "absent", std::chrono::minutes(2));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), CoreError::Kind::Io);
}

// The limit is this test's subject: a Java that never answers is killed.
TEST(JavaVersionCheck, HungJavaIsKilledAtTheLimit) {
    testsupport::TempDir dir;
    const auto pid_file = dir / "pid";
    const auto java =
        write_script(dir / "java", "echo $$ > '" + pid_file.string() + "'; exec sleep 600");
    auto checked = check_java_version(java, std::chrono::milliseconds(500));
    ASSERT_FALSE(checked);
    EXPECT_EQ(error_message(checked.error()), kWrongJavaText);
    // On a busy machine the script may be killed before it wrote its id; when
    // it did, that process is gone and collected, not left as a zombie.
    std::ifstream in(pid_file);
    int pid = 0;
    if (in >> pid && pid > 0) {
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    }
}

TEST(InstallEventSink, TurnsDownloadsAndProcessorsIntoProgress) {
    Recorder events;
    InstallEventSink sink("/tmp/runtime", events);
    tessarine::Event download{tessarine::BaseEvent::DownloadProgress{3, 10, 100, 1000}};
    sink.on_event(download);
    tessarine::Event other{tessarine::BaseEvent::ResourcesDownloaded{}};
    sink.on_event(other);
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(
        events.events[0],
        R"(installation-progress {"phase":"runtime","message":"Загружаем игровые компоненты","completed":3,"total":10})");
}

}  // namespace
}  // namespace zolvantia::core
