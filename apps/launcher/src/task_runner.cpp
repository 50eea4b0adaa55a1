#include "launcher/task_runner.hpp"

#include <algorithm>

namespace zolvantia::app {

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

namespace {

std::size_t worker_count(std::size_t asked) {
    if (asked != 0) {
        return asked;
    }
    return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

}  // namespace

TaskRunner::TaskRunner(MainLoop& main, RunnerOptions options)
    : main_(main),
      blocking_(std::max<std::size_t>(1, options.blocking)),
      workers_(worker_count(options.workers)) {}

}  // namespace zolvantia::app
