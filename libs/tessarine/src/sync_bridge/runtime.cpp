#include "sync_bridge/runtime.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tessarine/sync_bridge.hpp"

namespace tessarine {

namespace {
thread_local bool driving = false;
constexpr unsigned kBlockingThreads = 4;
}  // namespace

Runtime::Runtime() : multi_(curl_multi_init()) {
    if (multi_ == nullptr) {
        throw std::runtime_error("the download runtime could not be created");
    }
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kBlockingThreads);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { worker(); });
    }
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobs_ready_.notify_all();
    for (auto& t : workers_) {
        t.join();
    }
    // Transfers still out (the run was left by an exception) are only taken off the
    // loop: their owners free the handles.
    for (auto& [easy, done] : active_) {
        curl_multi_remove_handle(multi_, easy);
    }
    curl_multi_cleanup(multi_);
}

void Runtime::worker() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void Runtime::start(CURL* easy, std::function<void(CURLcode)> done) {
    active_.emplace(easy, std::move(done));
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    if (rc != CURLM_OK) {
        // The loop cannot take it: report it as a failed transfer of the "other" kind.
        auto node = active_.extract(easy);
        post([fn = std::move(node.mapped())]() { fn(CURLE_FAILED_INIT); });
    }
}

void Runtime::post(std::function<void()> task) {
    posted_.push_back(std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> job, std::function<void()> then) {
    ++outstanding_;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back([this, job = std::move(job), then = std::move(then)]() mutable {
            job();
            {
                std::lock_guard inner(mutex_);
                finished_.push_back(std::move(then));
            }
            curl_multi_wakeup(multi_);
        });
    }
    jobs_ready_.notify_one();
}

void Runtime::run() {
    while (true) {
        std::deque<std::function<void()>> finished;
        {
            std::lock_guard lock(mutex_);
            finished.swap(finished_);
        }
        for (auto& then : finished) {
            --outstanding_;
            then();
        }
        while (!posted_.empty()) {
            auto task = std::move(posted_.front());
            posted_.pop_front();
            task();
        }
        if (active_.empty() && outstanding_ == 0) {
            if (posted_.empty()) {
                return;
            }
            continue;
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = msg->easy_handle;
            CURLcode result = msg->data.result;
            curl_multi_remove_handle(multi_, easy);
            auto node = active_.extract(easy);
            if (!node.empty()) {
                node.mapped()(result);
            }
        }
        if (posted_.empty()) {
            bool idle;
            {
                std::lock_guard lock(mutex_);
                idle = finished_.empty();
            }
            if (idle) {
                curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
            }
        }
    }
}

void run_blocking(const std::function<void(Runtime&)>& start) {
    if (driving) {
        throw std::logic_error("run_blocking called from a thread that drives a runtime");
    }
    Runtime runtime;
    driving = true;
    struct Reset {
        ~Reset() { driving = false; }
    } reset;
    start(runtime);
    runtime.run();
}

}  // namespace tessarine
