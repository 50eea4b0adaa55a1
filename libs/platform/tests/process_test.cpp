#include "platform/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/captured_process.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/temp_dir.hpp"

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
        {"both streams captured",
         []() -> Result<Process> {
             auto child = spawn_capturing("/bin/sleep", {.arguments = {"600"}},
                                          {.output = true, .error = true});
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

CapturedProcess spawn_captured_shell(const std::string& script) {
    auto child =
        spawn_capturing("/bin/sh", {.arguments = {"-c", script}}, {.output = true, .error = true});
    EXPECT_TRUE(child) << child.error().message();
    return std::move(*child);
}

// The process id a shell wrote to `file`, once it is there.
pid_t written_pid(const std::filesystem::path& file) {
    const auto give_up = std::chrono::steady_clock::now() + testsupport::patience;
    while (std::chrono::steady_clock::now() < give_up) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no process id in " << file;
    return 0;
}

bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Gone, or ended and waiting to be collected by whoever adopted it.
bool ended_or_gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    return gone(pid) || (close != std::string::npos && close + 2 < stat.size() &&
                         (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

// Both streams come back while the child runs, each kept as asked: the first
// bytes, or the last ones.
TEST(WaitCapturing, KeepsTheFirstOrTheLastBytesOfEachStream) {
    // 200,000 bytes on each stream, more than a pipe holds: read while it runs.
    auto child = spawn_captured_shell(
        "printf head; head -c 200000 /dev/zero | tr '\\0' o; printf tail;"
        "printf HEAD >&2; head -c 200000 /dev/zero | tr '\\0' e >&2; printf TAIL >&2");
    StreamCapture output{.text = {}, .keep = 10, .tail = false};
    StreamCapture error{.text = {}, .keep = 10, .tail = true};
    auto ended = wait_capturing(child, &output, &error);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(ended->how, ChildEnd::How::exited);
    EXPECT_EQ(ended->code, 0);
    EXPECT_EQ(output.text, "headoooooo");
    ASSERT_GE(error.text.size(), 10u);
    EXPECT_LE(error.text.size(), 20u);
    EXPECT_TRUE(error.text.ends_with("eeeeeeTAIL")) << error.text;
}

// The deadline holds to the child's own end, whatever it does with its streams;
// the stop ends the wait at once. Either way the child and what it started in
// its group are killed and collected.
TEST(WaitCapturing, DeadlineAndStopEndTheChildHoweverItStandsWithItsStreams) {
    using namespace std::chrono_literals;
    testsupport::TempDir dir;
    const struct {
        const char* name;
        const char* streams;  // what the child does with its streams before it sleeps
        bool stop;
    } cases[] = {
        {"streams open, deadline", "", false},
        {"streams closed, deadline", "exec >&- 2>&-;", false},
        {"streams closed, stop", "exec >&- 2>&-;", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pids = dir / ("pids-" + std::to_string(&c - cases));
        // The shell names itself and a child of its own, then sleeps far past the test.
        auto child = spawn_captured_shell(std::string(c.streams) + " sleep 3600 & echo $$ $! > '" +
                                          pids.native() + "'; wait");
        const pid_t shell = written_pid(pids);
        StopSignal stop;
        std::optional<StopSignal::Waiting> waiting(std::in_place, stop);
        StreamCapture output;
        StreamCapture error;
        auto waited = std::async(std::launch::async, [&] {
            // The deadline is this test's subject when it has one; the stop
            // case has a deadline far away, so only the stop can end it.
            const auto deadline = std::chrono::steady_clock::now() + (c.stop ? 3600s : 500ms);
            auto ended =
                wait_capturing(child, &output, &error, {.stop = &stop, .deadline = deadline});
            waiting.reset();
            return ended;
        });
        if (c.stop) {
            EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
            EXPECT_TRUE(stop.raise_and_wait(testsupport::patience));
        }
        auto ended = waited.get();
        ASSERT_TRUE(ended) << ended.error().message();
        EXPECT_EQ(ended->how, c.stop ? ChildEnd::How::stopped : ChildEnd::How::timed_out);
        EXPECT_EQ(ended->code, 128 + SIGKILL);
        EXPECT_TRUE(gone(shell));
        std::ifstream in(pids);
        pid_t ignored = 0;
        pid_t sleeper = 0;
        in >> ignored >> sleeper;
        // Killed with its group (collected later by whoever adopted it).
        const auto give_up = std::chrono::steady_clock::now() + testsupport::patience;
        while (!ended_or_gone(sleeper) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(ended_or_gone(sleeper));
    }
}

// A child that hands its streams to a child of its own and ends is waited for to
// its own end, not to the end of what it left behind.
TEST(WaitCapturing, AChildIsNotWaitedPastItsOwnEnd) {
    testsupport::TempDir dir;
    const auto pid_file = dir / "pid";
    auto child = spawn_captured_shell("echo early; setsid sleep 3600 & echo $! > '" +
                                      pid_file.native() + "'; exit 3");
    StreamCapture output;
    auto ended = wait_capturing(child, &output, nullptr);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(ended->how, ChildEnd::How::exited);
    EXPECT_EQ(ended->code, 3);
    EXPECT_EQ(output.text, "early\n");
    // What it left behind is its own business; this test ends it.
    ::kill(written_pid(pid_file), SIGKILL);
}

}  // namespace
}  // namespace zolvantia::platform
