#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace zolvantia::app {

class App;

// The catalog's signed document fetched as the launcher starts, while its window
// and page load: a head start for the page's first load_catalog, never an answer
// of its own. That load takes the document only when the fetch has already ended
// with one; a fetch that failed, or that still runs, is left alone and the load
// fetches as it would without it. The load checks the bytes and keeps the
// anti-rollback record itself, under the operation lock.
class EarlyCatalog {
  public:
    // A document older than this when it is asked for is no longer the first
    // load's: that load fetches anew.
    static constexpr std::chrono::seconds kFresh{60};

    explicit EarlyCatalog(std::chrono::steady_clock::duration fresh = kFresh) : fresh_(fresh) {}
    EarlyCatalog(const EarlyCatalog&) = delete;
    EarlyCatalog& operator=(const EarlyCatalog&) = delete;

    // The fetched document; dropped when a load has already asked.
    void finish(std::string document);
    // For the first load, without waiting: the document when the fetch has ended
    // with one that is fresh enough, else nothing. Whatever it answers, the head
    // start is used up.
    std::optional<std::string> take();
    // Another load of the catalog went first: an early document may be older
    // than the one that load accepted.
    void give_up();

  private:
    const std::chrono::steady_clock::duration fresh_;
    std::mutex mutex_;
    bool used_ = false;
    std::optional<std::string> document_;
    std::chrono::steady_clock::time_point fetched_at_{};
};

// The back end's share of the start-up, begun as soon as the back end exists:
// the catalog's document is fetched for the first load_catalog, on the
// application's workers. The stored session is not read here: bootstrap reads
// it when the page asks, so that it sees the store as it is then.
void begin_startup_work(App& app);

}  // namespace zolvantia::app
