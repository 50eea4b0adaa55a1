#pragma once

#include <string_view>

#include "launcher-core/account/session.hpp"
#include "launcher-core/account/session_slot.hpp"
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "platform/credential_store.hpp"

// What the sign-in, sign-out and registration commands do once their guards (the
// operation lock, a running game) have let them through.
namespace zolvantia::core {

inline constexpr std::string_view kAlreadySignedInText = "Сначала выйди из текущего аккаунта";
inline constexpr std::string_view kCredentialsNeededText = "Введи имя аккаунта и пароль";
inline constexpr std::string_view kForeignAttemptText =
    "Попытка входа не соответствует этому лаунчеру";
inline constexpr std::string_view kRevocationUnconfirmedText =
    "На этом ПК выполнен выход, но сервер не подтвердил отзыв сессии";
inline constexpr std::string_view kRegistrationRulesText =
    "Имя: 3–16 букв, цифр или _. Пароль: от 12 символов; подтверждение должно совпадать";
inline constexpr std::string_view kBadRegisteredProfileText =
    "Сервис вернул неверный игровой профиль";
inline constexpr std::string_view kBrowserFailedText = "Не удалось открыть браузер";

// A fresh client token: a random version-4 UUID, lowercase and hyphenated.
Result<std::string> new_client_token();

// Signs in with a name and a password, holding the slot to the end: refuses while
// a session is in the slot, checks the configuration and the arguments, posts
// auth/authenticate, and keeps the session only when it carries the client token
// just made and the credential store took it. A session that is not kept is revoked
// at the service. Errors are the texts to show.
Result<Profile> sign_in_with_password(const LauncherConfig& config, SessionSlot& slot,
                                      platform::CredentialStore& store, std::string_view username,
                                      std::string_view password, const AuthOptions& options = {});

// Signs out on this computer first (the slot is emptied whatever follows), then
// deletes the stored session and revokes the session at the service.
Result<void> sign_out(const LauncherConfig& config, SessionSlot& slot,
                      platform::CredentialStore& store, const AuthOptions& options = {});

// The one rule set of a new account: a name of 3 to 16 ASCII letters, digits or
// "_" not beginning with "dc_" in any letter case; a password of at least 12
// characters and at most 256 bytes; the confirmation byte for byte the password.
bool registration_arguments_valid(std::string_view username, std::string_view password,
                                  std::string_view confirmation);

// Posts launcher/register and checks the new account's profile. Nothing is stored:
// the player signs in afterwards.
Result<Profile> register_new_account(const LauncherConfig& config, std::string_view username,
                                     std::string_view password, const AuthOptions& options = {});

}  // namespace zolvantia::core
