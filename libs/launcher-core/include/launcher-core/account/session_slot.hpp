#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "launcher-core/account/session.hpp"
#include "launcher-core/waiting.hpp"

namespace zolvantia::core {

// The signed-in session of the running launcher, empty at start. Whoever changes it
// holds the lock across the network exchange and the credential-store write, so the
// slot and the stored copy change together; other users wait, without holding a
// worker that other commands need.
class SessionSlot {
  public:
    // Access to the slot while the lock is held.
    class Guard {
      public:
        std::optional<Session>& operator*() { return *value_; }
        std::optional<Session>* operator->() { return value_; }

      private:
        friend class SessionSlot;
        Guard(std::unique_lock<std::mutex> lock, std::optional<Session>& value)
            : lock_(std::move(lock)), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        std::optional<Session>* value_;
    };

    SessionSlot() = default;
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

    // Waits for the slot; the worker's pool lets another worker run meanwhile.
    Guard lock() { return Guard(lock_marking_wait(mutex_), session_); }

  private:
    std::mutex mutex_;
    std::optional<Session> session_;
};

}  // namespace zolvantia::core
