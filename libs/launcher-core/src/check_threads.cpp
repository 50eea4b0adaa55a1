#include "launcher-core/check_threads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/thread.hpp"

namespace zolvantia::core {

namespace {

std::atomic<bool> g_hold_jobs{false};

}  // namespace

HoldCheckJobs::HoldCheckJobs() {
    g_hold_jobs.store(true);
}

HoldCheckJobs::~HoldCheckJobs() {
    g_hold_jobs.store(false);
}

CheckThreads::CheckThreads(unsigned threads) {
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        auto started = platform::start_thread([this] { work(); });
        if (!started) {
            // The system has no more for us: the threads there are do the work,
            // and with none the caller does it.
            break;
        }
        threads_.push_back(std::move(*started));
    }
}

CheckThreads::~CheckThreads() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void CheckThreads::first(std::function<void()> job) {
    if (threads_.empty()) {
        run(job);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        first_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void CheckThreads::later(std::function<bool()> job) {
    if (threads_.empty()) {
        // Spare work only: whatever it would have read, its users read themselves.
        return;
    }
    {
        std::lock_guard lock(mutex_);
        later_.push_back(std::make_shared<std::function<bool()>>(std::move(job)));
    }
    wake_.notify_all();
}

void CheckThreads::run(const std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        // Reading ahead only spares work: what it could not do is done when needed.
    }
}

void CheckThreads::hold(std::unique_lock<std::mutex>& lock) {
    if (g_hold_jobs.load()) {
        // Bounded, so that a test that goes wrong ends rather than hangs.
        wake_.wait_for(lock, std::chrono::minutes(5), [&] { return stop_; });
    }
}

void CheckThreads::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !first_.empty() || !later_.empty(); });
        if (stop_) {
            return;
        }
        if (!first_.empty()) {
            auto job = std::move(first_.front());
            first_.pop_front();
            hold(lock);
            lock.unlock();
            run(job);
            lock.lock();
            continue;
        }
        auto job = later_.front();
        lock.unlock();
        bool more = false;
        try {
            more = (*job)();
        } catch (...) {
            // As above.
        }
        lock.lock();
        if (!more && !later_.empty() && later_.front() == job) {
            later_.pop_front();
        }
    }
}

}  // namespace zolvantia::core
