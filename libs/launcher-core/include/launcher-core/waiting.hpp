#pragma once

#include <mutex>

namespace zolvantia::core {

// Told by a thread when it starts and stops waiting for work of another task (a
// slot that another command holds). The pool that runs the thread lets another
// worker take its place meanwhile, so that waiting tasks never hold every worker.
class WaitObserver {
  public:
    virtual void waiting_begins() = 0;
    virtual void waiting_ends() = 0;

  protected:
    ~WaitObserver() = default;
};

// The observer of the calling thread; none unless a pool set one.
void set_wait_observer(WaitObserver* observer);
WaitObserver* wait_observer();

// Marks a wait of the calling thread for as long as it lives.
class WaitScope {
  public:
    WaitScope();
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

  private:
    WaitObserver* observer_;
};

// Locks `mutex`; when it is held elsewhere, the wait is marked as one.
template <class Mutex>
std::unique_lock<Mutex> lock_marking_wait(Mutex& mutex) {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        WaitScope waiting;
        lock.lock();
    }
    return lock;
}

}  // namespace zolvantia::core
