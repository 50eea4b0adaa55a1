/*
 * Builds web origins, either as scheme, host and port tuples or as opaque origins with fresh ids,
 * then serializes and compares them; tuples compare field by field, and an opaque origin compares
 * by id alone.
 */
#include "url/origin.hpp"

#include <atomic>

#include "url/url.hpp"

namespace zolvantia::url {

Origin Origin::opaque() {
    // Each call takes a distinct id from this shared counter; relaxed ordering suffices because
    // only uniqueness matters.
    static std::atomic<std::uint64_t> next{1};
    Origin o;
    o.opaque_id_ = next.fetch_add(1, std::memory_order_relaxed);
    return o;
}

Origin Origin::tuple(std::string scheme, Host host, std::optional<std::uint16_t> port) {
    Origin o;
    o.scheme_ = std::move(scheme);
    o.host_ = std::move(host);
    o.port_ = port;
    return o;
}

std::optional<std::uint16_t> Origin::effective_port() const {
    if (port_)
        return port_;
    // With no stored port this falls back to the scheme's default, so "https" yields 443.
    return default_port(scheme_);
}

std::string Origin::serialize() const {
    if (is_opaque())
        return "null";
    std::string out = scheme_ + "://" + host_.serialize();
    if (port_)
        out += ":" + std::to_string(*port_);
    return out;
}

bool operator==(const Origin& a, const Origin& b) {
    if (a.is_opaque() || b.is_opaque())
        return a.opaque_id_ == b.opaque_id_;
    return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

}  // namespace zolvantia::url
