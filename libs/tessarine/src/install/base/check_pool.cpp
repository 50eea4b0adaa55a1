/*
 * Runs check_file over a list of requests, on several threads when enough of them need hashing,
 * and puts each verdict at its request's index. Workers share an atomic counter and each takes the
 * next unclaimed index, so every request is checked once and each slot of `out` has a single
 * writer. The calling thread is one of the workers.
 */
#include "check_pool.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/thread.hpp"
#include "tessarine/install/base/file_check.hpp"

namespace tessarine {

std::vector<std::expected<bool, BaseError>> check_files(const std::vector<CheckRequest>& requests,
                                                        const BaseInstaller& installer) {
    std::vector<std::expected<bool, BaseError>> out(requests.size());
    // Checks by size alone are one stat each: only hashing is worth the threads.
    std::size_t hashed = 0;
    for (const CheckRequest& request : requests) {
        hashed += request.sha1.has_value();
    }
    // Under 8 hashed requests there is one worker. Otherwise the reported core count is used, with
    // 0 read as 1, capped at 16.
    const std::size_t workers =
        hashed < 8 ? 1
                   : std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 16);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < requests.size(); i = next++) {
            const CheckRequest& r = requests[i];
            out[i] = check_file(installer, std::filesystem::path(r.file), r.size, r.sha1, false);
        }
    };
    if (workers == 1) {
        work();
        return out;
    }
    // The caller works too; a thread the system refuses is done without.
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    // Its destructor joins every started thread when the function leaves, including when
    // start_thread fails partway through the loop.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (auto& thread : threads) {
                thread.join();
            }
        }
    } join_all{threads};
    for (std::size_t i = 1; i < workers; ++i) {
        auto started = zolvantia::platform::start_thread(work);
        if (!started) {
            break;
        }
        threads.push_back(std::move(*started));
    }
    work();
    return out;
}

}  // namespace tessarine
