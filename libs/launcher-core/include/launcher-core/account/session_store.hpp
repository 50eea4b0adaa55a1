#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/account/session.hpp"
#include "launcher-core/error.hpp"
#include "platform/credential_store.hpp"

namespace zolvantia::core {

// The application identifier, the service name of every stored session.
inline constexpr std::string_view kSessionService = "pro.zolvantia.launcher";

inline constexpr std::string_view kStoreOpenText =
    "Не удалось открыть системное хранилище аккаунтов";
inline constexpr std::string_view kStoreWriteText =
    "Системное хранилище не сохранило сессию. Пароль на диск не записан";
inline constexpr std::string_view kStoreReadText = "Системное хранилище аккаунтов недоступно";
inline constexpr std::string_view kStoredSessionBrokenText =
    "Сохранённая сессия повреждена. Войди снова";
inline constexpr std::string_view kStoreDeleteText =
    "Не удалось удалить сессию из системного хранилища";

// The credential entry of one account service, so that configurations with other
// account services never share a session. Nothing is read or written by naming it.
struct SessionEntry {
    std::string service;  // kSessionService
    std::string user;     // "game-session:" + SHA-256 of the base address, lowercase hex

    // "<user>.<service>", the name the entry is known by.
    std::string target() const { return user + "." + service; }
};

// `base_address` is the account service's base address as the URL parser writes it
// back (the href of `authBaseUrl`). Fails with Invalid kStoreOpenText when the names
// are not ones a credential store keeps.
Result<SessionEntry> open_session_entry(std::string_view base_address);

// Writes the session's compact JSON (UTF-8) into the entry, replacing what was there.
// Fails with Invalid kStoreOpenText or kStoreWriteText; the session never goes
// anywhere else, and a failed write leaves the earlier entry as it was.
Result<void> store_session(platform::CredentialStore& store, std::string_view base_address,
                           const Session& session);

// The stored session, or no value when there is none (no entry, or no credential
// store running at all). Fails with Invalid kStoreReadText (the store is locked or
// answered with an error), kStoredSessionBrokenText (the stored text is not one
// Session) or kBadProfileText (it fails check_account_profile). The entry is never
// changed here, whatever it holds.
Result<std::optional<Session>> load_stored_session(platform::CredentialStore& store,
                                                   std::string_view base_address);

// Removes the stored session; an entry that does not exist counts as removed. Fails
// with Invalid kStoreOpenText or kStoreDeleteText.
Result<void> delete_stored_session(platform::CredentialStore& store, std::string_view base_address);

}  // namespace zolvantia::core
