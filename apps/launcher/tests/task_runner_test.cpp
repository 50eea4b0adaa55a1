// Where work runs: tasks side by side on the worker pool, blocking steps on
// their own pool, replies on the thread that runs the main loop.
#include "launcher/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "app_test_support.hpp"
#include "launcher/dispatcher.hpp"
#include "launcher/test_entry.hpp"

namespace zolvantia::app {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunner, TasksRunSideBySideAndBlockingStepsElsewhere) {
    PlainLoop loop;
    TaskRunner runner(loop, {.workers = 2, .blocking = 1});
    // Each task waits for the other: they finish only when both run at once.
    std::latch both(2);
    std::atomic<int> finished{0};
    std::atomic<bool> blocking_elsewhere{false};
    for (int i = 0; i < 2; ++i) {
        runner.spawn([&] {
            both.arrive_and_wait();
            const auto task_thread = std::this_thread::get_id();
            const int value = runner.run_blocking([&] {
                blocking_elsewhere = std::this_thread::get_id() != task_thread;
                return 7;
            });
            EXPECT_EQ(value, 7);
            runner.to_main([&] { ++finished; });
        });
    }
    EXPECT_TRUE(loop.run_until([&] { return finished.load() == 2; }, 10s));
    EXPECT_TRUE(blocking_elsewhere.load());
}

TEST(TaskRunner, RepliesArriveOnTheMainLoopThread) {
    testing::Launcher launcher;
    launcher.start();
    const auto main_thread = std::this_thread::get_id();
    std::atomic<int> answers{0};
    std::atomic<bool> elsewhere{false};
    for (std::string_view name : {"bootstrap", "memory_status", "load_catalog"}) {
        ASSERT_TRUE(dispatch_command(launcher.app(), name, "{}", [&](CommandOutcome) {
            if (std::this_thread::get_id() != main_thread) {
                elsewhere = true;
            }
            ++answers;
        }));
    }
    EXPECT_TRUE(launcher.loop().run_until([&] { return answers.load() == 3; }, 30s));
    EXPECT_FALSE(elsewhere.load());
}

}  // namespace
}  // namespace zolvantia::app
