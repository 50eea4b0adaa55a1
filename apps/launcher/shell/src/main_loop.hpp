#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zolvantia::shell::detail {

struct Core;

// Runs `work` on the main loop: at once when called from inside it, else
// queued for it (never on the calling thread).
void post_to_main(std::function<void()> work);

// Sends one answer of a call to the page that made it; any thread.
void post_reply(const std::weak_ptr<Core>& core, std::uint64_t view, std::uint64_t generation,
                std::string document, std::int64_t call, bool ok, std::string text);

// Where one call's answer goes: the page (by view and load) and its call id.
struct ReplyTarget {
    std::weak_ptr<Core> core;
    std::uint64_t view = 0;
    std::uint64_t generation = 0;
    std::string document;  // the page's own name for the document that called
    std::int64_t call = 0;
    std::string command;
    std::atomic<bool> answered{false};
};

}  // namespace zolvantia::shell::detail
