#include "launcher/startup_work.hpp"

#include <utility>

#include "launcher-core/catalog.hpp"
#include "launcher/app.hpp"
#include "platform/thread.hpp"

namespace zolvantia::app {

EarlyCatalog::~EarlyCatalog() {
    stop();
}

void EarlyCatalog::start(Fetch fetch) {
    if (thread_.joinable()) {
        return;
    }
    // Without a thread there is no head start: the first load fetches as it would
    // without one.
    auto started = platform::start_thread([this, fetch = std::move(fetch)] {
        auto fetched = fetch(stop_);
        if (fetched) {
            finish(std::move(*fetched));
        }
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ended_changed_.notify_all();
    });
    if (started) {
        thread_ = std::move(*started);
    }
}

void EarlyCatalog::finish(std::string document) {
    std::lock_guard lock(mutex_);
    // A fetch called off, however it ended, brings nothing.
    if (used_ || document_ || stop_->raised()) {
        return;
    }
    document_ = std::move(document);
    fetched_at_ = std::chrono::steady_clock::now();
}

std::optional<std::string> EarlyCatalog::take() {
    std::lock_guard lock(mutex_);
    used_ = true;
    // Whatever the fetch still brings comes too late: its connection is given back.
    stop_->raise();
    std::optional<std::string> document = std::exchange(document_, std::nullopt);
    if (document && std::chrono::steady_clock::now() - fetched_at_ > fresh_) {
        return std::nullopt;
    }
    return document;
}

void EarlyCatalog::give_up() {
    (void)take();
}

void EarlyCatalog::stop() {
    stop_->raise();
    if (thread_.joinable()) {
        thread_.join();
    }
}

#ifdef ZV_TEST_HOOKS
bool EarlyCatalog::test_wait_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_changed_.wait_for(lock, limit, [this] { return ended_; });
}
#endif

void begin_startup_work(App& app) {
    // The fetch owns what it reads: nothing of the back end is touched from its thread.
    app.early_catalog().start(
        [config = app.state().config, options = app.services().catalog](
            std::shared_ptr<platform::StopSignal> stop) mutable -> std::optional<std::string> {
            options.client.stop = std::move(stop);
            // A failure is not kept: the load's own fetch meets the service as it
            // is by then.
            auto fetched = core::fetch_catalog_document(config, options);
            if (!fetched) {
                return std::nullopt;
            }
            return std::move(*fetched);
        });
}

}  // namespace zolvantia::app
