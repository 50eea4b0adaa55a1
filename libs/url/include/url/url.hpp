#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/host.hpp"
#include "url/origin.hpp"

namespace zolvantia::url {

// Why a text is not a URL.
enum class ParseError {
    MissingScheme,  // relative reference without a usable base
    InvalidBase,    // the base text itself is not a URL
    HostMissing,    // special scheme or credentials without a host
    InvalidHost,    // bad domain, IPv4, IPv6 or opaque host
    InvalidPort,    // non-digit or out of range
};

std::string_view to_string(ParseError error);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21); none for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);
// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

// An absolute URL parsed and serialized as web browsers do. Values are
// immutable; the serialization is computed once at parse time.
class Url {
  public:
    static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
    // Parses `base` first; a base that does not parse fails with InvalidBase.
    static std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

    // Resolves a relative reference (or another absolute URL) against this one.
    std::expected<Url, ParseError> join(std::string_view reference) const {
        return parse(reference, this);
    }

    // The serialization ("href").
    const std::string& href() const { return href_; }
    std::string serialize(bool exclude_fragment = false) const;

    // Lower-case scheme without the ":".
    const std::string& scheme() const { return scheme_; }
    bool is_special() const { return is_special_scheme(scheme_); }
    // The scheme followed by ":".
    std::string protocol() const { return scheme_ + ":"; }

    // Percent-encoded credentials; empty when absent.
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    bool has_credentials() const { return !username_.empty() || !password_.empty(); }

    // The host as a value; absent for URLs such as "mailto:x" or "sc:/p".
    const std::optional<Host>& host_value() const { return host_; }
    // The serialized host without the port; empty when there is none.
    std::string hostname() const;
    // The serialized host followed by ":port" when a port is stored.
    std::string host() const;

    // The port, absent when not given or equal to the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The port as text, empty when absent.
    std::string port_string() const;

    // The serialized path: an opaque path as is, else "/" before each segment.
    std::string pathname() const;
    bool has_opaque_path() const { return opaque_path_.has_value(); }
    // Segments of a hierarchical path (empty for an opaque path).
    const std::vector<std::string>& path_segments() const { return path_; }

    // Percent-encoded query and fragment; absent differs from empty.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // "?query" / "#fragment", or empty when absent or empty.
    std::string search() const;
    std::string hash() const;

    Origin origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

      // An empty placeholder (href "") for records filled in later; every
    // real value comes from parse().
    Url() = default;

private:
    friend class Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> opaque_path_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string href_;
};

}  // namespace zolvantia::url
