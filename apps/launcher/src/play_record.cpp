/*
 * Records which server play is in flight and its latest installation progress, so the page can
 * read them back. A Running object marks the start in its constructor and clears the record in its
 * destructor unless ended_ is set. RecordingSink sits in front of another event sink and copies
 * each installation-progress payload into the record before forwarding it. All access to
 * in_flight_ goes through mutex_, and current() hands out a copy.
 */
#include "launcher/play_record.hpp"

#include <utility>

#include "json/document.hpp"
#include "launcher-core/progress.hpp"

namespace zolvantia::app {

PlayRecord::Running::Running(PlayRecord& record, std::string server_id, bool launch)
    : record_(record) {
    std::lock_guard lock(record_.mutex_);
    // A new Running replaces whatever was in flight and starts with empty progress.
    record_.in_flight_ =
        InFlight{.server_id = std::move(server_id), .launch = launch, .progress = {}};
}

PlayRecord::Running::~Running() {
    // When ended_ is set, the destructor leaves the record as it is.
    if (ended_) {
        return;
    }
    std::lock_guard lock(record_.mutex_);
    record_.in_flight_.reset();
}

void PlayRecord::progress(std::string_view payload_json) {
    // Read outside the lock; a payload that does not read leaves the last one.
    auto payload = json::read_document<json::Content>(payload_json);
    std::lock_guard lock(mutex_);
    // Progress that arrives while nothing is in flight is dropped.
    if (in_flight_ && payload) {
        in_flight_->progress = std::move(*payload);
    }
}

std::optional<PlayRecord::InFlight> PlayRecord::current() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

namespace {

class RecordingSink final : public EventSink {
  public:
    RecordingSink(std::shared_ptr<EventSink> inner, PlayRecord& record)
        : inner_(std::move(inner)), record_(record) {}

    void emit(std::string_view event, std::string_view payload_json) override {
        // Kept before it is sent: a page that reads the record after this
        // event reached it never sees an older progress than the event's.
        if (event == core::kInstallationProgress) {
            record_.progress(payload_json);
        }
        // With no inner sink, the progress is still recorded; it is only not passed on.
        if (inner_) {
            inner_->emit(event, payload_json);
        }
    }

  private:
    std::shared_ptr<EventSink> inner_;
    PlayRecord& record_;
};

}  // namespace

std::shared_ptr<EventSink> recording_progress(std::shared_ptr<EventSink> inner,
                                              PlayRecord& record) {
    return std::make_shared<RecordingSink>(std::move(inner), record);
}

// Defines the JSON shape of a record with the keys serverId, launch and progress.
const json::Record<PlayRecord::InFlight>& json_record(json::tag<PlayRecord::InFlight>) {
    static const json::Record<PlayRecord::InFlight> record{
        "PlayInFlight",
        {
            json::field<&PlayRecord::InFlight::server_id>("serverId"),
            json::field<&PlayRecord::InFlight::launch>("launch"),
            json::field<&PlayRecord::InFlight::progress>("progress"),
        }};
    return record;
}

}  // namespace zolvantia::app
