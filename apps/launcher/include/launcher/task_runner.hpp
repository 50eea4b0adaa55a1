#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zolvantia::app {

using Work = std::move_only_function<void()>;

// The thread that owns the window. Replies and events are handed to it; the
// window's loop runs them in the order posted. Any thread may post.
class MainLoop {
  public:
    virtual ~MainLoop() = default;
    virtual void post(Work work) = 0;
};

// A fixed set of threads taking work from one queue. On destruction the queue
// is run empty and the threads joined.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(Work work);
    std::size_t size() const { return threads_.size(); }

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Work> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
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
        return result.get();
    }

  private:
    MainLoop& main_;
    WorkerPool blocking_;
    // Declared last, so joined first: a task may still wait on a blocking step.
    WorkerPool workers_;
};

}  // namespace zolvantia::app
