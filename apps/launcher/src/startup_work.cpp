#include "launcher/startup_work.hpp"

#include <utility>

#include "launcher-core/catalog.hpp"
#include "launcher/app.hpp"

namespace zolvantia::app {

void EarlyCatalog::finish(std::string document) {
    std::lock_guard lock(mutex_);
    if (used_ || document_) {
        return;
    }
    document_ = std::move(document);
    fetched_at_ = std::chrono::steady_clock::now();
}

std::optional<std::string> EarlyCatalog::take() {
    std::lock_guard lock(mutex_);
    used_ = true;
    std::optional<std::string> document = std::exchange(document_, std::nullopt);
    if (document && std::chrono::steady_clock::now() - fetched_at_ > fresh_) {
        return std::nullopt;
    }
    return document;
}

void EarlyCatalog::give_up() {
    (void)take();
}

void begin_startup_work(App& app) {
    app.runner().spawn([&app] {
        // A failure is not kept: the load's own fetch meets the service as it is
        // by then.
        auto fetched = core::fetch_catalog_document(app.state().config, app.services().catalog);
        if (fetched) {
            app.early_catalog().finish(std::move(*fetched));
        }
    });
}

}  // namespace zolvantia::app
