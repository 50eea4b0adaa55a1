#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace zolvantia::platform {
namespace {

Process spawn_shell(const std::string& script) {
    auto process = spawn_process("/bin/sh", {.arguments = {"-c", script}});
    EXPECT_TRUE(process) << process.error().message();
    return std::move(*process);
}

TEST(Process, PassesArgumentsAndGivesTheExitCode) {
    EXPECT_EQ(*spawn_shell("exit 7").wait(), 7);
    auto process =
        spawn_process("/bin/sh", {.arguments = {"-c", "exit $(($1 + $2))", "sh", "1", "2"}});
    ASSERT_TRUE(process);
    EXPECT_EQ(*process->wait(), 3);
}

TEST(Process, TerminateEndsAProcessThatIsStillRunning) {
    auto sleeper = spawn_shell("exec sleep 30");
    EXPECT_FALSE(*sleeper.has_ended());
    ASSERT_TRUE(sleeper.terminate());
    EXPECT_EQ(*sleeper.wait(), 128 + SIGKILL);
}

TEST(Process, TheChildGetsTheNullDeviceAndNoDescriptorOfOurs) {
    // A descriptor opened without close-on-exec must still not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const std::string script = "test ! -e /proc/self/fd/" + std::to_string(leaked) +
                               " && test \"$(readlink /proc/self/fd/0)\" = /dev/null"
                               " && test \"$(readlink /proc/self/fd/2)\" = /dev/null"
                               " && test \"$(cut -d' ' -f6 /proc/self/stat)\" = \"$$\"";
    EXPECT_EQ(*spawn_shell(script).wait(), 0);
    ::close(leaked);
}

TEST(Process, AMissingProgramIsAnError) {
    EXPECT_FALSE(spawn_process("/nonexistent/program"));
    // So is a working folder that is not there; no child is left behind.
    EXPECT_FALSE(spawn_process(
        "/bin/sh", {.arguments = {"-c", "exit 0"}, .working_folder = "/nonexistent/folder"}));
}

TEST(Process, WorkingFolderAndRemovedVariables) {
    ::setenv("ZV_PROCESS_TEST_GONE", "1", 1);
    ::setenv("ZV_PROCESS_TEST_KEPT", "2", 1);
    ::setenv("ZV_PROCESS_TEST_GONE_NOT", "3", 1);
    auto process = spawn_process(
        "/bin/sh",
        {.arguments =
             {"-c",
              "test \"$(pwd)\" = /proc && test -z \"${ZV_PROCESS_TEST_GONE+set}\" &&"
              " test \"$ZV_PROCESS_TEST_KEPT\" = 2 && test \"$ZV_PROCESS_TEST_GONE_NOT\" = 3"},
         .working_folder = "/proc",
         .removed_variables = {"ZV_PROCESS_TEST_GONE"}});
    ::unsetenv("ZV_PROCESS_TEST_GONE");
    ::unsetenv("ZV_PROCESS_TEST_KEPT");
    ::unsetenv("ZV_PROCESS_TEST_GONE_NOT");
    ASSERT_TRUE(process) << process.error().message();
    EXPECT_EQ(*process->wait(), 0);
}

}  // namespace
}  // namespace zolvantia::platform
