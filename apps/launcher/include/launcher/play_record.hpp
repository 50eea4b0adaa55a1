#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/content.hpp"
#include "json/record.hpp"
#include "launcher/event_sink.hpp"

namespace zolvantia::app {

// Sent when a prepare_server or launch_game ends, after its operation lock is
// free: {"serverId":"…","launch":BOOL,"result":PREPARE_RESULT|null,"error":TEXT|null}.
// A page loaded while the Play ran (its first page ended) learns the outcome
// from it; the page that started the Play has its reply.
inline constexpr std::string_view kPlayFinishedEvent = "play-finished";

// The Play in flight, for a page loaded while it runs: which server, whether it
// launches, and the last progress sent. Any thread.
class PlayRecord {
  public:
    struct InFlight {
        std::string server_id;
        bool launch = false;
        // The last "installation-progress" payload; none before the first.
        std::optional<json::Content> progress;
    };

    // A Play on record for its whole span, however it ends.
    class Running {
      public:
        Running(PlayRecord& record, std::string server_id, bool launch);
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        // Takes the Play off the record when end() was not reached.
        ~Running();

        // The Play's end, one step for a page: `last_steps` (free the operation
        // lock, send the Play's end) run under the record's lock as the Play
        // leaves the record. A current() then finds either the Play, with its
        // lock held and its end still to come, or neither, with the lock free
        // and the end already sent; a page that listened before it read
        // current() hears of the Play either way. `last_steps` must not read the
        // record, nor send "installation-progress".
        template <class F>
        void end(F&& last_steps) {
            std::lock_guard lock(record_.mutex_);
            record_.in_flight_.reset();
            ended_ = true;
            std::forward<F>(last_steps)();
        }

      private:
        PlayRecord& record_;
        bool ended_ = false;
    };

    // Kept as the progress of the Play in flight; dropped when none runs.
    void progress(std::string_view payload_json);
    std::optional<InFlight> current() const;

  private:
    mutable std::mutex mutex_;
    std::optional<InFlight> in_flight_;
};

// Forwards every event to `inner` (when there is one) and keeps each
// "installation-progress" in `record`, which must outlive it.
std::shared_ptr<EventSink> recording_progress(std::shared_ptr<EventSink> inner, PlayRecord& record);

// {"serverId":"…","launch":BOOL,"progress":PAYLOAD|null}
const json::Record<PlayRecord::InFlight>& json_record(json::tag<PlayRecord::InFlight>);

}  // namespace zolvantia::app
