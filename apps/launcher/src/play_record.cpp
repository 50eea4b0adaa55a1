#include "launcher/play_record.hpp"

#include <utility>

#include "json/writer.hpp"
#include "launcher-core/progress.hpp"

namespace zolvantia::app {

void PlayRecord::begin(std::string server_id, bool launch) {
    std::lock_guard lock(mutex_);
    in_flight_ = InFlight{.server_id = std::move(server_id), .launch = launch, .progress = {}};
}

void PlayRecord::progress(std::string_view payload_json) {
    std::lock_guard lock(mutex_);
    if (in_flight_) {
        in_flight_->progress = std::string(payload_json);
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

std::string write_play_in_flight(const PlayRecord::InFlight& play) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("serverId");
    w.string(play.server_id);
    w.key("launch");
    w.boolean(play.launch);
    w.key("progress");
    if (play.progress.empty()) {
        w.null();
    } else {
        w.raw_value(play.progress);
    }
    w.end_object();
    return out;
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
