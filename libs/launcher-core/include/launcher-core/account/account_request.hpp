#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "url/url.hpp"

namespace zolvantia::core {

inline constexpr std::string_view kCapabilitiesPath = "launcher/capabilities";
inline constexpr std::string_view kRegisterPath = "launcher/register";
inline constexpr std::string_view kDiscordFlowsPath = "launcher/discord/flows";
inline constexpr std::string_view kDiscordExchangePath = "launcher/discord/exchange";
inline constexpr std::string_view kDiscordCancelPath = "launcher/discord/cancel";
inline constexpr std::string_view kDiscordStartPath = "launcher/discord/start";
inline constexpr std::string_view kSkinPath = "launcher/skin";

// Replies of the launcher paths are read whole into memory up to this size.
inline constexpr std::size_t kMaxAccountReply = 65'536;

inline constexpr std::string_view kBadAccountAddressText = "Неверный адрес сервиса аккаунтов";
inline constexpr std::string_view kOversizedAccountReplyText = "Неверный ответ сервиса аккаунтов";
inline constexpr std::string_view kOldLauncherText = "Обнови лаунчер для этого сервиса аккаунтов";

// What the account service offers.
struct Capabilities {
    std::uint32_t version = 0;  // of the service's launcher interface; only 1 is known
    bool password_registration = false;
    bool discord_enabled = false;

    bool operator==(const Capabilities&) const = default;
};

// An address below the account service's base, after check_launcher_config: the
// base path loses its trailing slashes and gains one, and `relative` is resolved
// against it ("/id", "/id/" and "/id///" all give "/id/launcher/capabilities").
// Fails with the configuration's error or Invalid kBadAccountAddressText.
Result<url::Url> account_endpoint_url(const LauncherConfig& config, std::string_view relative);

// The Invalid error of a status outside 200..299 on a launcher path.
CoreError account_status_error(long status);

// One request to a launcher path: GET without a body, POST with `body` (a compact
// JSON text with its keys in ascending order) as application/json. Gives the reply
// body of a 2xx status, at most kMaxAccountReply bytes, unparsed. The body of a
// failure status is never read.
Result<std::string> account_request(const LauncherConfig& config, std::string_view path,
                                    std::optional<std::string_view> body,
                                    const AuthOptions& options = {});

// Strict: every key once, no other key, or the array of the three values.
Result<Capabilities> read_capabilities(std::string_view text);
// {"version":..,"passwordRegistration":..,"discordEnabled":..}
std::string write_capabilities(const Capabilities& capabilities);

// GET launcher/capabilities, refusing a version other than 1 with
// kOldLauncherText.
Result<Capabilities> fetch_capabilities(const LauncherConfig& config,
                                        const AuthOptions& options = {});

}  // namespace zolvantia::core
