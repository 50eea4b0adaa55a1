#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace zolvantia::app {

class App;

// The catalog's signed document fetched as the launcher starts, while its window
// and page load, for the page's first load_catalog: the very fetch that load
// would make, made before it is asked for. The load still checks the bytes and
// keeps the anti-rollback record itself, under the operation lock.
class EarlyCatalog {
  public:
    // The fetched bytes, or the ready text of the fetch's failure.
    using Fetched = std::expected<std::string, std::string>;

    // An outcome older than this when it is asked for is no longer the first
    // load's: that load fetches anew.
    static constexpr std::chrono::seconds kFresh{60};

    explicit EarlyCatalog(std::chrono::steady_clock::duration fresh = kFresh) : fresh_(fresh) {}
    EarlyCatalog(const EarlyCatalog&) = delete;
    EarlyCatalog& operator=(const EarlyCatalog&) = delete;

    // Marks the fetch as begun; false when one was begun before or the early
    // fetch was given up.
    bool begin();
    // The begun fetch's outcome.
    void finish(Fetched fetched);
    // For the first load: the outcome of the begun fetch, waiting while it
    // runs. Nothing when no fetch was begun, it was taken or given up, or it
    // ended longer ago than the freshness allows. Whatever it answers, the early
    // fetch is used up.
    std::optional<Fetched> take();
    // Whether the begun fetch has ended with an outcome not yet taken, waiting
    // up to `timeout` for its end.
    bool wait_finished(std::chrono::milliseconds timeout);
    // Another load of the catalog went first: an early document may be older
    // than the one that load accepted.
    void give_up();

  private:
    enum class State { idle, running, ready, used };

    const std::chrono::steady_clock::duration fresh_;
    std::mutex mutex_;
    std::condition_variable finished_;
    State state_ = State::idle;
    std::optional<Fetched> outcome_;
    std::chrono::steady_clock::time_point ended_{};
};

// The back end's share of the start-up, begun as soon as the back end exists:
// the catalog's document is fetched for the first load_catalog, on the
// application's workers. The stored session is not read here: bootstrap reads
// it when the page asks, so that it sees the store as it is then.
void begin_startup_work(App& app);

}  // namespace zolvantia::app
