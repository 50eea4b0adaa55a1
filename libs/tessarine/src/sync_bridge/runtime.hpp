#pragma once

// The runtime behind run_blocking: the caller's thread drives the main loop, where the
// drivers of downloads and the caller's handler run; transfer loops on threads of their
// own carry the transfers, with their file writes and hashing (each loop a curl multi
// with its own connections, so no connection is ever touched by two threads at once);
// blocking threads, made on first use, take work that must not hold a loop. Private to
// the library.

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tessarine {

class Runtime;

// Work a transfer's callback leaves for the end of the loop's pass over its transfers.
class PassEnd {
  public:
    virtual void pass_ended() = 0;

  protected:
    ~PassEnd() = default;
};

// One curl multi, driven by one thread.
class Loop {
  public:
    Loop(Runtime& runtime, CURLM* multi);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // On this loop's thread: starts a transfer. When it ends, the handle is taken off
    // the loop and `done` gets its result on this thread; the caller then owns the
    // handle again.
    void start(CURL* easy, std::function<void(CURLcode)> done);
    // From any thread: runs `task` on this loop's thread soon, never inside the caller.
    // Tasks posted from one thread run in the order they were posted.
    void post(std::function<void()> task);
    // From any thread: runs `task` on this loop's thread within a few milliseconds, never
    // inside the caller; a loop handed such tasks takes them in bursts rather than being
    // woken for each. Ordered with post() as post() is.
    void post_lazily(std::function<void()> task);
    // From any thread: runs `job` on a blocking thread, then `then` on this loop.
    void spawn_blocking(std::function<void()> job, std::function<void()> then);

    // On this loop's thread, from a callback of one of its transfers: `who` is called
    // once the current pass over the transfers is over, before any transfer's end is
    // handed to its owner. The transfer's owner stays alive until then, as its transfer
    // does.
    void at_pass_end(PassEnd& who) { pass_ends_.push_back(&who); }

    // On this loop's thread: an easy handle with default options, one of an earlier
    // transfer when there is one (its buffers are kept), or nullptr; and its return.
    CURL* take_easy();
    void give_easy(CURL* easy);

    // Downloads placed on this loop and not yet ended (kept by their owners).
    std::atomic<std::size_t> downloads{0};

  private:
    friend class Runtime;
    // One pass: queued tasks, transfers, ended transfers; waits up to `wait_ms` for
    // something to do when nothing is queued.
    void turn(int wait_ms);
    // Moves this loop's transfers on and hands ended ones to their owners.
    void drive();
    void run_pass_ends();
    void wake();

    Runtime& runtime_;
    CURLM* multi_;
    std::unordered_map<CURL*, std::function<void(CURLcode)>> active_;
    std::vector<CURL*> spare_easies_;
    std::vector<PassEnd*> pass_ends_;
    std::vector<PassEnd*> running_pass_ends_;
    std::mutex mutex_;
    std::deque<std::function<void()>> inbox_;
    // A wake-up was sent and the loop has not begun its next turn since.
    std::atomic<bool> wake_pending_{false};
    // Tasks posted lazily so far, and the count the loop's last wait saw.
    std::atomic<std::uint64_t> lazy_posts_{0};
    std::uint64_t lazy_seen_ = 0;
    // The loop waits for long: a lazy post wakes it.
    std::atomic<bool> long_wait_{false};
};

class Runtime {
  public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The loop of the calling thread, which run() drives. Any loop's thread may ask
    // for it while pick() adds a loop, so it is kept apart from the list.
    Loop& main() { return *main_loop_; }
    // On the main loop: the loop for a new download, the least busy one (made on demand).
    Loop& pick();

    // The main loop's operations.
    void start(CURL* easy, std::function<void(CURLcode)> done) {
        main().start(easy, std::move(done));
    }
    void post(std::function<void()> task) { main().post(std::move(task)); }
    void spawn_blocking(std::function<void()> job, std::function<void()> then) {
        main().spawn_blocking(std::move(job), std::move(then));
    }

    // Drives the main loop until no work is left on any loop.
    void run();

  private:
    friend class Loop;
    void add_work() { pending_.fetch_add(1, std::memory_order_relaxed); }
    void end_work();
    void blocking_worker();
    // Under jobs_mutex_: starts the blocking threads on first use; whether any runs.
    bool start_blocking_threads();

    // Posted tasks, transfers and blocking jobs not yet ended, on every loop.
    std::atomic<std::size_t> pending_{0};
    std::vector<std::unique_ptr<Loop>> loops_;
    Loop* main_loop_ = nullptr;
    std::vector<std::thread> loop_threads_;
    std::atomic<bool> loops_stopping_{false};
    std::size_t max_loops_;

    std::mutex jobs_mutex_;
    std::condition_variable jobs_ready_;
    std::deque<std::function<void()>> jobs_;
    bool jobs_stopping_ = false;
    std::vector<std::thread> blocking_;
    std::size_t blocking_count_;
};

}  // namespace tessarine
