#include "launcher-core/trust.hpp"

#include "json/base64.hpp"

#include <openssl/bn.h>

#include <memory>

namespace zolvantia::core {
namespace {

constexpr std::string_view kHttpsText = "Для сервера требуется защищённое HTTPS-соединение";
constexpr std::string_view kKeyText = "Неверный ключ доверия";

struct BnDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

Bn bn() {
    return Bn(BN_new());
}

// Point decoding of an Ed25519 public key: y below p, and x recoverable from
// x^2 = (y^2 - 1) / (d y^2 + 1), with x = 0 not carrying the sign bit. Only
// whether the point exists matters here; the order checks belong to verification.
bool decodes_to_point(const TrustKey& key) {
    std::unique_ptr<BN_CTX, CtxDeleter> ctx(BN_CTX_new());
    std::array<std::uint8_t, 32> y_bytes = key;
    const bool sign = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;

    Bn p = bn(), y = bn(), d = bn(), t = bn(), u = bn(), v = bn(), x2 = bn(), r = bn();
    if (!ctx || !p || !y || !d || !t || !u || !v || !x2 || !r) {
        return false;
    }
    // p = 2^255 - 19
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get());
    if (BN_cmp(y.get(), p.get()) >= 0) {
        return false;
    }
    // d = -121665 / 121666 mod p
    BN_set_word(t.get(), 121666);
    if (BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) == nullptr) {
        return false;
    }
    BN_set_word(t.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());

    // u = y^2 - 1, v = d y^2 + 1
    BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
    BN_copy(u.get(), t.get());
    BN_mod_sub(u.get(), u.get(), BN_value_one(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get());
    // x^2 = u / v; v is never zero for d a non-square.
    if (BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) == nullptr) {
        return false;
    }
    BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get());
    if (BN_is_zero(x2.get())) {
        return !sign;  // x = 0 has no negative form
    }
    // Euler's criterion: x^2 has a square root when x2^((p-1)/2) = 1.
    BN_copy(t.get(), p.get());
    BN_sub_word(t.get(), 1);
    BN_rshift1(t.get(), t.get());
    BN_mod_exp(r.get(), x2.get(), t.get(), p.get(), ctx.get());
    return BN_is_one(r.get());
}

}  // namespace

Result<void> require_https(const url::Url& address) {
    if (!address.username().empty() || !address.password().empty() ||
        address.fragment().has_value() || address.scheme() != "https") {
        return invalid(kHttpsText);
    }
    return {};
}

Result<TrustKey> parse_trust_key(std::string_view text) {
    const auto bytes = json::base64_decode(text);
    if (!bytes || bytes->size() != 32) {
        return invalid(kKeyText);
    }
    TrustKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!decodes_to_point(key)) {
        return invalid(kKeyText);
    }
    return key;
}

Result<void> check_launcher_config(const LauncherConfig& config) {
    if (config.development) {
        return std::unexpected(
            CoreError::invalid("Этот файл настроек предназначен только для разработки"));
    }
    if (auto ok = require_https(config.catalog_url); !ok) {
        return ok;
    }
    if (auto ok = require_https(config.auth_base_url); !ok) {
        return ok;
    }
    for (const auto& origin : config.download_origins) {
        if (auto ok = require_https(origin); !ok) {
            return ok;
        }
    }
    if (auto key = parse_trust_key(config.public_key); !key) {
        return std::unexpected(key.error());
    }
    return {};
}

Result<void> check_trusted_source(const LauncherConfig& config, const url::Url& address) {
    if (auto ok = require_https(address); !ok) {
        return ok;
    }
    // Origins compare scheme, port (the default filled in) and host as values.
    const auto origin = address.origin();
    for (const auto& entry : config.download_origins) {
        if (entry.origin() == origin) {
            return {};
        }
    }
    return std::unexpected(
        CoreError::invalid("Источник файла отсутствует в списке доверенных серверов"));
}

}  // namespace zolvantia::core
