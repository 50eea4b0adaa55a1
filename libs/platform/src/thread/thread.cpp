/*
 * Lets tests make thread starts fail. While a ThreadRefusal is alive, thread_may_start counts each
 * call and refuses with EAGAIN from the refuse_from-th call on. The state is process-wide.
 */
#include "platform/thread.hpp"

#include <atomic>

namespace zolvantia::platform {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_refuse_from{0};

}  // namespace

ThreadRefusal::ThreadRefusal(std::uint64_t refuse_from) {
    g_calls.store(0);
    g_refuse_from.store(refuse_from);
    g_armed.store(true);
}

ThreadRefusal::~ThreadRefusal() {
    g_armed.store(false);
}

std::uint64_t ThreadRefusal::calls() const {
    return g_calls.load();
}

namespace detail {

Result<void> thread_may_start() {
    if (!g_armed.load(std::memory_order_relaxed)) {
        return {};
    }
    // With refuse_from set to 3, the first two calls pass and the third call fails. A value of 0
    // or 1 refuses the first call.
    if (g_calls.fetch_add(1) + 1 >= g_refuse_from.load()) {
        return std::unexpected(Error::system(EAGAIN, "start thread", ""));
    }
    return {};
}

}  // namespace detail
}  // namespace zolvantia::platform
