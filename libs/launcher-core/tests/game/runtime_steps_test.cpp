#include "launcher-core/game/runtime_steps.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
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
        auto checked = check_java_version(java);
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
    auto checked = check_java_version(dir / "absent");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), CoreError::Kind::Io);
}

// A Java that writes its version and closes its output but goes on running.
// It records its process id and runs while `hold` is there.
std::filesystem::path lingering_java(const std::filesystem::path& dir) {
    return write_script(dir / "java",
                        "echo 'openjdk 21.0.7 2025-04-15 LTS'; exec >&-; echo $$ > '" +
                            (dir / "pid").native() + ".part'; mv '" + (dir / "pid").native() +
                            ".part' '" + (dir / "pid").native() + "'; while [ -e '" +
                            (dir / "hold").native() + "' ]; do sleep 0.05; done");
}

pid_t wait_for_pid(const std::filesystem::path& dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(dir / "pid");
        int pid = 0;
        if (in >> pid && pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// No time limit makes a slow Java a wrong one: the check waits for its end,
// however long after its output that comes.
TEST(JavaVersionCheck, ASlowJavaIsWaitedFor) {
    testsupport::TempDir dir;
    std::ofstream(dir / "hold") << "";
    const auto java = lingering_java(dir.path());
    platform::StopSignal stop;
    auto checked = std::async(std::launch::async, [&] { return check_java_version(java, &stop); });
    ASSERT_GT(wait_for_pid(dir.path()), 0);
    EXPECT_EQ(checked.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
    std::filesystem::remove(dir / "hold");
    auto answer = checked.get();
    EXPECT_TRUE(answer) << error_message(answer.error());
}

// The launcher closing ends a check that still waits: its Java, which has
// closed its output and goes on, is killed and collected at once, and later
// checks do not start one.
TEST(JavaVersionCheck, AJavaStillRunningEndsWhenTheLauncherCloses) {
    testsupport::TempDir dir;
    std::ofstream(dir / "hold") << "";
    const auto java = lingering_java(dir.path());
    platform::StopSignal stop;
    auto checked = std::async(std::launch::async, [&] { return check_java_version(java, &stop); });
    const pid_t pid = wait_for_pid(dir.path());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(stop.raise_and_wait(std::chrono::minutes(2)));
    // Gone, not a zombie, by the time the launcher goes on closing.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    auto answer = checked.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(error_message(answer.error()), kClientInterruptedText);

    std::filesystem::remove(dir / "pid");
    auto after = check_java_version(java, &stop);
    ASSERT_FALSE(after);
    EXPECT_EQ(error_message(after.error()), kClientInterruptedText);
    EXPECT_FALSE(std::filesystem::exists(dir / "pid"));
    std::filesystem::remove(dir / "hold");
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
