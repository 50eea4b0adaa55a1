/*
 * Carries out the account actions that change or create sign-in state: password sign-in, sign-out,
 * the check and sending of a registration, and the client token that ties a sign-in reply to its
 * own attempt. Sign-in and sign-out go through the session slot, which holds at most one session,
 * and keep the credential store in step with it. A session that cannot be kept locally is revoked
 * at the service, so that none is left open there.
 */
#include "launcher-core/account/account_actions.hpp"

#include "json/utf8.hpp"
#include "json/writer.hpp"
#include "launcher-core/account/account_request.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/trust.hpp"
#include "platform/uuid.hpp"

namespace zolvantia::core {
namespace {

// Builds the JSON body with the keys in the order password, then username.
std::string register_body(std::string_view username, std::string_view password) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("password");
    w.string(password);
    w.key("username");
    w.string(username);
    w.end_object();
    return out;
}

// True when the name starts with "dc_", with either letter in any ASCII case, e.g. "DC_bob" or
// "dC_x". The underscore must be literal, and `lower` changes only A-Z, so other bytes compare as
// they are.
bool starts_with_dc(std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return name.size() >= 3 && lower(name[0]) == 'd' && lower(name[1]) == 'c' && name[2] == '_';
}

}  // namespace

// A fresh UUID v4 from the platform. A platform failure becomes an input-output error carrying its
// OS code.
Result<std::string> new_client_token() {
    auto token = platform::uuid_v4();
    if (!token) {
        return std::unexpected(CoreError::io_os(token.error().code()));
    }
    return std::move(*token);
}

Result<Profile> sign_in_with_password(const LauncherConfig& config, SessionSlot& slot,
                                      platform::CredentialStore& store, std::string_view username,
                                      std::string_view password, const AuthOptions& options) {
    // The slot stays locked for the whole sign-in. A second sign-in on the same slot waits, then
    // finds the first session and is refused.
    auto held = slot.lock();
    if (held->has_value()) {
        return invalid(kAlreadySignedInText);
    }
    auto client_token = new_client_token();
    if (!client_token) {
        return std::unexpected(client_token.error());
    }
    if (auto checked = check_launcher_config(config); !checked) {
        return std::unexpected(checked.error());
    }
    // Limits are counted in bytes: username 1 to 100, password 1 to 1024.
    if (username.empty() || username.size() > 100 || password.empty() || password.size() > 1024) {
        return invalid(kCredentialsNeededText);
    }
    auto session = authenticate(config, kAuthenticatePath,
                                sign_in_body(*client_token, username, password), options);
    if (!session) {
        return std::unexpected(session.error());
    }
    // The reply must carry back the token this attempt sent.
    if (session->client_token != *client_token) {
        // Issued for someone else's attempt: not kept, so not left open either.
        (void)invalidate_session(config, *session, options);
        return invalid(kForeignAttemptText);
    }
    // Stored under the auth base address's serialized form, so each auth service keeps its own
    // session. If storing fails, the session is revoked before the error returns.
    if (auto stored = store_session(store, config.auth_base_url.href(), *session); !stored) {
        (void)invalidate_session(config, *session, options);
        return std::unexpected(stored.error());
    }
    // The profile is copied out before the session is moved into the slot.
    Profile profile = session->selected_profile;
    *held = std::move(*session);
    return profile;
}

Result<void> sign_out(const LauncherConfig& config, SessionSlot& slot,
                      platform::CredentialStore& store, const AuthOptions& options) {
    // The session is taken and the slot cleared under the lock, and the lock is released before
    // any store or network call. The revocation request therefore never blocks other users of the
    // slot.
    std::optional<Session> taken;
    {
        auto held = slot.lock();
        taken = std::move(*held);
        held->reset();
    }
    // The stored copy is deleted even when the slot was empty, so a session stored by an earlier
    // run is removed too. A deletion failure returns before revocation.
    if (auto deleted = delete_stored_session(store, config.auth_base_url.href()); !deleted) {
        return std::unexpected(deleted.error());
    }
    if (!taken) {
        return {};
    }
    // A failed revocation still leaves the launcher signed out locally; only the answer reports
    // that the service did not confirm it.
    if (auto revoked = invalidate_session(config, *taken, options); !revoked) {
        return invalid(kRevocationUnconfirmedText);
    }
    return {};
}

// The name must pass is_game_name and must not start with "dc_". The password is at least 12
// decoded UTF-8 characters but at most 256 bytes, and invalid UTF-8 fails.
bool registration_arguments_valid(std::string_view username, std::string_view password,
                                  std::string_view confirmation) {
    if (!is_game_name(username) || starts_with_dc(username)) {
        return false;
    }
    const auto characters = json::decode_utf8(password);
    if (!characters || characters->size() < 12 || password.size() > 256) {
        return false;
    }
    return confirmation == password;
}

Result<Profile> register_new_account(const LauncherConfig& config, std::string_view username,
                                     std::string_view password, const AuthOptions& options) {
    auto reply = account_request(config, kRegisterPath, register_body(username, password), options);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    auto profile = read_profile(*reply);
    if (!profile) {
        return std::unexpected(profile.error());
    }
    // The returned profile is checked against the same name and UUID rules before it is accepted.
    if (!is_game_name(profile->name) || !is_profile_uuid(profile->id)) {
        return invalid(kBadRegisteredProfileText);
    }
    return std::move(*profile);
}

}  // namespace zolvantia::core
