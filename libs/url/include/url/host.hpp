#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolvantia::url {

// A parsed host. Hosts compare as values: domains and opaque hosts by their
// text, addresses by their numeric value, and a domain never equals an address.
class Host {
  public:
    enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };

    static Host domain(std::string ascii_domain);
    static Host ipv4(std::uint32_t address);
    static Host ipv6(const std::array<std::uint16_t, 8>& pieces);
    static Host opaque(std::string text);
    static Host empty();

    // Parses a host text as found between the "//" (and credentials) and the
    // port of a URL. `is_opaque` is true for schemes that are not special.
    // Domains go through IDNA; "[...]" is an IPv6 address.
    static std::optional<Host> parse(std::string_view input, bool is_opaque);

    Kind kind() const { return kind_; }
    // The text of a domain (lower-case ASCII) or of an opaque host.
    const std::string& text() const { return text_; }
    std::uint32_t ipv4_address() const { return ipv4_; }
    const std::array<std::uint16_t, 8>& ipv6_pieces() const { return ipv6_; }

    // The host serializer: dotted IPv4, bracketed compressed IPv6, else the text.
    std::string serialize() const;

    friend bool operator==(const Host&, const Host&) = default;

  private:
    Kind kind_ = Kind::Empty;
    std::string text_;
    std::uint32_t ipv4_ = 0;
    std::array<std::uint16_t, 8> ipv6_{};
};

// Domain to ASCII with the processing browsers use (UTS 46, non-transitional,
// bidi and joiner rules on, hyphens and lengths unchecked), through libidn2.
// Fails on an empty result or a forbidden domain code point. Where libidn2
// cannot be talked out of a check or into one, the result differs from a
// browser's: a non-ASCII label whose A-label exceeds 63 octets is refused; a
// label with a joiner is held to IDNA2008's code point tables and hyphen
// rules; the bidi rule is not applied inside a label that IDNA2008's tables
// refuse (a symbol beside right-to-left text), and across labels it judges
// only ASCII characters at the ends of a label.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

}  // namespace zolvantia::url
