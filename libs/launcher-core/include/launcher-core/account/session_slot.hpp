#pragma once

#include <mutex>
#include <optional>

#include "launcher-core/account/session.hpp"

namespace zolvantia::core {

// The signed-in session of the running launcher, empty at start. Whoever changes it
// holds the lock across the network exchange and the credential-store write, so the
// slot and the stored copy change together; other users wait.
class SessionSlot {
  public:
    // Access to the slot while the lock is held.
    class Guard {
      public:
        std::optional<Session>& operator*() { return *value_; }
        std::optional<Session>* operator->() { return value_; }

      private:
        friend class SessionSlot;
        Guard(std::mutex& mutex, std::optional<Session>& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        std::optional<Session>* value_;
    };

    SessionSlot() = default;
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

    // Waits for the slot.
    Guard lock() { return Guard(mutex_, session_); }

  private:
    std::mutex mutex_;
    std::optional<Session> session_;
};

}  // namespace zolvantia::core
