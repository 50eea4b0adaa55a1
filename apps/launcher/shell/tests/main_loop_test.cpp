#include "main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zolvantia::shell::detail {
namespace {

// Runs the default main context until `done` or a few seconds have passed.
template <class Done>
bool iterate_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

TEST(PostToMain, WorkFromAnotherThreadRunsOnTheLoopsThread) {
    // Nobody iterates the main context while the worker posts: the work must
    // still wait for the main thread instead of running on the worker.
    const auto main_thread = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    std::thread([&] {
        post_to_main([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    }).join();
    EXPECT_FALSE(ran);
    ASSERT_TRUE(iterate_until([&] { return ran.load(); }));
    EXPECT_EQ(ran_on, main_thread);
}

TEST(PostToMain, WorkPostedInsideTheLoopRunsAtOnceAndInOrder) {
    struct State {
        std::vector<int> order;
        bool done = false;
    } state;
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto& s = *static_cast<State*>(data);
            post_to_main([&s] { s.order.push_back(1); });
            s.order.push_back(2);
            s.done = true;
            return G_SOURCE_REMOVE;
        },
        &state);
    ASSERT_TRUE(iterate_until([&] { return state.done; }));
    EXPECT_EQ(state.order, (std::vector<int>{1, 2}));

    // Several posts from one thread arrive in the order they were made.
    std::vector<int> seen;
    std::thread([&] {
        for (int i = 0; i < 20; ++i)
            post_to_main([&seen, i] { seen.push_back(i); });
    }).join();
    ASSERT_TRUE(iterate_until([&] { return seen.size() == 20; }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace zolvantia::shell::detail
