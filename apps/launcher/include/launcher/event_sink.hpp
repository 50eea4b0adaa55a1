#pragma once

#include <string_view>

namespace zolvantia::app {

// Sends an event to every page of the window; any thread. The window host
// implements it; it carries the delivery to the main loop itself.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace zolvantia::app
