#pragma once

// The interfaces through which a caller watches and steers an install, one per layer,
// and the adapter that turns download progress into events.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tessarine/download.hpp"
#include "tessarine/install/event.hpp"

namespace tessarine {

// The base installer's events. The caller owns the handler and lends it to the
// install; every call happens on the installing thread, one at a time.
class BaseHandler {
  public:
    virtual ~BaseHandler() = default;
    virtual void on_event(Event& event) = 0;
};

// The Mojang layer's events: the base events, passed on unchanged, and its own.
class MojHandler {
  public:
    virtual ~MojHandler() = default;
    virtual void on_event(Event& event) = 0;
};

// The answer of ForgeHandler::run_processor.
struct ProcessorAnswer {
    // The handler did the processor's work itself: no Java process is started.
    struct Handled {};
    // The installer starts Java.
    struct NotHandled {};
    // The install ends with this error.
    struct Failed {
        BoxedErrorPtr error;
    };
    std::variant<Handled, NotHandled, Failed> value = NotHandled{};
};

// The loader layer's events (the Mojang and base events of its inner installs, passed
// on unchanged, and its own) and its processors.
class ForgeHandler {
  public:
    virtual ~ForgeHandler() = default;
    virtual void on_event(Event& event) = 0;
    // Gets the expanded arguments of one installer processor (what follows the main
    // class on the Java command line).
    virtual ProcessorAnswer run_processor(const std::vector<std::string>& arguments) = 0;
};

// A handler that ignores every event.
class NoopBaseHandler final : public BaseHandler {
  public:
    void on_event(Event&) override {}
};

// Each progress call of a download becomes one DownloadProgress event with the same
// four values in the same order.
template <class Handler>
class DownloadProgressAdapter final : public DownloadHandler {
  public:
    explicit DownloadProgressAdapter(Handler& handler) : handler_(handler) {}
    void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                  std::uint32_t total_size) override {
        Event event{BaseEvent::DownloadProgress{count, total_count, size, total_size}};
        handler_.on_event(event);
    }

  private:
    Handler& handler_;
};

}  // namespace tessarine
