#include "platform/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/captured_process.hpp"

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

// The signals a process (or thread) ignores and blocks, as the kernel shows
// them in its status file.
std::string signal_sets(const std::string& status_file) {
    std::ifstream status(status_file);
    std::string out;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:") || line.starts_with("SigBlk:")) {
            out += line + "\n";
        }
    }
    return out;
}

// While it lives, this thread ignores SIGPIPE and SIGUSR2 and blocks SIGUSR1
// and SIGTERM, as a launcher's threads may.
class InheritableSignalSettings {
  public:
    InheritableSignalSettings() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &pipe_before_);
        ::sigaction(SIGUSR2, &ignore, &usr2_before_);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &mask_before_);
    }
    InheritableSignalSettings(const InheritableSignalSettings&) = delete;
    InheritableSignalSettings& operator=(const InheritableSignalSettings&) = delete;
    ~InheritableSignalSettings() {
        ::pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
        ::sigaction(SIGUSR2, &usr2_before_, nullptr);
        ::sigaction(SIGPIPE, &pipe_before_, nullptr);
    }

  private:
    struct sigaction pipe_before_ {};
    struct sigaction usr2_before_ {};
    sigset_t mask_before_{};
};

// The launcher ignores SIGPIPE (its sockets) and its threads block signals
// they wait for; no child of ours may start with either.
TEST(Process, EveryChildStartsWithDefaultSignalsAndNoneBlocked) {
    InheritableSignalSettings settings;
    const std::string none = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
    ASSERT_NE(signal_sets("/proc/thread-self/status"), none);
    const std::pair<const char*, std::function<Result<Process>()>> ways[] = {
        {"plain", [] { return spawn_process("/bin/sleep", {.arguments = {"600"}}); }},
        {"standard output captured",
         []() -> Result<Process> {
             auto child = spawn_capturing_stdout("/bin/sleep", {"600"}, {});
             if (!child) {
                 return std::unexpected(child.error());
             }
             return std::move(child->process);
         }},
        {"standard error captured",
         []() -> Result<Process> {
             auto child = spawn_capturing_stderr("/bin/sleep", {"600"});
             if (!child) {
                 return std::unexpected(child.error());
             }
             return std::move(child->process);
         }},
    };
    for (const auto& [name, start] : ways) {
        SCOPED_TRACE(name);
        auto child = start();
        ASSERT_TRUE(child) << child.error().message();
        // The spawn returns once the program runs: what it shows is what it got.
        EXPECT_EQ(signal_sets("/proc/" + std::to_string(child->pid()) + "/status"), none);
        ASSERT_TRUE(child->terminate());
        EXPECT_EQ(*child->wait(), 128 + SIGKILL);
    }
}

}  // namespace
}  // namespace zolvantia::platform
