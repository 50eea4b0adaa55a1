#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/unique_fd.hpp"

namespace zolvantia::platform {

// Ends waits for child processes that have no time limit of their own when the
// launcher closes. A wait polls `fd()` beside what it waits for and holds a
// `Waiting` while it has a child; once the signal is raised it kills and collects
// its child. `raise_and_wait` returns when every such wait has let go, so that
// no child of ours outlives the launcher.
class StopSignal {
  public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Readable once raised; -1 when no descriptor could be made, which poll
    // passes over: the waits then end only with their children.
    int fd() const { return fd_.get(); }
    bool raised() const { return raised_.load(); }

    // A wait under way, from before its child starts until the child is collected.
    class Waiting {
      public:
        explicit Waiting(StopSignal& signal);
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
        ~Waiting();

      private:
        StopSignal& signal_;
    };

    void raise();
    // Raises the signal and gives the waits under way up to `limit` to end;
    // whether they all did.
    bool raise_and_wait(std::chrono::milliseconds limit);

  private:
    UniqueFd fd_;
    std::atomic<bool> raised_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t waiting_ = 0;
};

}  // namespace zolvantia::platform
