// Where work runs: tasks side by side on the worker pool, blocking steps on
// their own pool, replies on the thread that runs the main loop.
#include "launcher/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <optional>
#include <thread>

#include "app_test_support.hpp"
#include "launcher-core/account/session_slot.hpp"
#include "launcher/command_driver.hpp"
#include "launcher/dispatcher.hpp"
#include "launcher/slot.hpp"
#include "platform/thread.hpp"

namespace zolvantia::app {
namespace {

using namespace std::chrono_literals;
using testsupport::patience;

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
    EXPECT_TRUE(loop.run_until([&] { return finished.load() == 2; }, patience));
    EXPECT_TRUE(blocking_elsewhere.load());
}

// Tasks waiting for a slot that another command holds must not hold every worker:
// the other commands still run meanwhile, and the extra threads go once the waits
// are over.
TEST(WorkerPool, TasksWaitingForASlotLeaveWorkersFree) {
    Slot<int> slot;
    core::SessionSlot session_slot;
    std::atomic<int> waited{0};
    std::promise<void> other;
    auto answered = other.get_future();
    {
        WorkerPool pool(2);
        auto held = slot.try_lock();
        ASSERT_TRUE(held);
        std::optional<core::SessionSlot::Guard> session_held(session_slot.lock());
        for (int i = 0; i < 8; ++i) {
            pool.post([&, i] {
                if (i % 2 == 0) {
                    auto value = slot.lock();
                    ++*value;
                } else {
                    auto session = session_slot.lock();
                }
                ++waited;
            });
        }
        pool.post([&] { other.set_value(); });
        EXPECT_EQ(answered.wait_for(patience), std::future_status::ready);
        EXPECT_EQ(waited.load(), 0);

        held.reset();
        session_held.reset();
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while ((waited.load() < 8 || pool.threads() != 2) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(waited.load(), 8);
        EXPECT_EQ(pool.threads(), 2u);
    }
    EXPECT_EQ(*slot.lock(), 4);
}

// The same for a task waiting on its own blocking step.
TEST(TaskRunner, WaitingForABlockingStepLeavesWorkersFree) {
    // Declared before the runner, which waits for its threads when it goes.
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<bool> step_done{false};
    std::promise<void> other;
    auto answered = other.get_future();
    PlainLoop loop;
    TaskRunner runner(loop, {.workers = 1, .blocking = 1});
    runner.spawn([&] {
        runner.run_blocking([&] {
            released.wait();
            step_done = true;
        });
    });
    runner.spawn([&] { other.set_value(); });
    EXPECT_EQ(answered.wait_for(patience), std::future_status::ready);
    EXPECT_FALSE(step_done.load());
    release.set_value();
}

// A system that refuses every thread: the runner has none, and its tasks and
// blocking steps run on the thread that gives them rather than wait for good.
TEST(TaskRunner, WithoutAnyThreadWorkRunsWhereItIsGiven) {
    PlainLoop loop;
    platform::ThreadRefusal refusal(1);
    TaskRunner runner(loop, {.workers = 2, .blocking = 2});
    const auto caller = std::this_thread::get_id();
    std::thread::id task_thread;
    int step = 0;
    runner.spawn([&] {
        task_thread = std::this_thread::get_id();
        step = runner.run_blocking([] { return 7; });
    });
    EXPECT_EQ(task_thread, caller);
    EXPECT_EQ(step, 7);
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
    EXPECT_TRUE(launcher.loop().run_until([&] { return answers.load() == 3; }, patience));
    EXPECT_FALSE(elsewhere.load());
}

}  // namespace
}  // namespace zolvantia::app
