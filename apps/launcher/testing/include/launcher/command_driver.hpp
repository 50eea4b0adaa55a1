#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/dispatcher.hpp"
#include "launcher/task_runner.hpp"
#include "testsupport/patience.hpp"

namespace zolvantia::app {

// A main loop without a window: the posted work runs on whichever thread calls
// run_until, the way the window's loop runs it on the main thread.
class PlainLoop final : public MainLoop {
  public:
    void post(Work work) override;
    // Runs posted work until `done` answers true or the time is up; answers
    // whether `done` came true.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> queue_;
};

// One call in flight, as a driver without a window sees it.
class PendingCall {
  public:
    bool handled() const { return handled_; }
    bool answered() const;
    // The answer; empty while none came. Answers are counted to catch a second.
    std::optional<CommandOutcome> outcome() const;
    int answers() const;

  private:
    friend class CommandDriver;
    bool handled_ = false;
    mutable std::mutex mutex_;
    std::optional<CommandOutcome> outcome_;
    int answers_ = 0;
};

// Drives the dispatcher the way the page does: a command name and the JSON
// text of its arguments in, the reply out, on the calling thread as the main
// thread. For the tests, the self-update test's builds and the benchmarks; the
// launcher itself never links it. A wait that is not given a limit is patient:
// it only ends a call that is stuck.
class CommandDriver {
  public:
    CommandDriver(App& app, PlainLoop& loop) : app_(app), loop_(loop) {}

    // Dispatches and returns at once.
    std::shared_ptr<PendingCall> start(std::string_view name, std::string_view args_json = "{}");
    // Runs the loop until the call is answered.
    bool wait(const PendingCall& call, std::chrono::milliseconds timeout = testsupport::patience);
    // Dispatches and waits. An unknown command gives the window's refusal
    // text, "command NAME not found".
    CommandOutcome call(std::string_view name, std::string_view args_json = "{}",
                        std::chrono::milliseconds timeout = testsupport::patience);

  private:
    App& app_;
    PlainLoop& loop_;
};

}  // namespace zolvantia::app
