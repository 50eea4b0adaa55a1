#pragma once

// The threads that read one Play's files: the build's first, since the install
// transaction waits for them in order, and then whatever else the same Play will check
// (the runtime's files), so that no core idles while the transaction writes its journal
// and the session is renewed.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zolvantia::core {

// Test hook: while an object of this type lives, first work of any CheckThreads,
// once taken, waits to begin until its CheckThreads is being destroyed, as a
// thread preempted at that point would. Shows that no job reads what its owner
// no longer keeps. Not for use outside tests.
class HoldCheckJobs {
  public:
    HoldCheckJobs();
    HoldCheckJobs(const HoldCheckJobs&) = delete;
    HoldCheckJobs& operator=(const HoldCheckJobs&) = delete;
    ~HoldCheckJobs();
};

class CheckThreads {
  public:
    // One thread per processor when `threads` is 0. A thread the system refuses
    // is done without: the work runs on the threads it got, and with none, first
    // work runs on the caller's thread as it is given and later work is dropped.
    explicit CheckThreads(unsigned threads = 0);
    CheckThreads(const CheckThreads&) = delete;
    CheckThreads& operator=(const CheckThreads&) = delete;
    // Work not begun is dropped; work begun ends first.
    ~CheckThreads();

    // How many pieces of first work run at once: one per thread, or the caller alone.
    unsigned size() const { return std::max(1u, static_cast<unsigned>(threads_.size())); }

    // Work taken before any later work.
    void first(std::function<void()> job);
    // Work for when no first work waits: called again, by any number of threads at
    // once, until it answers false.
    void later(std::function<bool()> job);

  private:
    void work();
    static void run(const std::function<void()>& job);
    void hold(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> first_;
    std::deque<std::shared_ptr<std::function<bool()>>> later_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zolvantia::core
