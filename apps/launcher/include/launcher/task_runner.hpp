#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "launcher-core/waiting.hpp"

namespace zolvantia::app {

using Work = std::move_only_function<void()>;

// The thread that owns the window. Replies and events are handed to it; the
// window's loop runs them in the order posted. Any thread may post.
class MainLoop {
  public:
    virtual ~MainLoop() = default;
    virtual void post(Work work) = 0;
};

// A set of threads taking work from one queue. While a task waits for another
// (a slot held elsewhere, a blocking step), the pool lets one more thread run,
// so that waiting tasks never hold every worker; the extra threads end once the
// waits are over. On destruction the queue is run empty and the threads joined.
class WorkerPool final : private core::WaitObserver {
  public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(Work work);
    // The number of threads that are kept running.
    std::size_t size() const { return base_; }
    // Threads alive at this moment, the extra ones included.
    std::size_t threads() const;

  private:
    struct Thread {
        std::thread thread;
        bool finished = false;  // guarded by mutex_
    };
    void run(Thread* self);
    // Starts one more thread; the caller holds mutex_.
    void start_thread();
    void waiting_begins() override;
    void waiting_ends() override;

    const std::size_t base_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Work> queue_;
    bool stopping_ = false;
    std::size_t alive_ = 0;    // threads inside run()
    std::size_t waiting_ = 0;  // of them, those waiting for another task
    std::list<Thread> threads_;
};

struct RunnerOptions {
    std::size_t workers = 0;   // 0: the machine's threads, at least 4
    std::size_t blocking = 8;  // long disk and install steps
};

// Where commands run: each as a task on the shared worker pool; the long
// blocking steps of a task on a pool of their own, so they never hold up the
// other commands; results back to the main loop.
class TaskRunner {
  public:
    explicit TaskRunner(MainLoop& main, RunnerOptions options = {});

    void spawn(Work task) { workers_.post(std::move(task)); }
    void to_main(Work work) { main_.post(std::move(work)); }

    // Runs `step` on the blocking pool and waits for its result.
    template <class F>
    std::invoke_result_t<F> run_blocking(F&& step) {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> job(std::forward<F>(step));
        std::future<R> result = job.get_future();
        blocking_.post([job = std::move(job)]() mutable { job(); });
        core::WaitScope waiting;
        return result.get();
    }

  private:
    MainLoop& main_;
    WorkerPool blocking_;
    // Declared last, so joined first: a task may still wait on a blocking step.
    WorkerPool workers_;
};

}  // namespace zolvantia::app
