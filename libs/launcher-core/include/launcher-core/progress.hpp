#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher-core/error.hpp"

namespace zolvantia::core {

// The body of the progress events ("installation-progress",
// "launcher-update-progress"). A total of 0 means the amount of work is unknown.
struct ProgressPayload {
    std::string phase;  // verify, download, apply, ready, runtime
    std::string message;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;

    bool operator==(const ProgressPayload&) const = default;
};

// Where events go: the window host in the application, a recorder in tests.
// Callable from any thread; the host keeps one sender's events in order.
class EventSender {
  public:
    virtual ~EventSender() = default;
    virtual Result<void> send(std::string_view event, std::string_view payload_json) = 0;
};

inline constexpr std::string_view kInstallationProgress = "installation-progress";

// {"phase":"…","message":"…","completed":N,"total":N}
std::string write_progress_payload(const ProgressPayload& payload);

// Sends the payload under `event`; the sender's failure is the result.
Result<void> emit_progress(EventSender& sender, std::string_view event, ProgressPayload payload);

// "installation-progress"; a failed delivery is dropped, the install goes on.
void emit_installation_progress(EventSender& sender, ProgressPayload payload);

}  // namespace zolvantia::core
