#include "launcher/startup_work.hpp"

#include <utility>

#include "launcher-core/catalog.hpp"
#include "launcher-core/waiting.hpp"
#include "launcher/app.hpp"

namespace zolvantia::app {

bool EarlyCatalog::begin() {
    std::lock_guard lock(mutex_);
    if (state_ != State::idle) {
        return false;
    }
    state_ = State::running;
    return true;
}

void EarlyCatalog::finish(Fetched fetched) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::running) {
            return;
        }
        outcome_ = std::move(fetched);
        ended_ = std::chrono::steady_clock::now();
        state_ = State::ready;
    }
    finished_.notify_all();
}

std::optional<EarlyCatalog::Fetched> EarlyCatalog::take() {
    std::unique_lock lock = core::lock_marking_wait(mutex_);
    if (state_ == State::running) {
        core::WaitScope waiting;
        finished_.wait(lock, [this] { return state_ != State::running; });
    }
    const bool ready = state_ == State::ready;
    state_ = State::used;
    std::optional<Fetched> outcome = std::exchange(outcome_, std::nullopt);
    if (!ready || std::chrono::steady_clock::now() - ended_ > fresh_) {
        return std::nullopt;
    }
    return outcome;
}

bool EarlyCatalog::wait_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    finished_.wait_for(lock, timeout, [this] { return state_ != State::running; });
    return state_ == State::ready;
}

void EarlyCatalog::give_up() {
    {
        std::lock_guard lock(mutex_);
        state_ = State::used;
        outcome_.reset();
    }
    finished_.notify_all();
}

void begin_startup_work(App& app) {
    if (app.early_catalog().begin()) {
        app.runner().spawn([&app] {
            app.early_catalog().finish(
                core::fetch_catalog_document(app.state().config, app.services().catalog));
        });
    }
}

}  // namespace zolvantia::app
