/*
 * Serialises a progress report as one JSON object with the keys phase, message, completed and
 * total, and sends it under a given event name.
 */
#include "launcher-core/progress.hpp"

#include <utility>

#include "json/writer.hpp"

namespace zolvantia::core {

std::string write_progress_payload(const ProgressPayload& payload) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("phase");
    w.string(payload.phase);
    w.key("message");
    w.string(payload.message);
    w.key("completed");
    w.u64(payload.completed);
    w.key("total");
    w.u64(payload.total);
    w.end_object();
    return out;
}

Result<void> emit_progress(EventSender& sender, std::string_view event, ProgressPayload payload) {
    const ProgressPayload owned = std::move(payload);
    return sender.send(event, write_progress_payload(owned));
}

// Any send failure is discarded, so a lost progress event never fails the installation.
void emit_installation_progress(EventSender& sender, ProgressPayload payload) {
    (void)emit_progress(sender, kInstallationProgress, std::move(payload));
}

}  // namespace zolvantia::core
