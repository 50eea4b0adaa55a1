#include "launcher-core/account/session_store.hpp"

#include "launcher-core/sha256.hpp"

namespace zolvantia::core {
namespace {}  // namespace

Result<SessionEntry> open_session_entry(std::string_view base_address) {
    // Both names are short ASCII texts whatever the address, so the Secret Service
    // takes them; the entry cannot be refused here.
    return SessionEntry{std::string(kSessionService), "game-session:" + sha256_hex(base_address)};
}

Result<void> store_session(platform::CredentialStore& store, std::string_view base_address,
                           const Session& session) {
    auto entry = open_session_entry(base_address);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    if (!store.write(entry->service, entry->user, write_session(session))) {
        return invalid(kStoreWriteText);
    }
    return {};
}

Result<std::optional<Session>> load_stored_session(platform::CredentialStore& store,
                                                   std::string_view base_address) {
    auto entry = open_session_entry(base_address);
    if (!entry) {
        return std::nullopt;
    }
    auto text = store.read(entry->service, entry->user);
    if (!text) {
        // Without a running Secret Service nothing can have been stored: the player
        // is simply not signed in. A locked, failing or slow store may hold a
        // session, so that is said.
        if (text.error().kind == platform::CredentialErrorKind::unavailable) {
            return std::nullopt;
        }
        return invalid(kStoreReadText);
    }
    if (!text->has_value()) {
        return std::nullopt;
    }
    auto session = read_session(**text);
    if (!session) {
        return invalid(kStoredSessionBrokenText);
    }
    if (auto checked = check_account_profile(*session); !checked) {
        return std::unexpected(checked.error());
    }
    return std::optional<Session>(std::move(*session));
}

Result<void> delete_stored_session(platform::CredentialStore& store,
                                   std::string_view base_address) {
    auto entry = open_session_entry(base_address);
    if (!entry) {
        return invalid(kStoreOpenText);
    }
    if (!store.remove(entry->service, entry->user)) {
        return invalid(kStoreDeleteText);
    }
    return {};
}

}  // namespace zolvantia::core
