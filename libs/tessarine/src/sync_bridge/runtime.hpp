#pragma once

// The single-threaded curl multi loop behind run_blocking, with a few blocking threads
// for file work. Private to the library.

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tessarine {

class Runtime {
  public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts a transfer. When it ends, the handle is taken off the loop and `done` gets
    // its result; the caller then owns the handle again.
    void start(CURL* easy, std::function<void(CURLcode)> done);
    // Runs `task` on the loop soon, never from inside the caller.
    void post(std::function<void()> task);
    // Runs `job` on a blocking thread; `then` runs on the loop afterwards. The loop
    // does not end while such work is out.
    void spawn_blocking(std::function<void()> job, std::function<void()> then);
    // Drives transfers, posted tasks and blocking work until none is left.
    void run();

  private:
    void worker();

    CURLM* multi_;
    std::unordered_map<CURL*, std::function<void(CURLcode)>> active_;
    std::deque<std::function<void()>> posted_;
    std::size_t outstanding_ = 0;

    std::mutex mutex_;
    std::condition_variable jobs_ready_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> finished_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tessarine
