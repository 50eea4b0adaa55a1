#include "launcher-core/trust.hpp"

#include <gtest/gtest.h>

namespace zolvantia::core {
namespace {

const std::string kHttps = "Для сервера требуется защищённое HTTPS-соединение";
const std::string kUntrusted = "Источник файла отсутствует в списке доверенных серверов";
const std::string kBadKey = "Неверный ключ доверия";
// RFC 8032, test 1.
const std::string kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

url::Url parse(std::string_view text) {
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

LauncherConfig config_with(std::vector<std::string_view> origins) {
    LauncherConfig config{.catalog_url = parse("https://cdn.example/catalog.json"),
                          .auth_base_url = parse("https://id.example/"),
                          .public_key = kKey};
    for (auto origin : origins) {
        config.download_origins.push_back(parse(origin));
    }
    return config;
}

std::string failure_of(const Result<void>& result) {
    return result ? std::string("ok") : result.error().display();
}

TEST(Trust, RequireHttps) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"https://cdn.example/a", "ok"},
        {"https://cdn.example/a?x=1", "ok"},
        {"HTTPS://CDN.EXAMPLE:443/a", "ok"},
        {"http://cdn.example/a", kHttps},
        {"https://user@cdn.example/a", kHttps},
        {"https://user:pass@cdn.example/a", kHttps},
        {"https://:pass@cdn.example/a", kHttps},
        {"https://cdn.example/a#part", kHttps},
        {"https://cdn.example/a#", kHttps},
        {"wss://cdn.example/a", kHttps},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(failure_of(require_https(parse(text))), expected) << text;
    }
}

TEST(Trust, TrustedSourcesCompareOrigins) {
    const auto config =
        config_with({"https://cdn.example/files/", "https://[::1]:8443/", "https://10.0.0.1/"});
    const std::pair<std::string_view, std::string> cases[] = {
        {"HTTPS://CDN.EXAMPLE:443/mods/a.jar", "ok"},
        {"https://cdn.example/elsewhere?x", "ok"},
        {"https://cdn.example:8443/a", kUntrusted},
        {"https://cdn.example./a", kUntrusted},
        {"https://other.example/a", kUntrusted},
        {"https://[0:0::1]:8443/a", "ok"},
        {"https://[::1]/a", kUntrusted},
        {"https://0x0a.0.0.1/a", "ok"},
        {"http://cdn.example/a", kHttps},
        {"https://u@cdn.example/a", kHttps},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(failure_of(check_trusted_source(config, parse(text))), expected) << text;
    }
    EXPECT_EQ(failure_of(check_trusted_source(config_with({}), parse("https://cdn.example/"))),
              kUntrusted);
}

TEST(Trust, TrustKeyForms) {
    // A valid key, then the refused forms.
    EXPECT_TRUE(parse_trust_key(kKey));
    // A point of the curve outside the main subgroup still decodes; verification
    // refuses what it cannot sign for.
    EXPECT_TRUE(parse_trust_key("AwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    const std::string refused[] = {
        kKey.substr(0, kKey.size() - 1),                // no padding
        kKey.substr(0, 20) + "\n" + kKey.substr(20),    // line break
        "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo=",  // URL-safe letter
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",  // 31 bytes
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",  // 34 bytes
        "",
        // y = p (not below the field prime)
        "7f///////////////////////////////////////38=",
        // y = 2: no x exists for it
        "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    };
    for (const auto& text : refused) {
        const auto key = parse_trust_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error().display(), kBadKey) << text;
    }
}

TEST(Trust, ConfigurationChecksInOrder) {
    auto config = config_with({"https://cdn.example/"});
    EXPECT_EQ(failure_of(check_launcher_config(config)), "ok");
    EXPECT_EQ(failure_of(check_launcher_config(config_with({}))), "ok");

    auto development = config;
    development.development = true;
    EXPECT_EQ(failure_of(check_launcher_config(development)),
              "Этот файл настроек предназначен только для разработки");

    auto plain = config;
    plain.catalog_url = parse("http://cdn.example/catalog.json");
    plain.public_key = "not a key";
    EXPECT_EQ(failure_of(check_launcher_config(plain)), kHttps);

    auto origin = config;
    origin.download_origins.push_back(parse("https://cdn.example/#x"));
    EXPECT_EQ(failure_of(check_launcher_config(origin)), kHttps);

    auto key = config;
    key.public_key = "not a key";
    EXPECT_EQ(failure_of(check_launcher_config(key)), kBadKey);
}

}  // namespace
}  // namespace zolvantia::core
