/*
 * Runs launcher commands synchronously for tests on a one-thread work queue. PlainLoop keeps
 * posted work in a queue under a mutex, and run_until runs that work on the calling thread, one
 * item at a time, until a condition holds or a deadline passes. CommandDriver::start hands a
 * command to dispatch_command with a reply callback that fills a shared PendingCall. wait then
 * runs the loop until that call is answered, and call does both and turns a missing command or a
 * late reply into an error text.
 */
#include "launcher/command_driver.hpp"

namespace zolvantia::app {

void PlainLoop::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // The notify comes after the lock is released, so a woken waiter does not have to block again
    // on the mutex.
    posted_.notify_all();
}

bool PlainLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        Work work;
        {
            std::unique_lock lock(mutex_);
            // The predicate is checked before any waiting, so queued work keeps running even after
            // the deadline. Only an empty queue at the deadline ends the loop, and done() is then
            // asked one last time so that a reply brought by the last item still counts.
            if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
                return done();
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs outside the lock, so a work item can post more work without deadlocking on the
        // mutex.
        work();
    }
}

bool PendingCall::answered() const {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
}

std::optional<CommandOutcome> PendingCall::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

int PendingCall::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::shared_ptr<PendingCall> CommandDriver::start(std::string_view name,
                                                  std::string_view args_json) {
    auto call = std::make_shared<PendingCall>();
    // The callback holds the shared pointer, so the PendingCall outlives this function for as long
    // as the dispatcher keeps the callback.
    call->handled_ = dispatch_command(app_, name, args_json, [call](CommandOutcome outcome) {
        std::lock_guard lock(call->mutex_);
        // Only the first reply is stored. Later replies only raise the count that answers()
        // reports, so a test can detect a command that replied more than once.
        if (++call->answers_ == 1) {
            call->outcome_ = std::move(outcome);
        }
    });
    return call;
}

bool CommandDriver::wait(const PendingCall& call, std::chrono::milliseconds timeout) {
    return loop_.run_until([&] { return call.answered(); }, timeout);
}

CommandOutcome CommandDriver::call(std::string_view name, std::string_view args_json,
                                   std::chrono::milliseconds timeout) {
    auto pending = start(name, args_json);
    if (!pending->handled()) {
        return std::unexpected("command " + std::string(name) + " not found");
    }
    if (!wait(*pending, timeout)) {
        return std::unexpected("command " + std::string(name) + " gave no reply in time");
    }
    // After a true wait the call has been answered, so outcome() holds a value here.
    return *pending->outcome();
}

}  // namespace zolvantia::app
