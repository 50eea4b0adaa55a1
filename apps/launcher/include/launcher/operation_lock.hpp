#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace zolvantia::app {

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

}  // namespace zolvantia::app
