/*
 * Lets one thread ask work running elsewhere to stop, and wait until that work has finished. raise
 * sets a flag once and bumps an eventfd that poll loops can watch. Waiting objects count the
 * active waiters under the mutex. raise_and_wait returns whether that count reached zero within
 * the limit.
 */
#include "platform/stop_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zolvantia::platform {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::Waiting::Waiting(StopSignal& signal) : signal_(signal) {
    std::lock_guard lock(signal_.mutex_);
    ++signal_.waiting_;
}

StopSignal::Waiting::~Waiting() {
    {
        std::lock_guard lock(signal_.mutex_);
        --signal_.waiting_;
    }
    signal_.ended_.notify_all();
}

void StopSignal::raise() {
    // exchange makes only the first raise write to the eventfd; later calls return at once.
    if (raised_.exchange(true)) {
        return;
    }
    if (fd_) {
        const std::uint64_t one = 1;
        // The counter only ever goes up from 0, so the write cannot block or fail.
        (void)!::write(fd_.get(), &one, sizeof one);
    }
}

bool StopSignal::raise_and_wait(std::chrono::milliseconds limit) {
    raise();
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return waiting_ == 0; });
}

}  // namespace zolvantia::platform
