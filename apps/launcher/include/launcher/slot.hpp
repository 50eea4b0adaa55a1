#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "launcher-core/waiting.hpp"

namespace zolvantia::app {

// A value that outlives one command, guarded by its own lock. A task that waits
// for it is marked as waiting, so that its pool lets another worker serve the
// other commands meanwhile; every holder keeps it briefly or for a network
// exchange at most.
template <class T>
class Slot {
  public:
    class Guard {
      public:
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

      private:
        friend class Slot;
        Guard(std::unique_lock<std::mutex> lock, T& value)
            : lock_(std::move(lock)), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Slot() = default;
    explicit Slot(T value) : value_(std::move(value)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    Guard lock() { return Guard(core::lock_marking_wait(mutex_), value_); }
    std::optional<Guard> try_lock() {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return std::nullopt;
        }
        return Guard(std::move(lock), value_);
    }

  private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace zolvantia::app
