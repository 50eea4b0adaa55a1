#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/account/loopback.hpp"
#include "launcher-core/account/session.hpp"
#include "launcher-core/account/session_slot.hpp"
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "platform/credential_store.hpp"
#include "platform/opener.hpp"
#include "url/url.hpp"

namespace zolvantia::core {

inline constexpr std::string_view kBadFlowText = "Неверные параметры входа";
inline constexpr std::string_view kBadLoginAddressText = "Неверный адрес входа";
inline constexpr std::string_view kUnconfirmedLoginAddressText =
    "Сервис предложил неподтверждённый адрес входа";
inline constexpr std::string_view kBrowserRetryText = "Не удалось открыть браузер. Повтори вход";
inline constexpr std::string_view kNoFlowText = "Начни вход через Discord заново";
inline constexpr std::string_view kFlowExpiredText = "Время входа истекло. Начни заново";
inline constexpr std::string_view kNotConfirmedText = "Вход не подтверждён";
inline constexpr std::string_view kFlowUnfinishedText =
    "Вход через Discord не завершён. Начни заново";
inline constexpr std::string_view kAccountMovedText = "Аккаунт уже изменился. Повтори вход";

// One pending Discord sign-in. Lives only in memory; destroying it stops its
// listener. The verifier and the client token never leave the launcher except in
// the requests to the account service.
struct DiscordFlow {
    std::string id;            // the service's flow id, 43 base64url characters
    std::string verifier;      // 43 characters; its SHA-256 went out as the challenge
    std::string client_token;  // the session of this flow must carry it back
    url::Url authorization_url;
    LoopbackListener listener;
    std::chrono::steady_clock::time_point deadline;
};

// The service's answer to a new flow.
struct StartedFlow {
    std::string id;
    std::string authorization_url;
    std::uint64_t expires_in = 0;
};

// The service's answer to an exchange.
struct Exchange {
    std::string status;
    std::optional<Session> session;
};

struct DiscordOptions {
    AuthOptions http{};
    ListenerOptions listener{};
};

// Strict readers: every key once, no other key; the array form holds exactly the
// declared values.
Result<StartedFlow> read_started_flow(std::string_view text);
Result<Exchange> read_exchange(std::string_view text);

// base64url without padding of the SHA-256 of the verifier's characters.
std::string discord_challenge(std::string_view verifier);
// {"challenge":..,"clientToken":..,"returnUri":..,"version":2}
std::string discord_start_body(std::string_view challenge, std::string_view client_token,
                               std::string_view return_uri);
// {"handoff":..,"id":..,"verifier":..}, handoff only once a code has come.
std::string discord_exchange_body(const std::optional<std::string>& handoff, std::string_view id,
                                  std::string_view verifier);

// Accepts the offered page only when it is plain https, on the account service's
// origin, at its launcher/discord/start path, with exactly the query fields `flow`
// (the flow id) and `key` (43 base64url characters).
Result<url::Url> check_login_url(const LauncherConfig& config, std::string_view offered,
                                 std::string_view flow_id);

// Asks the service to drop the flow; touches no slot.
Result<void> cancel_discord_flow(const LauncherConfig& config, const DiscordFlow& flow,
                                 const AuthOptions& options = {});

// The start of a sign-in once its guards have passed, with the Discord flow slot
// held by the caller: a flow found there is cancelled and destroyed, a new listener
// is started, the service asked for a flow, its page checked and handed to the
// browser; only then is the new flow put into `slot`.
Result<void> start_discord_flow(const LauncherConfig& config, std::optional<DiscordFlow>& slot,
                                platform::Opener* opener, const DiscordOptions& options = {});

// One poll with the Discord flow slot held by the caller: no value while the
// sign-in is pending, the profile once the session is checked, stored and in the
// session slot. Every failure after the flow was found ends the flow.
Result<std::optional<Profile>> poll_discord_flow(const LauncherConfig& config,
                                                 std::optional<DiscordFlow>& slot,
                                                 SessionSlot& sessions,
                                                 platform::CredentialStore& store,
                                                 const DiscordOptions& options = {});

// Ends a waiting sign-in at the player's request; the flow is gone whatever the
// service answers.
Result<void> cancel_discord_sign_in(const LauncherConfig& config, std::optional<DiscordFlow>& slot,
                                    const DiscordOptions& options = {});

}  // namespace zolvantia::core
