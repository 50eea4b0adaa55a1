#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/stop_signal.hpp"

namespace zolvantia::app {

class App;

// The catalog's signed document fetched as the launcher starts, while its window
// and page load: a head start for the page's first load_catalog, never an answer
// of its own. That load takes the document only when the fetch has already ended
// with one; a fetch that failed is dropped, and one that still runs is called
// off while the load fetches as it would without it. The load checks the bytes
// and keeps the anti-rollback record itself, under the operation lock.
//
// The fetch runs on a thread of its own, never on a command's worker: a network
// that hangs keeps it, not a command. The thread is stopped and joined here, at
// the latest when this ends.
class EarlyCatalog {
  public:
    // A document older than this when it is asked for is no longer the first
    // load's: that load fetches anew.
    static constexpr std::chrono::seconds kFresh{60};

    // The fetch: the signed document's bytes, or nothing when it failed. It ends
    // soon after the signal is raised.
    using Fetch = std::function<std::optional<std::string>(std::shared_ptr<platform::StopSignal>)>;

    explicit EarlyCatalog(std::chrono::steady_clock::duration fresh = kFresh) : fresh_(fresh) {}
    ~EarlyCatalog();
    EarlyCatalog(const EarlyCatalog&) = delete;
    EarlyCatalog& operator=(const EarlyCatalog&) = delete;

    // Runs `fetch` on the thread, once, and keeps what it brings as finish does.
    // Without a thread there is no head start: the first load fetches itself.
    void start(Fetch fetch);
    // The fetched document; dropped when a load has already asked, or the fetch
    // was called off.
    void finish(std::string document);
    // For the first load, without waiting: the document when the fetch has ended
    // with one that is fresh enough, else nothing, and a fetch still under way is
    // called off. Whatever it answers, the head start is used up.
    std::optional<std::string> take();
    // Another load of the catalog went first: an early document may be older
    // than the one that load accepted.
    void give_up();
    // The launcher ends: the fetch is called off and its thread joined.
    void stop();

#ifdef ZV_TEST_HOOKS
    // Whether the fetch, once started, came to its end within `limit`.
    bool test_wait_ended(std::chrono::milliseconds limit);
#endif

  private:
    const std::chrono::steady_clock::duration fresh_;
    const std::shared_ptr<platform::StopSignal> stop_ = std::make_shared<platform::StopSignal>();
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool used_ = false;
    bool ended_ = false;
    std::optional<std::string> document_;
    std::chrono::steady_clock::time_point fetched_at_{};
    // Started and joined by the thread that starts and ends the launcher.
    std::thread thread_;
};

// The back end's share of the start-up, begun as soon as the back end exists:
// the catalog's document is fetched for the first load_catalog, with the
// catalog's own limits. The stored session is not read here: bootstrap reads it
// when the page asks, so that it sees the store as it is then.
void begin_startup_work(App& app);

}  // namespace zolvantia::app
