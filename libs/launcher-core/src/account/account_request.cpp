/*
 * Sends requests to the account service below the configured auth base address, maps its failure
 * statuses to user texts, and reads the capabilities document. Every request goes through
 * account_request: a client with the caller's limits, the endpoint resolved by
 * account_endpoint_url, GET or POST, and a bounded reply. fetch_capabilities adds the strict
 * reader and a version check on top of that.
 */
#include "launcher-core/account/account_request.hpp"

#include "account/account_http.hpp"
#include "account/account_text.hpp"
#include "json/json.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::core {

// Maps the three JSON keys to the fields; any other key makes the read fail.
const json::Record<Capabilities>& json_record(json::tag<Capabilities>) {
    static const json::Record<Capabilities> record{
        "Capabilities",
        {
            json::field<&Capabilities::version>("version"),
            json::field<&Capabilities::password_registration>("passwordRegistration"),
            json::field<&Capabilities::discord_enabled>("discordEnabled"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse}};
    return record;
}

namespace {}  // namespace

Result<url::Url> account_endpoint_url(const LauncherConfig& config, std::string_view relative) {
    if (auto checked = check_launcher_config(config); !checked) {
        return std::unexpected(checked.error());
    }
    auto address = account_http::join_below(config.auth_base_url, relative);
    if (!address) {
        return invalid(kBadAccountAddressText);
    }
    return std::move(*address);
}

// 400 and 409 share one text, since either may mean the name is taken. Any status not listed gets
// the generic text.
CoreError account_status_error(long status) {
    switch (status) {
        case 400:
        case 409:
            return CoreError::invalid("Запрос отклонён. Проверь данные; имя может быть занято");
        case 410:
            return CoreError::invalid("Время входа истекло. Начни заново");
        case 426:
            return CoreError::invalid("Обнови лаунчер для защищённой передачи ZOLV ID");
        case 429:
            return CoreError::invalid("Слишком много попыток. Попробуй позже");
        case 503:
            return CoreError::invalid("Сервис аккаунтов временно недоступен");
        default:
            return CoreError::invalid("Сервис аккаунтов не подтвердил действие");
    }
}

Result<std::string> account_request(const LauncherConfig& config, std::string_view path,
                                    std::optional<std::string_view> body,
                                    const AuthOptions& options) {
    auto client = account_http::client_for(options);
    if (!client) {
        return std::unexpected(client.error());
    }
    auto address = account_endpoint_url(config, path);
    if (!address) {
        return std::unexpected(address.error());
    }

    HttpRequest request;
    request.url = address->href();
    request.timeout = options.timeout;
    // A body makes the request a POST with a JSON content type. Without one, the method stays at
    // HttpRequest's default.
    if (body) {
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::string(*body);
    }
    // Replies longer than kMaxAccountReply are refused with kOversizedAccountReplyText, and
    // failure statuses go through account_status_error.
    return account_http::bounded_reply(*client, request, kMaxAccountReply,
                                       kOversizedAccountReplyText, account_status_error);
}

Result<Capabilities> read_capabilities(std::string_view text) {
    auto read = json::read_document<Capabilities>(text);
    if (!read) {
        // The detail comes from safe_detail, so no value from the reply reaches the error.
        return std::unexpected(
            CoreError::json(account_text::safe_detail("Capabilities", read.error())));
    }
    return *read;
}

std::string write_capabilities(const Capabilities& capabilities) {
    return json::write_document(capabilities);
}

Result<Capabilities> fetch_capabilities(const LauncherConfig& config, const AuthOptions& options) {
    auto reply = account_request(config, kCapabilitiesPath, std::nullopt, options);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    auto capabilities = read_capabilities(*reply);
    if (!capabilities) {
        return std::unexpected(capabilities.error());
    }
    // Only version 1 is accepted. Any other number, higher or lower, gets kOldLauncherText.
    if (capabilities->version != 1) {
        return invalid(kOldLauncherText);
    }
    return *capabilities;
}

}  // namespace zolvantia::core
