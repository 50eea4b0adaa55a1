// Work posted from worker threads runs on the thread that runs the main loop, in
// the order posted, also while that thread is outside the loop.
#include "glib_main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/patience.hpp"

namespace zolvantia::launcher {
namespace {

using namespace std::chrono_literals;

TEST(GlibMainLoop, PostedWorkWaitsForTheLoop) {
    GlibMainLoop loop;
    std::vector<int> order;  // touched only by the loop's thread
    std::vector<std::thread::id> ran_on;
    std::atomic<int> ran{0};

    // The main thread is outside any loop run: the context is free, and a worker
    // could take it.
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            loop.post([&, i] {
                order.push_back(i);
                ran_on.push_back(std::this_thread::get_id());
                ++ran;
            });
        }
    });
    worker.join();
    EXPECT_EQ(ran.load(), 0) << "work ran on the posting thread";

    // Now run the loop until the work is done.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::patience;
    while (ran.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(ran.load(), 3);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (const auto id : ran_on) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(GlibMainLoop, WorkPostedFromTheLoopRunsAfterTheCurrentWork) {
    GlibMainLoop loop;
    std::vector<std::string> order;
    loop.post([&] {
        loop.post([&] { order.push_back("inner"); });
        order.push_back("outer");
    });
    const auto deadline = std::chrono::steady_clock::now() + testsupport::patience;
    while (order.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

}  // namespace
}  // namespace zolvantia::launcher
