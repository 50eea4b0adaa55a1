#include "launcher/task_runner.hpp"

#include <algorithm>

#include "platform/thread.hpp"

namespace zolvantia::app {

WorkerPool::WorkerPool(std::size_t threads) : base_(threads) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < threads; ++i) {
        start_thread();
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    // A task that waits while the pool stops may still start a thread: join until
    // none is left.
    for (;;) {
        std::list<Thread> joining;
        {
            std::lock_guard lock(mutex_);
            if (threads_.empty()) {
                return;
            }
            joining.splice(joining.end(), threads_);
        }
        for (auto& t : joining) {
            t.thread.join();
        }
    }
}

std::size_t WorkerPool::threads() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

void WorkerPool::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        if (alive_ == 0 && !stopping_) {
            // Every thread was refused so far: one more try, else the work runs
            // here rather than wait for a thread that never comes.
            start_thread();
        }
        if (alive_ != 0 || stopping_) {
            queue_.push_back(std::move(work));
            work = nullptr;
        }
    }
    if (work) {
        work();
        return;
    }
    ready_.notify_one();
}

void WorkerPool::start_thread() {
    // Threads that ended are joined here, so that their number stays small.
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->finished) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    Thread& slot = threads_.emplace_back();
    auto started = platform::start_thread([this, self = &slot] { run(self); });
    if (!started) {
        // Without a new thread the waiting task still finishes, only later.
        threads_.pop_back();
        return;
    }
    slot.thread = std::move(*started);
    ++alive_;
}

void WorkerPool::waiting_begins() {
    std::lock_guard lock(mutex_);
    ++waiting_;
    if (alive_ - waiting_ < base_) {
        start_thread();
    }
}

void WorkerPool::waiting_ends() {
    {
        std::lock_guard lock(mutex_);
        --waiting_;
    }
    // One thread too many now: an idle one ends.
    ready_.notify_all();
}

void WorkerPool::run(Thread* self) {
    core::set_wait_observer(this);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            Work work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_ || alive_ - waiting_ > base_) {
            break;
        }
        ready_.wait(lock);
    }
    --alive_;
    self->finished = true;
    core::set_wait_observer(nullptr);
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
