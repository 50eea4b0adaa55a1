#pragma once

// The single-threaded curl multi loop behind run_blocking. Private to the library.

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <unordered_map>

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
    // Drives transfers and posted tasks until none is left.
    void run();

  private:
    CURLM* multi_;
    std::unordered_map<CURL*, std::function<void(CURLcode)>> active_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace tessarine
