#include "sync_bridge/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "download/connection_pool.hpp"
#include "download/hash_buffer.hpp"
#include "platform/thread.hpp"
#include "tessarine/sync_bridge.hpp"

namespace tessarine {

namespace {

thread_local bool driving = false;
// The loop whose turn runs on this thread, if any.
thread_local const Loop* turning = nullptr;

// Processors this process may run on (a taskset narrows them).
std::size_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// Transfer loops: TLS, writes and hashing of a loop's transfers run on its thread, so
// more loops spread them over more cores. The caller's loop comes on top of them: it
// only drives, and its short turns must not take a core from the transfers.
constexpr std::size_t kMaxTransferLoops = 8;
constexpr std::size_t kMaxBlockingThreads = 4;
// How long a loop's tasks may run before its transfers move again.
constexpr std::chrono::microseconds kTaskRun{1000};
// How long a loop that is handed tasks without wake-ups sleeps between its looks at them.
constexpr int kNapMs = 5;
// Handles a loop keeps for later transfers.
constexpr std::size_t kMaxSpareEasies = 64;

}  // namespace

Loop::Loop(Runtime& runtime, CURLM* multi) : runtime_(runtime), multi_(multi) {}

Loop::~Loop() {
    // Transfers still out (a run left by an exception) are taken off the loop before
    // their owners go with the callbacks.
    for (auto& [easy, done] : active_) {
        curl_multi_remove_handle(multi_, easy);
    }
    active_.clear();
    pass_ends_.clear();
    inbox_.clear();
    for (CURL* easy : spare_easies_) {
        curl_easy_cleanup(easy);
    }
    if (multi_ != nullptr) {
        release_connections(multi_);
    }
}

void Loop::start(CURL* easy, std::function<void(CURLcode)> done) {
    runtime_.add_work();
    active_.emplace(easy, std::move(done));
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    if (rc != CURLM_OK) {
        // The loop cannot take it: report it as a failed transfer of the "other" kind.
        auto node = active_.extract(easy);
        std::lock_guard lock(mutex_);
        inbox_.push_back([fn = std::move(node.mapped())]() { fn(CURLE_FAILED_INIT); });
    }
}

CURL* Loop::take_easy() {
    if (spare_easies_.empty()) {
        return curl_easy_init();
    }
    CURL* easy = spare_easies_.back();
    spare_easies_.pop_back();
    return easy;
}

void Loop::give_easy(CURL* easy) {
    if (spare_easies_.size() >= kMaxSpareEasies) {
        curl_easy_cleanup(easy);
        return;
    }
    curl_easy_reset(easy);
    spare_easies_.push_back(easy);
}

void Loop::post(std::function<void()> task) {
    runtime_.add_work();
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(std::move(task));
    }
    // Posted from inside this loop's own turn: the turn looks at its inbox again before
    // it waits, so a wake-up would only cost a write, a read and a poll.
    if (turning == this) {
        return;
    }
    // One wake-up for every task queued before the loop's next turn: each costs a write
    // and a poll, and posts come in bursts (chunk lengths, ends, starts).
    if (!wake_pending_.exchange(true, std::memory_order_acq_rel)) {
        wake();
    }
}

void Loop::post_lazily(std::function<void()> task) {
    runtime_.add_work();
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(std::move(task));
    }
    lazy_posts_.fetch_add(1, std::memory_order_relaxed);
    if (turning == this) {
        return;
    }
    // A loop that waits for long is woken; one that takes a short nap finds the task
    // when it wakes by itself.
    if (long_wait_.load(std::memory_order_seq_cst) &&
        !wake_pending_.exchange(true, std::memory_order_acq_rel)) {
        wake();
    }
}

void Loop::spawn_blocking(std::function<void()> job, std::function<void()> then) {
    runtime_.add_work();
    {
        std::lock_guard lock(runtime_.jobs_mutex_);
        if (runtime_.start_blocking_threads()) {
            runtime_.jobs_.push_back(
                [this, job = std::move(job), then = std::move(then)]() mutable {
                    job();
                    {
                        std::lock_guard inner(mutex_);
                        inbox_.push_back(std::move(then));
                    }
                    wake();
                });
            job = nullptr;
        }
    }
    if (!job) {
        runtime_.jobs_ready_.notify_one();
        return;
    }
    // No thread takes blocking jobs: this one runs here, and its end comes back
    // through the inbox as it would from a thread.
    job();
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(then));
}

void Loop::wake() {
    curl_multi_wakeup(multi_);
}

void Loop::turn(int wait_ms) {
    struct Leave {
        ~Leave() { turning = outer; }
        const Loop* outer;
    } leave{std::exchange(turning, this)};
    // Cleared before the inbox is taken: a task queued after this wakes the loop again.
    wake_pending_.exchange(false, std::memory_order_acq_rel);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(inbox_);
    }
    auto driven = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        tasks[i]();
        runtime_.end_work();
        // Transfers move between tasks that take long: a task may hash a large cached
        // copy, and the handshakes and answers of this loop's other transfers must not
        // wait for every task of the burst. Short tasks (the start of a download that
        // has no copy, a resume) go on together, so that the transfers they start are
        // all in the next pass.
        if (i + 1 < tasks.size()) {
            auto now = std::chrono::steady_clock::now();
            if (now - driven >= kTaskRun) {
                drive();
                driven = std::chrono::steady_clock::now();
            }
        }
    }
    drive();
    bool idle;
    {
        std::lock_guard lock(mutex_);
        idle = inbox_.empty();
    }
    if (!idle || wait_ms <= 0) {
        return;
    }
    // While tasks come without a wake-up, the loop naps and takes them in bursts.
    std::uint64_t lazy = lazy_posts_.load(std::memory_order_relaxed);
    if (lazy != lazy_seen_) {
        lazy_seen_ = lazy;
        curl_multi_poll(multi_, nullptr, 0, std::min(wait_ms, kNapMs), nullptr);
        return;
    }
    long_wait_.store(true, std::memory_order_seq_cst);
    {
        std::lock_guard lock(mutex_);
        idle = inbox_.empty();
    }
    if (idle) {
        curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
    long_wait_.store(false, std::memory_order_seq_cst);
}

void Loop::drive() {
    if (!active_.empty()) {
        int running = 0;
        curl_multi_perform(multi_, &running);
        run_pass_ends();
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
                runtime_.end_work();
            }
        }
    }
}

void Loop::run_pass_ends() {
    // Swapped out first: a call may ask again, for the next pass.
    running_pass_ends_.swap(pass_ends_);
    for (PassEnd* who : running_pass_ends_) {
        who->pass_ended();
    }
    running_pass_ends_.clear();
}

Runtime::Runtime() {
    std::size_t cpus = usable_cpus();
    // One processor: the caller's loop carries the transfers itself.
    max_loops_ = cpus > 1 ? std::min(cpus, kMaxTransferLoops) + 1 : 1;
    CURLM* multi = acquire_connections();
    if (multi == nullptr) {
        throw std::runtime_error("the download runtime could not be created");
    }
    loops_.reserve(max_loops_);
    loops_.push_back(std::make_unique<Loop>(*this, multi));
    main_loop_ = loops_.front().get();
    blocking_count_ = std::clamp<std::size_t>(cpus, 1, kMaxBlockingThreads);
}

bool Runtime::start_blocking_threads() {
    while (blocking_.size() < blocking_count_) {
        // Room first: a thread that started must find its place.
        blocking_.reserve(blocking_count_);
        auto started = zolvantia::platform::start_thread([this] { blocking_worker(); });
        if (!started) {
            // The system has no more: the threads there are take the jobs.
            blocking_count_ = blocking_.size();
            break;
        }
        blocking_.push_back(std::move(*started));
    }
    return !blocking_.empty();
}

Runtime::~Runtime() {
    loops_stopping_ = true;
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        loops_[i]->wake();
    }
    for (auto& t : loop_threads_) {
        t.join();
    }
    {
        std::lock_guard lock(jobs_mutex_);
        jobs_stopping_ = true;
    }
    jobs_ready_.notify_all();
    for (auto& t : blocking_) {
        t.join();
    }
    loops_.clear();
    release_idle_hash_buffers();
}

Loop& Runtime::pick() {
    // With more than one loop the caller's thread only drives: its turns then come
    // promptly for every end and every chunk length, which all transfers wait on.
    if (max_loops_ == 1) {
        return main();
    }
    Loop* best = nullptr;
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        if (best == nullptr || loops_[i]->downloads.load() < best->downloads.load()) {
            best = loops_[i].get();
        }
    }
    if ((best == nullptr || best->downloads.load() > 0) && loops_.size() < max_loops_) {
        if (CURLM* multi = acquire_connections()) {
            loops_.push_back(std::make_unique<Loop>(*this, multi));
            Loop* loop = loops_.back().get();
            loop_threads_.reserve(loop_threads_.size() + 1);
            auto started = zolvantia::platform::start_thread([this, loop] {
                while (!loops_stopping_.load()) {
                    loop->turn(1000);
                }
            });
            if (started) {
                loop_threads_.push_back(std::move(*started));
                best = loop;
            } else {
                // No thread for it: the loops there are carry on alone.
                loops_.pop_back();
                max_loops_ = loops_.size();
            }
        }
    }
    return best != nullptr ? *best : main();
}

void Runtime::end_work() {
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        main().wake();
    }
}

void Runtime::run() {
    // The last end of work, on any loop, wakes the main loop.
    while (pending_.load(std::memory_order_acquire) > 0) {
        main().turn(1000);
    }
}

void Runtime::blocking_worker() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(jobs_mutex_);
            jobs_ready_.wait(lock, [this] { return jobs_stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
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
