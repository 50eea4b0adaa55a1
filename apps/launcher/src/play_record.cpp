#include "launcher/play_record.hpp"

#include <utility>

#include "json/document.hpp"
#include "json/writer.hpp"
#include "launcher-core/progress.hpp"

namespace zolvantia::app {

void PlayRecord::begin(std::string server_id, bool launch) {
    std::lock_guard lock(mutex_);
    in_flight_ = InFlight{.server_id = std::move(server_id), .launch = launch, .progress = {}};
}

void PlayRecord::progress(std::string_view payload_json) {
    // Read outside the lock; a payload that does not read leaves the last one.
    auto payload = json::read_document<json::Content>(payload_json);
    std::lock_guard lock(mutex_);
    if (in_flight_ && payload) {
        in_flight_->progress = std::move(*payload);
    }
}

void PlayRecord::end() {
    std::lock_guard lock(mutex_);
    in_flight_.reset();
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

std::string write_play_finished(std::string_view server_id, bool launch,
                                const std::optional<std::string>& result_json,
                                std::string_view error) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("serverId");
    w.string(server_id);
    w.key("launch");
    w.boolean(launch);
    w.key("result");
    if (result_json) {
        w.raw_value(*result_json);
    } else {
        w.null();
    }
    w.key("error");
    if (result_json) {
        w.null();
    } else {
        w.string(error);
    }
    w.end_object();
    return out;
}

}  // namespace zolvantia::app
