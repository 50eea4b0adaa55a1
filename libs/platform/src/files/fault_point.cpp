#include "platform/fault_point.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "files/fault_point.hpp"

namespace zolvantia::platform {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_count{0};
std::atomic<std::uint64_t> g_crash_at{0};

}  // namespace

MutationCrashPoint::MutationCrashPoint(std::uint64_t crash_at) {
    g_count.store(0);
    g_crash_at.store(crash_at);
    g_armed.store(true);
}

MutationCrashPoint::~MutationCrashPoint() {
    g_armed.store(false);
}

std::uint64_t MutationCrashPoint::count() const {
    return g_count.load();
}

namespace detail {

void mutation_point() {
    if (!g_armed.load(std::memory_order_relaxed)) {
        return;
    }
    const std::uint64_t number = g_count.fetch_add(1) + 1;
    if (number == g_crash_at.load()) {
        // As abrupt as a power cut is to this process: no destructors, no flush.
        ::kill(::getpid(), SIGKILL);
        ::pause();
    }
}

}  // namespace detail
}  // namespace zolvantia::platform
