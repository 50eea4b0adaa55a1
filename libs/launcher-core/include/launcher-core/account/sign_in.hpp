#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "launcher-core/account/session.hpp"
#include "launcher-core/account/session_slot.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "platform/credential_store.hpp"
#include "url/url.hpp"

namespace zolvantia::core {

inline constexpr std::string_view kAuthenticatePath = "auth/authenticate";
inline constexpr std::string_view kRefreshPath = "auth/refresh";
inline constexpr std::string_view kInvalidatePath = "auth/invalidate";

// Replies of the sign-in paths are read whole into memory up to this size.
inline constexpr std::size_t kMaxAuthReply = 65'536;

inline constexpr std::string_view kBadAuthAddressText = "Неверный адрес авторизации";
inline constexpr std::string_view kOversizedAuthReplyText = "Неверный ответ авторизации";
inline constexpr std::string_view kRevocationRefusedText = "Сервер не подтвердил отзыв сессии";
inline constexpr std::string_view kSignedOutText = "Войди в аккаунт ZOLVANTIA";
inline constexpr std::string_view kAccountChangedText =
    "При обновлении сессии изменился аккаунт. Войди снова";
inline constexpr std::string_view kRefreshNetworkWords = "Не удалось проверить вход в ZOLV ID";

struct AuthOptions {
    // Covers the whole exchange, reply body included.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
};

// An address below the account service's base: the base's path loses its trailing
// slashes and gains exactly one, and `relative` (no leading slash) is resolved
// against that, so "auth/refresh" lands directly below the base path; the base's
// query and fragment are dropped. Fails with Invalid kBadAuthAddressText when the
// base cannot take a relative reference, and with the text of require_https when
// the result is not a plain https address.
Result<url::Url> auth_endpoint_url(const url::Url& base, std::string_view relative);

// The text of a failure status of `auth/authenticate` or `auth/refresh`.
std::string_view auth_status_text(long status, std::string_view path);

// Request bodies, compact, keys in ascending byte order.
std::string sign_in_body(std::string_view client_token, std::string_view username,
                         std::string_view password);
std::string refresh_body(const Session& session);
std::string invalidate_body(const Session& session);

// POSTs `body` (a JSON text) to `path` (kAuthenticatePath or kRefreshPath) below the
// configured account service and gives the checked Session of the reply. It does
// not compare the reply's client token with the one sent: callers do. Errors:
// Network (transport, time limit, broken-off body), Json (the reply is not one
// Session), Invalid (address, status texts, kOversizedAuthReplyText, kBadProfileText).
Result<Session> authenticate(const LauncherConfig& config, std::string_view path,
                             std::string_view body, const AuthOptions& options = {});

// Asks the service to revoke the session. Any 2xx status is success, anything else
// Invalid kRevocationRefusedText; the reply body is never read.
Result<void> invalidate_session(const LauncherConfig& config, const Session& session,
                                const AuthOptions& options = {});

// Refreshes the signed-in session every time it is called, holding the slot across
// the refresh and the store write. On success the returned session is the one now in
// the slot and in the store, of the same profile id and client token as before. On
// failure the store is unchanged, and the error is Invalid with the text to show the
// player as it is. The slot is unchanged too, except when the refreshed session
// cannot be stored: the refresh has ended the old session, so the slot is emptied and
// the new session revoked. A refreshed session of another account is revoked too.
Result<Session> ensure_session(const LauncherConfig& config, SessionSlot& slot,
                               platform::CredentialStore& store, const AuthOptions& options = {});

}  // namespace zolvantia::core
