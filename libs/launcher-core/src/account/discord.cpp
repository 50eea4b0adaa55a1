/*
 * Runs a browser sign-in through the account service in three steps. start_discord_flow asks the
 * service for a flow, checks the login page it names and opens it; poll_discord_flow then
 * exchanges the flow for a session until the service reports it ready; cancel_discord_sign_in or
 * give_up ends a flow early. The caller owns one optional DiscordFlow slot that these functions
 * fill and empty. A flow holds the verifier, the client token, a deadline and the loopback
 * listener whose redirect URL the service was given. A finished session is checked, written to the
 * credential store and placed in the shared SessionSlot, and any session that is not kept is
 * invalidated at the service.
 */
#include "launcher-core/account/discord.hpp"

#include <openssl/evp.h>

#include <array>

#include "account/account_text.hpp"
#include "json/json.hpp"
#include "launcher-core/account/account_actions.hpp"
#include "launcher-core/account/account_request.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::core {
namespace {

using Clock = std::chrono::steady_clock;

// Accepts exactly id, authorizationUrl and expiresIn; any other key in the reply is refused rather
// than skipped.
json::Record<StartedFlow> started_record() {
    return json::Record<StartedFlow>{
        "StartedFlow",
        {
            json::field<&StartedFlow::id>("id"),
            json::field<&StartedFlow::authorization_url>("authorizationUrl"),
            json::field<&StartedFlow::expires_in>("expiresIn"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse}};
}

json::Record<Exchange> exchange_record(json::Presence session_presence) {
    return json::Record<Exchange>{"Exchange",
                                  {
                                      json::field<&Exchange::status>("status"),
                                      json::field<&Exchange::session>("session", session_presence),
                                  },
                                  {.unknown_keys = json::UnknownKeys::Refuse}};
}

// The body pairs the flow id with the verifier, the same pair the exchange body carries.
std::string cancel_body(const DiscordFlow& flow) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("id");
    w.string(flow.id);
    w.key("verifier");
    w.string(flow.verifier);
    w.end_object();
    return out;
}

// Gives a flow up: it leaves the slot, the service is asked to drop it (the
// outcome does not matter) and it is destroyed, which stops its listener.
CoreError give_up(const LauncherConfig& config, std::optional<DiscordFlow>& slot, CoreError why,
                  const DiscordOptions& options) {
    // Moving the flow out first leaves the slot empty whether or not the cancel request succeeds.
    std::optional<DiscordFlow> flow = std::move(slot);
    slot.reset();
    (void)cancel_discord_flow(config, *flow, options.http);
    // Destroying the flow destroys its LoopbackListener, whose destructor sets the cancel flag of
    // the listening thread.
    flow.reset();
    // Whatever kind `why` had, such as network or JSON, the caller gets an invalid error with the
    // same message text.
    return CoreError::invalid(error_message(std::move(why)));
}

}  // namespace

Result<StartedFlow> read_started_flow(std::string_view text) {
    // Built once, on the first call; the same record is passed for both forms, so a started flow
    // reads the same either way.
    static const auto record = started_record();
    return account_text::read_two_forms<StartedFlow>("StartedFlow", text, record, record);
}

Result<Exchange> read_exchange(std::string_view text) {
    // `object` lets session be absent, which is how a pending reply looks, while `array` requires
    // it.
    static const auto object = exchange_record(json::Presence::Optional);
    static const auto array = exchange_record(json::Presence::Required);
    return account_text::read_two_forms<Exchange>("Exchange", text, object, array);
}

std::string discord_challenge(std::string_view verifier) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    // EVP_Digest writes the 32-byte SHA-256 of the verifier into digest, and the challenge is that
    // digest in base64url, so only the digest leaves in the start body.
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return account_text::base64url(digest);
}

// Keys are written in the order challenge, clientToken, returnUri, version; version is always the
// number 2, and returnUri is the listener's redirect URL.
std::string discord_start_body(std::string_view challenge, std::string_view client_token,
                               std::string_view return_uri) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("challenge");
    w.string(challenge);
    w.key("clientToken");
    w.string(client_token);
    w.key("returnUri");
    w.string(return_uri);
    w.key("version");
    w.u64(2);
    w.end_object();
    return out;
}

std::string discord_exchange_body(const std::optional<std::string>& handoff, std::string_view id,
                                  std::string_view verifier) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    // handoff is written only once the listener holds a login code; until then only id and
    // verifier are sent.
    if (handoff) {
        w.key("handoff");
        w.string(*handoff);
    }
    w.key("id");
    w.string(id);
    w.key("verifier");
    w.string(verifier);
    w.end_object();
    return out;
}

// Accepts the offered page only if it parses, is https, has the origin and path of the configured
// start endpoint, and has exactly two query fields: flow equal to this flow's id and key passing
// is_token43.
Result<url::Url> check_login_url(const LauncherConfig& config, std::string_view offered,
                                 std::string_view flow_id) {
    auto address = url::Url::parse(offered);
    if (!address) {
        return invalid(kBadLoginAddressText);
    }
    if (auto https = require_https(*address); !https) {
        return std::unexpected(https.error());
    }
    auto expected = account_endpoint_url(config, kDiscordStartPath);
    if (!expected) {
        return std::unexpected(expected.error());
    }
    // Example: "?flow=<id>&key=<token>" gives count 2 with both flags set. Adding "&x=1" makes
    // count 3, and "?flow=<id>&flow=<id>" gives count 2 with key_seen false, so both are refused.
    bool flow_seen = false;
    bool key_seen = false;
    std::size_t count = 0;
    if (address->query()) {
        for (const auto& [name, value] : account_text::form_fields(*address->query())) {
            ++count;
            if (name == "flow" && value == flow_id) {
                flow_seen = true;
            } else if (name == "key" && account_text::is_token43(value)) {
                key_seen = true;
            }
        }
    }
    if (!(address->origin() == expected->origin()) || address->pathname() != expected->pathname() ||
        count != 2 || !flow_seen || !key_seen) {
        return invalid(kUnconfirmedLoginAddressText);
    }
    return std::move(*address);
}

Result<void> cancel_discord_flow(const LauncherConfig& config, const DiscordFlow& flow,
                                 const AuthOptions& options) {
    auto reply = account_request(config, kDiscordCancelPath, cancel_body(flow), options);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // Any one JSON value will do; an empty body is none.
    auto value = json::capture([&] {
        json::Reader r(*reply);
        r.skip();
        r.finish();
    });
    if (!value) {
        return std::unexpected(
            CoreError::json(account_text::safe_detail("cancel reply", value.error())));
    }
    return {};
}

Result<void> start_discord_flow(const LauncherConfig& config, std::optional<DiscordFlow>& slot,
                                platform::Opener* opener, const DiscordOptions& options) {
    // An old flow is cancelled first, so at most one flow is live per slot; its listener stops
    // when `old` leaves scope at the end of the if.
    if (slot) {
        std::optional<DiscordFlow> old = std::move(slot);
        slot.reset();
        (void)cancel_discord_flow(config, *old, options.http);
    }

    auto random = account_text::random_bytes(32);
    if (!random) {
        return std::unexpected(random.error());
    }
    std::string verifier = account_text::base64url(*random);
    auto client_token = new_client_token();
    if (!client_token) {
        return std::unexpected(client_token.error());
    }
    // The listener starts before the request because its redirect URL is part of the start body;
    // any later early return destroys `listener`, which cancels its thread.
    auto listener = start_loopback_listener(options.listener);
    if (!listener) {
        return std::unexpected(listener.error());
    }
    auto reply = account_request(
        config, kDiscordFlowsPath,
        discord_start_body(discord_challenge(verifier), *client_token, listener->redirect_url()),
        options.http);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    auto started = read_started_flow(*reply);
    if (!started) {
        return std::unexpected(started.error());
    }
    // expiresIn must lie between 1 and 180 seconds. A value of 0 or 181 gives kBadFlowText, while
    // 120 sets the deadline 120 s from now.
    if (!account_text::is_token43(started->id) || started->expires_in < 1 ||
        started->expires_in > 180) {
        return invalid(kBadFlowText);
    }
    auto page = check_login_url(config, started->authorization_url, started->id);
    if (!page) {
        return std::unexpected(page.error());
    }
    // The deadline uses steady_clock, so changes to the wall clock neither lengthen nor shorten
    // the flow.
    DiscordFlow flow{.id = std::move(started->id),
                     .verifier = std::move(verifier),
                     .client_token = std::move(*client_token),
                     .authorization_url = std::move(*page),
                     .listener = std::move(*listener),
                     .deadline = Clock::now() + std::chrono::seconds(started->expires_in)};
    // A null opener counts as a failed open.
    const bool opened =
        opener != nullptr && opener->open_address(flow.authorization_url.href()).has_value();
    if (!opened) {
        (void)cancel_discord_flow(config, flow, options.http);
        return invalid(kBrowserRetryText);
    }
    // Only a flow that started and whose page was opened is put in the slot.
    slot = std::move(flow);
    return {};
}

Result<std::optional<Profile>> poll_discord_flow(const LauncherConfig& config,
                                                 std::optional<DiscordFlow>& slot,
                                                 SessionSlot& sessions,
                                                 platform::CredentialStore& store,
                                                 const DiscordOptions& options) {
    // Polling with no flow is an error, not a pending result.
    if (!slot) {
        return invalid(kNoFlowText);
    }
    // Expiry is judged locally; an expired flow is given up, with a cancel request, before any
    // exchange.
    if (Clock::now() >= slot->deadline) {
        return std::unexpected(
            give_up(config, slot, CoreError::invalid(kFlowExpiredText), options));
    }
    // take_login_code copies the code, so every poll after the redirect arrives sends it again.
    const std::string body =
        discord_exchange_body(slot->listener.take_login_code(), slot->id, slot->verifier);
    auto reply = account_request(config, kDiscordExchangePath, body, options.http);
    if (!reply) {
        return std::unexpected(give_up(config, slot, reply.error(), options));
    }
    auto exchange = read_exchange(*reply);
    if (!exchange) {
        return std::unexpected(give_up(config, slot, exchange.error(), options));
    }
    // Pending with no session is the only waiting case: an empty optional tells the caller to poll
    // again, and the flow stays in the slot.
    if (exchange->status == "pending" && !exchange->session) {
        return std::optional<Profile>();
    }
    // Every other outcome ends the flow. Ready without a session gives kNotConfirmedText, and any
    // other status, including pending with a session, gives kFlowUnfinishedText.
    if (exchange->status != "ready" || !exchange->session) {
        return std::unexpected(
            give_up(config, slot,
                    CoreError::invalid(exchange->status == "ready" ? kNotConfirmedText
                                                                   : kFlowUnfinishedText),
                    options));
    }
    Session session = std::move(*exchange->session);
    if (auto checked = check_account_profile(session); !checked) {
        return std::unexpected(give_up(config, slot, checked.error(), options));
    }
    // The session must carry the client token this flow sent in its start body.
    if (session.client_token != slot->client_token) {
        // Not this launcher's attempt: the session is not kept, so it is not left
        // open at the service either.
        (void)invalidate_session(config, session, options.http);
        return std::unexpected(
            give_up(config, slot, CoreError::invalid(kForeignAttemptText), options));
    }

    // Completed: the flow ends without a cancel request.
    slot.reset();
    // The session slot stays locked until return, so checking it, storing the session and
    // installing it are one step for other holders of the lock.
    auto held = sessions.lock();
    // An already held session is kept, and the new one is invalidated and refused instead of
    // replacing it.
    if (held->has_value()) {
        (void)invalidate_session(config, session, options.http);
        return invalid(kAccountMovedText);
    }
    // The store key comes from the auth base URL, the same one load_stored_session uses. A failed
    // write invalidates the session and leaves the slot empty.
    if (auto stored = store_session(store, config.auth_base_url.href(), session); !stored) {
        (void)invalidate_session(config, session, options.http);
        return std::unexpected(stored.error());
    }
    // The profile is copied out before the session is moved into the slot.
    Profile profile = session.selected_profile;
    *held = std::move(session);
    return std::optional<Profile>(std::move(profile));
}

Result<void> cancel_discord_sign_in(const LauncherConfig& config, std::optional<DiscordFlow>& slot,
                                    const DiscordOptions& options) {
    // No flow means nothing to cancel, which counts as success.
    if (!slot) {
        return {};
    }
    // The slot is emptied before the request, so the flow ends locally even when the service
    // cannot be reached.
    std::optional<DiscordFlow> flow = std::move(slot);
    slot.reset();
    auto cancelled = cancel_discord_flow(config, *flow, options.http);
    flow.reset();
    // A failed cancel is reported as an invalid error with the same message, after the flow is
    // already gone.
    if (!cancelled) {
        return invalid(error_message(cancelled.error()));
    }
    return {};
}

}  // namespace zolvantia::core
