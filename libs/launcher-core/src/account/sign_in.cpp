#include "launcher-core/account/sign_in.hpp"

#include "account/account_http.hpp"
#include "json/writer.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::core {
namespace {

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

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
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("agent");
    w.begin_object();
    w.key("name");
    w.string("Minecraft");
    w.key("version");
    w.u64(1);
    w.end_object();
    w.key("clientToken");
    w.string(client_token);
    w.key("password");
    w.string(password);
    w.key("username");
    w.string(username);
    w.end_object();
    return out;
}

std::string refresh_body(const Session& session) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("accessToken");
    w.string(session.access_token);
    w.key("clientToken");
    w.string(session.client_token);
    w.key("selectedProfile");
    w.begin_object();
    w.key("id");
    w.string(session.selected_profile.id);
    w.key("name");
    w.string(session.selected_profile.name);
    w.end_object();
    w.end_object();
    return out;
}

std::string invalidate_body(const Session& session) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("accessToken");
    w.string(session.access_token);
    w.key("clientToken");
    w.string(session.client_token);
    w.end_object();
    return out;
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
    long status = 0;
    const auto outcome = client->perform(post(*address, invalidate_body(session), options),
                                         [&](long head_status) {
                                             status = head_status;
                                             return false;  // the status is the whole answer
                                         },
                                         {});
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
    return std::move(*fresh);
}

}  // namespace zolvantia::core
