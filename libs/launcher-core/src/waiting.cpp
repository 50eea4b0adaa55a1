/*
 * Keeps one wait observer per thread; WaitScope notifies it when a wait begins and when it ends.
 */
#include "launcher-core/waiting.hpp"

namespace zolvantia::core {
namespace {

thread_local WaitObserver* t_observer = nullptr;

}  // namespace

void set_wait_observer(WaitObserver* observer) {
    t_observer = observer;
}

WaitObserver* wait_observer() {
    return t_observer;
}

// The observer is captured at construction, so the destructor reports to the same one even if
// set_wait_observer changes it meanwhile; with none set, both do nothing.
WaitScope::WaitScope() : observer_(t_observer) {
    if (observer_ != nullptr) {
        observer_->waiting_begins();
    }
}

WaitScope::~WaitScope() {
    if (observer_ != nullptr) {
        observer_->waiting_ends();
    }
}

}  // namespace zolvantia::core
