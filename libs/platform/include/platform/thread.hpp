#pragma once

#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error.hpp"

namespace zolvantia::platform {

namespace detail {
// Whether a thread may start now; EAGAIN while a ThreadRefusal says no.
Result<void> thread_may_start();
}  // namespace detail

// Starts a thread running `body`. A system out of threads (or of memory for one)
// answers with its error instead of throwing, so that every caller decides what
// to do without one: run the work itself, go on with the threads it has, or fail.
template <class F>
Result<std::thread> start_thread(F&& body) {
    if (auto allowed = detail::thread_may_start(); !allowed) {
        return std::unexpected(allowed.error());
    }
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error& e) {
        return std::unexpected(Error::system(e.code().value(), "start thread", ""));
    }
}

// Test hook: while an object of this type lives, start_thread refuses with EAGAIN
// from its `refuse_from`-th call on (1: every call), as a system at its limit of
// threads would. Not for use outside tests.
class ThreadRefusal {
  public:
    explicit ThreadRefusal(std::uint64_t refuse_from);
    ThreadRefusal(const ThreadRefusal&) = delete;
    ThreadRefusal& operator=(const ThreadRefusal&) = delete;
    ~ThreadRefusal();

    // Threads asked for since this object was made, refused ones included.
    std::uint64_t calls() const;
};

}  // namespace zolvantia::platform
