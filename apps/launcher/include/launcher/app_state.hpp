#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "launcher-core/account/session_slot.hpp"
#include "launcher-core/config.hpp"
#include "launcher/preferences.hpp"
#include "platform/lock_file.hpp"

namespace zolvantia::app {

// A value that outlives one command, guarded by its own lock. Waiting for it
// blocks the waiting task's worker only; every holder keeps it briefly or for
// a network exchange at most.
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

    Guard lock() { return Guard(std::unique_lock(mutex_), value_); }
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

// One user operation at a time. It is only ever tried: a command that finds it
// taken refuses at once instead of waiting.
class OperationLock {
  public:
    class Held {
      public:
        Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Held& operator=(Held&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Held() { release(); }
        // Frees the lock before the holder goes away (before the reply is written).
        void release() {
            if (owner_ != nullptr) {
                owner_->busy_.store(false);
                owner_ = nullptr;
            }
        }

      private:
        friend class OperationLock;
        explicit Held(OperationLock* owner) : owner_(owner) {}
        OperationLock* owner_;
    };

    std::optional<Held> try_acquire() {
        bool expected = false;
        if (!busy_.compare_exchange_strong(expected, true)) {
            return std::nullopt;
        }
        return Held(this);
    }
    bool held() const { return busy_.load(); }

  private:
    std::atomic<bool> busy_{false};
};

// A pending Discord sign-in; its fields belong to the account code.
struct DiscordFlow {};

// What the update commands keep between calls: the version of the release
// that the last check found.
struct UpdateFound {
    std::string version;
};

// The state every command shares, made once by the setup step and kept for the
// life of the process. Slots nest only in this order: update_lock,
// discord_flow, session_slot, preferences_slot.
struct AppState {
    AppState(core::LauncherConfig config_, std::filesystem::path data_dir_,
             core::UpdaterTrust trust, std::optional<platform::LockFile> installation_lock_,
             Preferences preferences)
        : installation_lock(std::move(installation_lock_)),
          config(std::move(config_)),
          data_dir(std::move(data_dir_)),
          updater_trust(std::move(trust)),
          preferences_slot(preferences) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Held for the life of the process in an installed configuration; never read.
    const std::optional<platform::LockFile> installation_lock;
    const core::LauncherConfig config;
    const std::filesystem::path data_dir;
    core::SessionSlot session_slot;
    Slot<std::optional<DiscordFlow>> discord_flow;
    // A cell of its own: the game-exit watcher keeps it after its command ended.
    const std::shared_ptr<std::atomic<bool>> game_running =
        std::make_shared<std::atomic<bool>>(false);
    const core::UpdaterTrust updater_trust;
    Slot<std::optional<UpdateFound>> update_lock;
    OperationLock operation_lock;
    Slot<Preferences> preferences_slot;
    // Set by the first acknowledge_launcher_update that succeeds; never cleared.
    std::atomic<bool> startup_acknowledged{false};
};

}  // namespace zolvantia::app
