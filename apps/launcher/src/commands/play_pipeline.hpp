#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "launcher-core/install.hpp"
#include "launcher/app.hpp"

namespace zolvantia::app {

inline constexpr std::string_view kClientMemoryEvent = "client-memory";
inline constexpr std::string_view kGameExitedEvent = "game-exited";

// Brings the server's instance and the shared runtime to the signed build and,
// with `launch`, starts the game and leaves it to a watcher thread. The caller
// holds the operation lock. Every failure is already the player's text.
std::expected<core::InstallReport, std::string> prepare_and_launch(App& app,
                                                                   std::string_view server_id,
                                                                   bool launch);

// The reply of both commands: {"releaseId":"…","repaired":N,"quarantined":N,"checked":N}.
struct PrepareResult {
    std::string release_id;
    std::uint64_t repaired = 0;
    std::uint64_t quarantined = 0;
    std::uint64_t checked = 0;
};
const json::Record<PrepareResult>& json_record(json::tag<PrepareResult>);
PrepareResult prepare_result(const core::InstallReport& report);

}  // namespace zolvantia::app
