/*
 * Reply is the handle through which a command handler answers one page call, and every Reply
 * shares a ReplyTarget. The first resolve or reject claims the target's atomic `answered` flag and
 * posts the answer to the main loop. A Reply destroyed while still pending rejects the call, so
 * each call gets exactly one answer.
 */
#include <utility>

#include "main_loop.hpp"
#include "shell/command_handler.hpp"

namespace zolvantia::shell {

Reply::Reply(std::shared_ptr<detail::ReplyTarget> target) : target_(std::move(target)) {}

// The moved-from Reply is left with no target, so it is never pending and its destructor sends
// nothing.
Reply::Reply(Reply&& other) noexcept : target_(std::move(other.target_)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // An unanswered call being replaced still gets its answer.
        Reply dropped(std::move(*this));
        target_ = std::move(other.target_);
    }
    return *this;
}

Reply::~Reply() {
    if (pending())
        reject("command " + target_->command + " ended without a reply");
}

bool Reply::resolve(std::string json) {
    // exchange makes the first answer win even across threads. Any later resolve or reject returns
    // false and posts nothing.
    if (!target_ || target_->answered.exchange(true))
        return false;
    detail::post_reply(target_->core, target_->view, target_->generation, target_->document,
                       target_->call, true, std::move(json));
    return true;
}

bool Reply::reject(std::string message) {
    if (!target_ || target_->answered.exchange(true))
        return false;
    detail::post_reply(target_->core, target_->view, target_->generation, target_->document,
                       target_->call, false, std::move(message));
    return true;
}

bool Reply::operator()(std::expected<std::string, std::string> outcome) {
    return outcome ? resolve(std::move(*outcome)) : reject(std::move(outcome.error()));
}

bool Reply::pending() const {
    return target_ && !target_->answered.load();
}

}  // namespace zolvantia::shell
