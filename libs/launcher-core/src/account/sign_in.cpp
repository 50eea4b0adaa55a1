/*
 * Talks to the account service's authentication endpoints: builds the JSON bodies for sign-in,
 * refresh and invalidation, posts them over https and turns replies into checked Sessions.
 * authenticate serves both sign-in and refresh; it reads a bounded reply and maps failure statuses
 * to texts through auth_status_text. invalidate_session judges only the status of its reply.
 * ensure_session refreshes the session held in the shared SessionSlot under its lock, writing the
 * new session to the store before it replaces the held one.
 */
#include "launcher-core/account/sign_in.hpp"

#include "account/account_http.hpp"
#include "json/document.hpp"
#include "json/record.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::core {
namespace {

// Any 2xx status counts as success; every other status, redirects included, does not.
bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// What a sign-in sends: the game the session is for, and the account's credentials.
struct Agent {
    // These defaults are sent as they stand, since sign_in_body always uses a default Agent.
    std::string name = "Minecraft";
    std::uint32_t version = 1;
};

// Written in record order: agent, clientToken, password, username.
struct SignInRequest {
    Agent agent;
    std::string client_token;
    std::string password;
    std::string username;
};

// What a sign-out sends: the session's two tokens.
struct SessionTokens {
    std::string access_token;
    std::string client_token;
};

// Field order in each record sets the order of the JSON keys.
const json::Record<Agent>& json_record(json::tag<Agent>) {
    static const json::Record<Agent> record{"Agent",
                                            {
                                                json::field<&Agent::name>("name"),
                                                json::field<&Agent::version>("version"),
                                            }};
    return record;
}

const json::Record<SignInRequest>& json_record(json::tag<SignInRequest>) {
    static const json::Record<SignInRequest> record{
        "SignInRequest",
        {
            json::field<&SignInRequest::agent>("agent"),
            json::field<&SignInRequest::client_token>("clientToken"),
            json::field<&SignInRequest::password>("password"),
            json::field<&SignInRequest::username>("username"),
        }};
    return record;
}

const json::Record<SessionTokens>& json_record(json::tag<SessionTokens>) {
    static const json::Record<SessionTokens> record{
        "SessionTokens",
        {
            json::field<&SessionTokens::access_token>("accessToken"),
            json::field<&SessionTokens::client_token>("clientToken"),
        }};
    return record;
}

// Each call makes a JSON POST with the options' timeout and only a Content-Type header.
HttpRequest post(const url::Url& address, std::string_view body, const AuthOptions& options) {
    HttpRequest request;
    request.method = "POST";
    request.url = address.href();
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::string(body);
    request.timeout = options.timeout;
    return request;
}

}  // namespace

// relative is joined below base by join_below, and the result must still be https.
Result<url::Url> auth_endpoint_url(const url::Url& base, std::string_view relative) {
    auto address = account_http::join_below(base, relative);
    if (!address) {
        return invalid(kBadAuthAddressText);
    }
    if (auto https = require_https(*address); !https) {
        return std::unexpected(https.error());
    }
    return std::move(*address);
}

// Checks run in order: 429 first, then any 5xx, then the refresh path. So a 503 on refresh reads
// as a service outage, while a 401 on refresh says the sign-in has expired.
std::string_view auth_status_text(long status, std::string_view path) {
    if (status == 429) {
        return "Слишком много попыток входа. Попробуй позже";
    }
    if (status >= 500 && status <= 599) {
        return "Сервис ZOLV ID временно недоступен. Повтори попытку через минуту";
    }
    if (path == kRefreshPath) {
        return "Вход в ZOLV ID истёк. Открой аккаунт и войди снова";
    }
    return "Вход не подтверждён. Проверь данные аккаунта";
}

std::string sign_in_body(std::string_view client_token, std::string_view username,
                         std::string_view password) {
    return json::write_document(SignInRequest{.agent = Agent{},
                                              .client_token = std::string(client_token),
                                              .password = std::string(password),
                                              .username = std::string(username)});
}

// The session itself, as it is stored.
std::string refresh_body(const Session& session) {
    // The refresh body and the stored form are the same JSON from write_session.
    return write_session(session);
}

// Only the two tokens are sent, never the profile.
std::string invalidate_body(const Session& session) {
    return json::write_document(
        SessionTokens{.access_token = session.access_token, .client_token = session.client_token});
}

Result<Session> authenticate(const LauncherConfig& config, std::string_view path,
                             std::string_view body, const AuthOptions& options) {
    auto client = account_http::client_for(options);
    if (!client) {
        return std::unexpected(client.error());
    }
    auto address = auth_endpoint_url(config.auth_base_url, path);
    if (!address) {
        return std::unexpected(address.error());
    }

    // A failure status is answered by its text alone; its body is not read.
    auto reply = account_http::bounded_reply(
        *client, post(*address, body, options), kMaxAuthReply, kOversizedAuthReplyText,
        [&](long status) { return CoreError::invalid(auth_status_text(status, path)); });
    if (!reply) {
        return std::unexpected(reply.error());
    }

    // A 2xx body must parse as a Session and pass check_account_profile; otherwise the caller gets
    // that error.
    auto session = read_session(*reply);
    if (!session) {
        return std::unexpected(session.error());
    }
    if (auto checked = check_account_profile(*session); !checked) {
        return std::unexpected(checked.error());
    }
    return std::move(*session);
}

Result<void> invalidate_session(const LauncherConfig& config, const Session& session,
                                const AuthOptions& options) {
    auto client = account_http::client_for(options);
    if (!client) {
        return std::unexpected(client.error());
    }
    auto address = auth_endpoint_url(config.auth_base_url, kInvalidatePath);
    if (!address) {
        return std::unexpected(address.error());
    }
    // status stays 0 unless the head callback ran, which tells a missing answer apart from a
    // refusal.
    long status = 0;
    const auto outcome = client->perform(post(*address, invalidate_body(session), options),
                                         [&](long head_status) {
                                             status = head_status;
                                             return false;  // the status is the whole answer
                                         },
                                         {});
    // With no status, a failed perform supplies its own detail, and a completed one a fixed text.
    if (status == 0) {
        return std::unexpected(
            CoreError::network(outcome ? "no response status" : outcome.error().detail));
    }
    if (!is_success(status)) {
        return invalid(kRevocationRefusedText);
    }
    return {};
}

Result<Session> ensure_session(const LauncherConfig& config, SessionSlot& slot,
                               platform::CredentialStore& store, const AuthOptions& options) {
    // The lock is held through the whole refresh, network round trips included, so other holders
    // such as poll_discord_flow wait until it ends.
    auto held = slot.lock();
    if (!held->has_value()) {
        return invalid(kSignedOutText);
    }
    const Session& current = **held;

    auto fresh = authenticate(config, kRefreshPath, refresh_body(current), options);
    if (!fresh) {
        // One text for the page; a transport failure gets the refresh's own words.
        return std::unexpected(CoreError::invalid(
            error_message(with_network_wording(fresh.error(), kRefreshNetworkWords))));
    }
    // A refresh that returns a different profile or client token is not kept.
    if (fresh->selected_profile.id != current.selected_profile.id ||
        fresh->client_token != current.client_token) {
        // A session the launcher does not keep is not left open at the service.
        (void)invalidate_session(config, *fresh, options);
        return invalid(kAccountChangedText);
    }
    if (auto stored = store_session(store, config.auth_base_url.href(), *fresh); !stored) {
        // The refresh has ended the old session at the service, so it cannot stay in
        // use; the new one cannot be kept. The player signs in again.
        (void)invalidate_session(config, *fresh, options);
        held->reset();
        return std::unexpected(stored.error());
    }
    *held = *fresh;
    // The slot receives a copy, and the caller the moved-out session.
    return std::move(*fresh);
}

}  // namespace zolvantia::core
