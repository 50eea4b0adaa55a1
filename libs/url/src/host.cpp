#include "url/host.hpp"

#include <idn2.h>

#include <memory>
#include <vector>

#include "text.hpp"

namespace zolvantia::url {

using detail::ascii_lower;
using detail::is_ascii_digit;
using detail::is_ascii_hex;

Host Host::domain(std::string ascii_domain) {
    Host h;
    h.kind_ = Kind::Domain;
    h.text_ = std::move(ascii_domain);
    return h;
}

Host Host::ipv4(std::uint32_t address) {
    Host h;
    h.kind_ = Kind::Ipv4;
    h.ipv4_ = address;
    return h;
}

Host Host::ipv6(const std::array<std::uint16_t, 8>& pieces) {
    Host h;
    h.kind_ = Kind::Ipv6;
    h.ipv6_ = pieces;
    return h;
}

Host Host::opaque(std::string text) {
    Host h;
    h.kind_ = Kind::Opaque;
    h.text_ = std::move(text);
    return h;
}

Host Host::empty() {
    return Host{};
}

namespace {

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case U' ':
        case U'#':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'@':
        case U'[':
        case U'\\':
        case U']':
        case U'^':
        case U'|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> char32_t { return i < n ? input[i] : char32_t(-1); };
    constexpr char32_t kEof = char32_t(-1);

    if (at(p) == U':') {
        if (at(p + 1) != U':')
            return std::nullopt;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != kEof) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(p) == U':') {
            if (compress)
                return std::nullopt;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != kEof && is_ascii_hex(at(p))) {
            value = value * 0x10 + detail::hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == U'.') {
            // An IPv4 address in the last two pieces.
            if (length == 0)
                return std::nullopt;
            p -= length;
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == U'.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == kEof || !is_ascii_digit(at(p)))
                    return std::nullopt;
                while (at(p) != kEof && is_ascii_digit(at(p))) {
                    const unsigned number = at(p) - U'0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == U':') {
            ++p;
            if (at(p) == kEof)
                return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// Parses one dotted part of an IPv4 address: decimal, "0x" hexadecimal or
// "0" octal. Values beyond 2^32 are clamped; they fail later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty())
        return 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = detail::hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > kClamp)
            value = kClamp;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
}

// RFC 3492's parameters, bias adaptation and digit thresholds, the same for
// decoding and encoding.
constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;

std::uint64_t punycode_adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

std::uint64_t punycode_threshold(std::uint64_t k, std::uint64_t bias) {
    return k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
}

// RFC 3492 decoding of the part of an A-label after "xn--".
std::optional<std::u32string> punycode_decode(std::string_view input) {
    constexpr std::uint64_t kMax = 0x7FFFFFFF;
    std::u32string out;
    const auto delimiter = input.rfind('-');
    std::size_t p = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            out.push_back(static_cast<unsigned char>(input[j]));
        }
        p = delimiter + 1;
    }
    std::uint64_t n = 128, i = 0, bias = 72;
    while (p < input.size()) {
        const std::uint64_t old_i = i;
        std::uint64_t w = 1;
        for (std::uint64_t k = kBase;; k += kBase) {
            if (p >= input.size())
                return std::nullopt;
            const auto c = static_cast<unsigned char>(input[p++]);
            std::uint64_t digit = 0;
            if (c >= 'a' && c <= 'z') {
                digit = c - 'a';
            } else if (c >= 'A' && c <= 'Z') {
                digit = c - 'A';
            } else if (c >= '0' && c <= '9') {
                digit = c - '0' + 26;
            } else {
                return std::nullopt;
            }
            i += digit * w;
            if (i > kMax)
                return std::nullopt;
            const std::uint64_t t = punycode_threshold(k, bias);
            if (digit < t)
                break;
            w *= kBase - t;
            if (w > kMax)
                return std::nullopt;
        }
        const std::uint64_t points = out.size() + 1;
        bias = punycode_adapt(i - old_i, points, old_i == 0);
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return std::nullopt;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

// RFC 3492 encoding; the result goes after "xn--".
std::string punycode_encode(std::u32string_view input) {
    auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    std::string out;
    for (char32_t c : input) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
    }
    const std::uint64_t basic = out.size();
    std::uint64_t handled = basic;
    if (basic > 0)
        out.push_back('-');
    std::uint64_t n = 128, delta = 0, bias = 72;
    while (handled < input.size()) {
        std::uint64_t m = 0x110000;
        for (char32_t c : input) {
            if (c >= n && c < m)
                m = c;
        }
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n)
                ++delta;
            if (c != n)
                continue;
            std::uint64_t q = delta;
            for (std::uint64_t k = kBase;; k += kBase) {
                const std::uint64_t t = punycode_threshold(k, bias);
                if (q < t)
                    break;
                out.push_back(digit(t + (q - t) % (kBase - t)));
                q = (q - t) / (kBase - t);
            }
            out.push_back(digit(q));
            bias = punycode_adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

int call_idn2(const std::string& label, int flags, std::string& out) {
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(label.c_str(), &raw, flags | IDN2_NFC_INPUT);
    std::unique_ptr<char, Idn2Free> owned(raw);
    if (rc == IDN2_OK && owned)
        out = ascii_lowercase(owned.get());
    return rc;
}

// libidn2 with hyphens allowed anywhere, as browsers allow them: when its
// hyphen checks refuse the label, it runs again with "_", which Punycode
// keeps in place like "-", and the hyphens are put back.
std::optional<std::string> idn2_any_hyphens(const std::string& label, int flags) {
    std::string out;
    int rc = call_idn2(label, flags, out);
    if ((rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN) &&
        label.find('_') == std::string::npos) {
        std::string substituted = label;
        std::size_t hyphens = 0;
        for (char& c : substituted) {
            if (c == '-') {
                c = '_';
                ++hyphens;
            }
        }
        rc = call_idn2(substituted, flags, out);
        if (rc == IDN2_OK) {
            std::size_t basic_end = out.size();
            if (starts_with_ace_prefix(out)) {
                basic_end = out.rfind('-');
                if (basic_end < 4)
                    basic_end = 4;
            }
            std::size_t found = 0;
            for (std::size_t j = 0; j < basic_end; ++j) {
                if (out[j] == '_') {
                    out[j] = '-';
                    ++found;
                }
            }
            // Some other character mapped to "_": give up rather than guess.
            if (found != hyphens || out.find('_') != std::string::npos)
                return std::nullopt;
        }
    }
    if (rc != IDN2_OK)
        return std::nullopt;
    return out;
}

// libidn2's transitional mode applies no bidi rule; its non-transitional mode
// checks it last, after its own code point tables. Hyphens stand aside so that
// its hyphen checks do not answer first; inside a label they pass the bidi
// rule, and at its ends the domain check judges them.
bool bidi_fault_in_label(const std::string& label) {
    std::string probe;
    for (char c : label) {
        if (c != '-')
            probe.push_back(c);
    }
    std::string ignored;
    return !probe.empty() && call_idn2(probe, IDN2_NONTRANSITIONAL, ignored) == IDN2_BIDI;
}

std::optional<std::string> a_label_checked(const std::string& lowered);

// Stand-ins for the deviation characters U+00DF and U+03C2 while libidn2 runs
// in transitional mode: valid letters of the same bidi class that nothing
// maps to and that compose with nothing.
constexpr char32_t kSharpSStandIn = 0x0138;
constexpr char32_t kFinalSigmaStandIn = 0x0221;

// One Unicode label through libidn2's UTS 46 processing, with the checks that
// browsers do not make worked around.
std::optional<std::string> label_to_ascii(const std::string& label, bool check_a_label = true) {
    // libidn2's transitional mode checks code points against UTS 46 alone,
    // while its non-transitional mode adds the IDNA2008 tables, which refuse
    // symbols such as U+2603 and "_". The modes differ only on the deviation
    // characters: the two letters among them run transitionally under
    // stand-ins, and only labels with joiners, whose context rules need the
    // non-transitional mode, take that mode.
    const std::u32string code_points = detail::utf8_decode(label);
    bool joiner = false;
    bool stand_in_present = false;
    std::size_t letters = 0;
    std::u32string substituted = code_points;
    for (char32_t& c : substituted) {
        if (c == 0x200C || c == 0x200D)
            joiner = true;
        if (c == kSharpSStandIn || c == kFinalSigmaStandIn)
            stand_in_present = true;
        if (c == 0x00DF || c == 0x03C2) {
            c = c == 0x00DF ? kSharpSStandIn : kFinalSigmaStandIn;
            ++letters;
        }
    }
    std::optional<std::string> out;
    if (joiner || (letters > 0 && stand_in_present)) {
        out = idn2_any_hyphens(label, IDN2_NONTRANSITIONAL);
    } else if (letters == 0) {
        out = idn2_any_hyphens(label, IDN2_TRANSITIONAL);
        if (out && bidi_fault_in_label(label))
            return std::nullopt;
    } else {
        const std::string stand_ins = detail::utf8_encode(substituted);
        out = idn2_any_hyphens(stand_ins, IDN2_TRANSITIONAL);
        if (!out || bidi_fault_in_label(stand_ins) || !starts_with_ace_prefix(*out))
            return std::nullopt;
        auto mapped = punycode_decode(std::string_view(*out).substr(4));
        if (!mapped)
            return std::nullopt;
        std::size_t restored = 0;
        for (char32_t& c : *mapped) {
            if (c == kSharpSStandIn || c == kFinalSigmaStandIn) {
                c = c == kSharpSStandIn ? 0x00DF : 0x03C2;
                ++restored;
            }
        }
        // Something else mapped to a stand-in: give up rather than guess.
        if (restored != letters)
            return std::nullopt;
        out = "xn--" + punycode_encode(*mapped);
    }
    if (!out)
        return std::nullopt;
    // The result is checked as an A-label: that is what a label mapping to
    // "xn--..." (full-width letters, say) must pass, and it is how the same
    // host reads when parsed again. For a label libidn2 encoded itself the
    // check repeats what was just done.
    if (check_a_label && starts_with_ace_prefix(*out))
        return a_label_checked(*out);
    return out;
}

// An A-label is valid when it decodes to a non-ASCII label that processes
// back to the same A-label: mapped, ignored or disallowed code points, a
// joiner or bidi fault and text not in NFC all change or refuse it.
std::optional<std::string> a_label_checked(const std::string& lowered) {
    // libidn2 refuses labels over 63 octets when it encodes them again, so a
    // longer A-label would fail below anyway; refusing it first keeps the
    // quadratic decoding off hostile input.
    if (lowered.size() > 63)
        return std::nullopt;
    auto decoded = punycode_decode(std::string_view(lowered).substr(4));
    if (!decoded || decoded->empty())
        return std::nullopt;
    bool all_ascii = true;
    for (char32_t c : *decoded) {
        if (c >= 0x80)
            all_ascii = false;
    }
    if (all_ascii)
        return std::nullopt;
    const std::string unicode = detail::utf8_encode(*decoded);
    if (starts_with_ace_prefix(unicode))
        return std::nullopt;
    auto again = label_to_ascii(unicode, false);
    if (!again || *again != lowered)
        return std::nullopt;
    return lowered;
}

// Whether a processed label holds a right-to-left character (bidi class R,
// AL or AN). libidn2 does not say, but it refuses such a character after a
// leading Latin letter, and says so with its own error code. Hyphens are left
// out of the probe so that its hyphen checks do not answer first.
bool is_rtl_label(const std::string& ascii_label) {
    if (!starts_with_ace_prefix(ascii_label))
        return false;
    auto decoded = punycode_decode(std::string_view(ascii_label).substr(4));
    if (!decoded)
        return false;
    std::string probe = "a";
    for (char32_t c : *decoded) {
        if (c != U'-')
            detail::utf8_append(probe, c);
    }
    std::string ignored;
    return call_idn2(probe, IDN2_NONTRANSITIONAL, ignored) == IDN2_BIDI;
}

// libidn2 applies the bidi rule label by label; a domain with a right-to-left
// label also binds its left-to-right labels: they must start with a letter
// and end with a letter or digit. A right-to-left label may not start with
// ASCII and may end in ASCII only with a digit. Only ASCII ends are judged
// here; the bidi class of other characters is not known without the library.
bool bidi_rule_holds_across_labels(const std::vector<std::string>& labels) {
    bool any_rtl = false;
    std::vector<bool> rtl;
    for (const auto& label : labels) {
        rtl.push_back(is_rtl_label(label));
        any_rtl = any_rtl || rtl.back();
    }
    if (!any_rtl)
        return true;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].empty())
            continue;
        std::u32string text;
        if (starts_with_ace_prefix(labels[i])) {
            auto decoded = punycode_decode(std::string_view(labels[i]).substr(4));
            if (!decoded)
                return false;
            text = std::move(*decoded);
        } else {
            text = detail::utf8_decode(labels[i]);
        }
        if (text.empty())
            continue;
        const char32_t first = text.front();
        const char32_t last = text.back();
        if (rtl[i]) {
            if (first < 0x80 || (last < 0x80 && !detail::is_ascii_digit(last)))
                return false;
            continue;
        }
        if (first < 0x80 && !detail::is_ascii_alpha(first))
            return false;
        if (last < 0x80 && !detail::is_ascii_alnum(last))
            return false;
    }
    return true;
}

// Splits on the full stops that UTS 46 maps to ".".
std::vector<std::string> split_labels(std::string_view utf8) {
    std::vector<std::string> labels(1);
    for (char32_t c : detail::utf8_decode(utf8)) {
        if (c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
            labels.emplace_back();
        } else {
            detail::utf8_append(labels.back(), c);
        }
    }
    return labels;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view utf8_domain) {
    // NUL is a forbidden domain code point that no mapping removes; refusing
    // it here also keeps it from cutting short the C strings given to libidn2.
    if (utf8_domain.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string result;
    const bool needs_idna = [&] {
        if (!is_ascii(utf8_domain))
            return true;
        for (auto label : split_dots(utf8_domain)) {
            if (starts_with_ace_prefix(label))
                return true;
        }
        return false;
    }();
    if (!needs_idna) {
        // For ASCII without Punycode the whole processing is lower-casing.
        result = ascii_lowercase(utf8_domain);
    } else {
        std::vector<std::string> labels;
        for (const auto& label : split_labels(utf8_domain)) {
            if (is_ascii(label) && !starts_with_ace_prefix(label)) {
                labels.push_back(ascii_lowercase(label));
                continue;
            }
            auto ascii =
                is_ascii(label) ? a_label_checked(ascii_lowercase(label)) : label_to_ascii(label);
            if (!ascii)
                return std::nullopt;
            labels.push_back(std::move(*ascii));
        }
        if (!bidi_rule_holds_across_labels(labels))
            return std::nullopt;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i != 0)
                result.push_back('.');
            result += labels[i];
        }
    }
    if (result.empty())
        return std::nullopt;
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return result;
}

std::optional<Host> Host::parse(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        auto address = parse_ipv6(detail::utf8_decode(input.substr(1, input.size() - 2)));
        if (!address)
            return std::nullopt;
        return Host::ipv6(*address);
    }
    if (is_opaque) {
        const auto code_points = detail::utf8_decode(input);
        for (char32_t c : code_points) {
            if (is_forbidden_host_code_point(c))
                return std::nullopt;
        }
        return Host::opaque(detail::percent_encode(code_points, detail::EncodeSet::C0Control));
    }
    if (input.empty())
        return std::nullopt;
    // Decode and re-encode so that malformed UTF-8 left by percent-decoding
    // becomes U+FFFD, which IDNA refuses.
    const std::string domain =
        detail::utf8_encode(detail::utf8_decode(detail::percent_decode(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address)
            return std::nullopt;
        return Host::ipv4(*address);
    }
    return Host::domain(std::move(*ascii));
}

std::string Host::serialize() const {
    switch (kind_) {
        case Kind::Ipv4: {
            std::string out;
            for (int shift = 24; shift >= 0; shift -= 8) {
                out += std::to_string((ipv4_ >> shift) & 0xFF);
                if (shift != 0)
                    out.push_back('.');
            }
            return out;
        }
        case Kind::Ipv6: {
            // Compress the first longest run of two or more zero pieces.
            int compress = -1;
            int best = 1;
            for (int i = 0; i < 8;) {
                if (ipv6_[i] != 0) {
                    ++i;
                    continue;
                }
                int j = i;
                while (j < 8 && ipv6_[j] == 0)
                    ++j;
                if (j - i > best) {
                    best = j - i;
                    compress = i;
                }
                i = j;
            }
            std::string out = "[";
            bool ignore0 = false;
            static constexpr char kHex[] = "0123456789abcdef";
            for (int i = 0; i < 8; ++i) {
                if (ignore0 && ipv6_[i] == 0)
                    continue;
                ignore0 = false;
                if (compress == i) {
                    out += i == 0 ? "::" : ":";
                    ignore0 = true;
                    continue;
                }
                const unsigned v = ipv6_[i];
                bool started = false;
                for (int shift = 12; shift >= 0; shift -= 4) {
                    const unsigned d = (v >> shift) & 0xF;
                    if (d != 0 || started || shift == 0) {
                        out.push_back(kHex[d]);
                        started = true;
                    }
                }
                if (i != 7)
                    out.push_back(':');
            }
            out.push_back(']');
            return out;
        }
        case Kind::Domain:
        case Kind::Opaque:
        case Kind::Empty:
            break;
    }
    return text_;
}

}  // namespace zolvantia::url
