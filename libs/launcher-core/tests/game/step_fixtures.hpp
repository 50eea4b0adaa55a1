#pragma once

// What the runtime steps' tests hand the steps: a configuration, a manifest, a
// session and a server that agree with each other, and an event sender that
// records what it is given.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "launcher-core/game/runtime_steps.hpp"
#include "platform/clock.hpp"

namespace zolvantia::core::step_fixtures {

class Recorder final : public EventSender {
  public:
    Result<void> send(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events.emplace_back(std::string(event) + " " + std::string(payload));
        return {};
    }
    std::mutex mutex_;
    std::vector<std::string> events;
};

inline LauncherConfig step_config() {
    return LauncherConfig{.catalog_url = *url::Url::parse("https://cdn.example/catalog.json"),
                          .auth_base_url = *url::Url::parse("https://id.zolvantia.example"),
                          .public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
                          .download_origins = {*url::Url::parse("https://cdn.example/")},
                          .local_client = true};
}

inline Manifest step_manifest() {
    return Manifest{.schema = 1,
                    .server_id = "main",
                    .release_id = "r1",
                    .sequence = 1,
                    .expires_at = static_cast<std::uint64_t>(platform::unix_now()) + 3600,
                    .minecraft = "1.21.1",
                    .loader = "neoforge",
                    .loader_version = "21.1.77",
                    .files = {}};
}

// A server that can be played, of the manifest's game and loader.
inline Server step_server() {
    Server server;
    server.id = "main";
    server.address = "play.zolvantia.example:25570";
    server.release_id = "r1";
    server.playable = true;
    server.minecraft = "1.21.1";
    server.loader_version = "21.1.77";
    return server;
}

inline Session step_session() {
    return Session{.access_token = "token",
                   .client_token = "client",
                   .selected_profile = {"0123456789abcdef0123456789abcdef", "Steve"}};
}

}  // namespace zolvantia::core::step_fixtures
