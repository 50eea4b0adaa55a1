#include "launcher-core/account/account_request.hpp"

#include "account/account_text.hpp"
#include "json/json.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::core {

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

namespace {

CoreError fail(std::string_view text) {
    return CoreError::invalid(std::string(text));
}

}  // namespace

Result<url::Url> account_endpoint_url(const LauncherConfig& config, std::string_view relative) {
    if (auto checked = check_launcher_config(config); !checked) {
        return std::unexpected(checked.error());
    }
    const url::Url& base = config.auth_base_url;
    if (base.has_opaque_path()) {
        return std::unexpected(fail(kBadAccountAddressText));
    }
    // The base is written again with its new path: everything its serialization
    // holds before the path, then the path without trailing slashes and with one.
    const std::string& href = base.href();
    const std::string path = base.pathname();
    std::size_t tail = 0;
    if (base.query()) {
        tail += 1 + base.query()->size();
    }
    if (base.fragment()) {
        tail += 1 + base.fragment()->size();
    }
    if (href.size() < tail + path.size()) {
        return std::unexpected(fail(kBadAccountAddressText));
    }
    std::string directory = path;
    while (!directory.empty() && directory.back() == '/') {
        directory.pop_back();
    }
    directory += '/';
    auto copy = url::Url::parse(href.substr(0, href.size() - tail - path.size()) + directory);
    if (!copy) {
        return std::unexpected(fail(kBadAccountAddressText));
    }
    auto address = copy->join(relative);
    if (!address) {
        return std::unexpected(fail(kBadAccountAddressText));
    }
    return std::move(*address);
}

CoreError account_status_error(long status) {
    switch (status) {
        case 400:
        case 409:
            return fail("Запрос отклонён. Проверь данные; имя может быть занято");
        case 410:
            return fail("Время входа истекло. Начни заново");
        case 426:
            return fail("Обнови лаунчер для защищённой передачи ZOLV ID");
        case 429:
            return fail("Слишком много попыток. Попробуй позже");
        case 503:
            return fail("Сервис аккаунтов временно недоступен");
        default:
            return fail("Сервис аккаунтов не подтвердил действие");
    }
}

Result<std::string> account_request(const LauncherConfig& config, std::string_view path,
                                    std::optional<std::string_view> body,
                                    const AuthOptions& options) {
    HttpClientOptions client_options;
    client_options.connect_timeout = options.connect_timeout;
    client_options.request_timeout = options.timeout;
    auto client = new_http_client(client_options);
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
    if (body) {
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::string(*body);
    }

    long status = 0;
    bool oversized = false;
    std::string reply;
    const auto outcome = client->perform(
        request,
        [&](long head_status) {
            status = head_status;
            return head_status >= 200 && head_status <= 299;
        },
        [&](std::string_view piece) {
            if (reply.size() + piece.size() > kMaxAccountReply) {
                oversized = true;
                return false;
            }
            reply.append(piece);
            return true;
        });
    if (oversized) {
        return std::unexpected(fail(kOversizedAccountReplyText));
    }
    if (status != 0 && (status < 200 || status > 299)) {
        return std::unexpected(account_status_error(status));
    }
    if (!outcome) {
        return std::unexpected(CoreError::network(outcome.error().detail));
    }
    return reply;
}

Result<Capabilities> read_capabilities(std::string_view text) {
    auto read = json::read_document<Capabilities>(text);
    if (!read) {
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
    if (capabilities->version != 1) {
        return std::unexpected(fail(kOldLauncherText));
    }
    return *capabilities;
}

}  // namespace zolvantia::core
