// What the launcher relies on beyond the shared conformance data: origins as
// trust keys, credential and fragment detection, joining, error reasons and
// the IDNA work-arounds around libidn2.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

namespace zolvantia::url {
namespace {

Url must_parse(std::string_view text) {
    auto url = Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value();
}

TEST(UrlOrigin, SameOriginRegardlessOfCaseDefaultPortAndPath) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"HTTPS://CDN.Example.COM:443/pack/file.jar?x#y", "https://cdn.example.com/", true},
        {"https://cdn.example.com:443", "https://cdn.example.com/deep/path/", true},
        {"https://cdn.example.com:8443/", "https://cdn.example.com/", false},
        {"https://cdn.example.com./", "https://cdn.example.com/", false},
        {"http://cdn.example.com/", "https://cdn.example.com/", false},
        {"http://cdn.example.com:443/", "https://cdn.example.com/", false},
        {"https://user:pw@cdn.example.com/", "https://cdn.example.com/", true},
        // Addresses compare as numbers, whatever their written form.
        {"https://127.0.0.1/", "https://0x7f.0.0.1/", true},
        {"https://127.0.0.1/", "https://2130706433/", true},
        {"https://[::1]/", "https://[0:0:0:0:0:0:0:1]:443/", true},
        {"https://[::ffff:7f00:1]/", "https://127.0.0.1/", false},
        // International names compare in their punycode form.
        {"https://b\xC3\xBC\x63her.example/", "https://xn--bcher-kva.example/", true},
        {"https://%62%C3%BCcher.example/", "https://xn--bcher-kva.example/", true},
    };
    for (const auto& c : cases) {
        const Origin a = must_parse(c.a).origin();
        const Origin b = must_parse(c.b).origin();
        EXPECT_EQ(a == b, c.same) << c.a << " vs " << c.b;
    }
}

TEST(UrlOrigin, TupleParts) {
    const Origin o = must_parse("https://HOST:443/x").origin();
    EXPECT_FALSE(o.is_opaque());
    EXPECT_EQ(o.scheme(), "https");
    EXPECT_EQ(o.host(), Host::domain("host"));
    EXPECT_EQ(o.port(), std::nullopt);
    EXPECT_EQ(o.effective_port(), 443);
    EXPECT_EQ(o.serialize(), "https://host");

    const Origin p = must_parse("https://host:8443/").origin();
    EXPECT_EQ(p.port(), 8443);
    EXPECT_EQ(p.effective_port(), 8443);
    EXPECT_EQ(p.serialize(), "https://host:8443");
}

TEST(UrlOrigin, OpaqueOriginsEqualOnlyThemselves) {
    const Url data = must_parse("data:text/plain,x");
    const Origin a = data.origin();
    const Origin copy = a;
    EXPECT_TRUE(a.is_opaque());
    EXPECT_EQ(a.serialize(), "null");
    EXPECT_EQ(a, copy);
    EXPECT_NE(a, data.origin());
    EXPECT_NE(must_parse("file:///etc/passwd").origin(), must_parse("file:///etc/passwd").origin());
    // A blob URL takes the origin of the http(s) URL inside it.
    EXPECT_EQ(must_parse("blob:https://host:443/uuid").origin(),
              must_parse("https://host/").origin());
}

TEST(UrlComponents, CredentialsQueryAndFragment) {
    struct Case {
        const char* text;
        const char* username;
        const char* password;
        bool credentials;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    const Case cases[] = {
        {"https://host/", "", "", false, std::nullopt, std::nullopt},
        {"https://user@host/", "user", "", true, std::nullopt, std::nullopt},
        {"https://user:pw@host/", "user", "pw", true, std::nullopt, std::nullopt},
        {"https://:pw@host/", "", "pw", true, std::nullopt, std::nullopt},
        // An empty user name and password are no credentials.
        {"https://:@host/", "", "", false, std::nullopt, std::nullopt},
        {"https://@host/", "", "", false, std::nullopt, std::nullopt},
        {"https://us%65r:p@ss@host/", "us%65r", "p%40ss", true, std::nullopt, std::nullopt},
        // An empty query or fragment is present, not absent.
        {"https://host/?", "", "", false, "", std::nullopt},
        {"https://host/#", "", "", false, std::nullopt, ""},
        {"https://host/p?a=1#frag", "", "", false, "a=1", "frag"},
    };
    for (const auto& c : cases) {
        const Url url = must_parse(c.text);
        EXPECT_EQ(url.username(), c.username) << c.text;
        EXPECT_EQ(url.password(), c.password) << c.text;
        EXPECT_EQ(url.has_credentials(), c.credentials) << c.text;
        EXPECT_EQ(url.query(), c.query) << c.text;
        EXPECT_EQ(url.fragment(), c.fragment) << c.text;
    }
    EXPECT_EQ(must_parse("https://host/#").hash(), "");
    EXPECT_EQ(must_parse("https://host/?").search(), "");
}

TEST(UrlComponents, HostsAndPorts) {
    const Url url = must_parse("HTTPS://Example.COM.:8443/a/b/../c");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.hostname(), "example.com.");
    EXPECT_EQ(url.host(), "example.com.:8443");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.pathname(), "/a/c");
    ASSERT_EQ(url.path_segments().size(), 2u);
    EXPECT_EQ(url.href(), "https://example.com.:8443/a/c");

    const Url v6 = must_parse("http://[1:0:0:2:0:0:0:3]:80/");
    EXPECT_EQ(v6.hostname(), "[1:0:0:2::3]");
    EXPECT_EQ(v6.port(), std::nullopt);
    EXPECT_EQ(v6.host_value()->kind(), Host::Kind::Ipv6);

    const Url v4 = must_parse("http://0300.0250.1/");
    EXPECT_EQ(v4.hostname(), "192.168.0.1");
    EXPECT_EQ(v4.host_value()->ipv4_address(), 0xC0A80001u);

    const Url mail = must_parse("mailto:someone@example.com");
    EXPECT_TRUE(mail.has_opaque_path());
    EXPECT_FALSE(mail.host_value().has_value());
    EXPECT_EQ(mail.hostname(), "");
}

TEST(UrlParse, ErrorReasons) {
    struct Case {
        const char* text;
        ParseError error;
    };
    const Case cases[] = {
        {"/launcher/latest.json", ParseError::MissingScheme},
        {"", ParseError::MissingScheme},
        {"https://", ParseError::HostMissing},
        {"https://user@/", ParseError::HostMissing},
        {"https://host:65536/", ParseError::InvalidPort},
        {"https://host:12ab/", ParseError::InvalidPort},
        {"https://ho st/", ParseError::InvalidHost},
        {"https://[::1/", ParseError::InvalidHost},
        {"https://256.0.0.1/", ParseError::InvalidHost},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_FALSE(url.has_value()) << c.text;
        EXPECT_EQ(url.error(), c.error) << c.text;
        EXPECT_FALSE(to_string(url.error()).empty());
    }
    auto bad_base = Url::parse("x", std::string_view("not a url"));
    ASSERT_FALSE(bad_base.has_value());
    EXPECT_EQ(bad_base.error(), ParseError::InvalidBase);
}

TEST(UrlJoin, RelativeReferences) {
    struct Case {
        const char* base;
        const char* reference;
        const char* href;
    };
    const Case cases[] = {
        {"https://id.example/", "web/registration", "https://id.example/web/registration"},
        {"https://id.example/api/", "web/registration", "https://id.example/api/web/registration"},
        {"https://id.example/api", "web/registration", "https://id.example/web/registration"},
        {"https://id.example/a/b/", "../c?q#f", "https://id.example/a/c?q#f"},
        {"https://id.example/a", "//other.example/x", "https://other.example/x"},
        {"https://id.example/a?q", "#f", "https://id.example/a?q#f"},
        {"https://id.example/a", "http://plain.example/", "http://plain.example/"},
    };
    for (const auto& c : cases) {
        const Url base = must_parse(c.base);
        auto joined = base.join(c.reference);
        ASSERT_TRUE(joined.has_value()) << c.base << " + " << c.reference;
        EXPECT_EQ(joined->href(), c.href);
    }
    EXPECT_FALSE(must_parse("mailto:x").join("y").has_value());
}

TEST(UrlSchemes, DefaultPortsAndSpecialSchemes) {
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("https"), 443);
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_EQ(default_port("ftp"), 21);
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_EQ(default_port("HTTPS"), std::nullopt);
    EXPECT_TRUE(is_special_scheme("file"));
    EXPECT_FALSE(is_special_scheme("sc"));
}

// Domains whose processing leans on the work-arounds around libidn2:
// transitional-mode code point checks, hyphens, A-label validation and the
// bidi rule.
TEST(UrlIdna, DomainToAscii) {
    struct Case {
        const char* domain;
        const char* ascii;  // nullptr: must fail
    };
    const Case cases[] = {
        {"fa\xC3\x9F.ExAmPlE", "xn--fa-hia.example"},  // ß kept (non-transitional)
        {"\xCF\x82.com", "xn--3xa.com"},               // final sigma kept
        {"XN--FA-HIA.de", "xn--fa-hia.de"},
        // Deviation letters beside what only libidn2's IDNA2008 tables refuse.
        {"-\xC3\x9F", "xn----qfa"},
        {"_\xC3\x9F", "xn--_-qfa"},
        {"\xC3\x9F\xE2\x98\x83", "xn--zca031q"},
        {"\xC3\x9F\xCF\x82", "xn--zca29l"},
        {"\xC4\xB8\xC3\x9F", "xn--zca1p"},  // a stand-in letter in the label itself
        {"\xE1\xBA\x9E", "ss"},             // capital sharp s maps to "ss"
        {"\xE2\x98\x83", "xn--n3h"},        // symbols are valid under UTS 46
        {"xn--n3h", "xn--n3h"},
        {"\xEF\xBC\xA7\xEF\xBD\x8F.com", "go.com"},  // full-width letters map
        {"-\xC3\xB1.com", "xn----rga.com"},          // hyphens are not checked
        {"\xC3\xB1-.com", "xn----qga.com"},
        {"ab--\xC3\xB1.com", "xn--ab---jqa.com"},
        {"xn----rga", "xn----rga"},
        {"a_\xC3\xB1", "xn--a_-0ja"},
        {"-x-.com", "-x-.com"},
        {"a..b.", "a..b."},
        {"\xD7\x90\xD7\x91", "xn--4dbc"},
        {"\xD7\x90"
         "a",
         nullptr},               // bidi rule: L inside an RTL label
        {"xn--a-zhc", nullptr},  // the same as an A-label
        // A right-to-left label binds the other labels to the bidi rule too.
        {"a1.\xD7\x90\xD7\x91", "a1.xn--4dbc"},
        {"xn--4dbc.example", "xn--4dbc.example"},
        {"0a.\xD7\x90\xD7\x91", nullptr},
        {"a-.xn--4dbc", nullptr},
        {"-\xD7\x90\xD7\x91", nullptr},  // right-to-left label ends
        {"\xD7\x90\xD7\x91-", nullptr},
        {"\xD7\x90-\xD7\x91", "xn----zhce"},
        {"\xD7\x90\xD7\x91"
         "1",
         "xn--1-zhcd"},  // may end in a digit
        {"-\xD7\x90"
         "a",
         nullptr},                      // hyphen hides no bidi fault
        {"0a.\xC3\xB1", "0a.xn--ida"},  // no right-to-left label: no rule
        {"a\xE2\x80\x8D"
         "b",
         nullptr},                         // joiner out of context
        {"xn--1ug", nullptr},              // a lone joiner as an A-label
        {"xn--", nullptr},                 // empty after decoding
        {"xn--ss-", nullptr},              // decodes to ASCII
        {"xn--a", nullptr},                // bad Punycode
        {"xn--\xC3\xB1", nullptr},         // non-ASCII A-label
        {"xn--xn--mnchen-3ya-", nullptr},  // decodes to a label with "xn--"
        {"\xCC\x81"
         "a",
         nullptr},                  // leading combining mark
        {"\xEF\xBF\xBF", nullptr},  // noncharacter
        {"\xC2\xAD", nullptr},      // maps to nothing: empty host
        {"a%b", nullptr},           // forbidden domain code point
    };
    for (const auto& c : cases) {
        auto ascii = domain_to_ascii(c.domain);
        if (c.ascii == nullptr) {
            EXPECT_FALSE(ascii.has_value()) << c.domain << " -> " << ascii.value_or("");
        } else {
            EXPECT_EQ(ascii, std::optional<std::string>(c.ascii)) << c.domain;
        }
    }
}

TEST(UrlIdna, NulNeverReachesLibidn2) {
    // libidn2 takes C strings: a NUL inside a label would cut it short and
    // let the rest of the label through unchecked.
    EXPECT_FALSE(domain_to_ascii(std::string_view("b\0\xC3\xB1", 4)).has_value());
    EXPECT_FALSE(Url::parse("https://b%00\xC3\xB1.example/").has_value());
    EXPECT_FALSE(Url::parse("https://xn--n3h%00zz/").has_value());
}

// libidn2 checks DNS label lengths, which browsers do not: a non-ASCII label
// whose A-label exceeds 63 octets is refused. ASCII labels never reach it.
TEST(UrlIdna, LabelLengthLimitOfLibidn2) {
    std::string long_ascii(100, 'a');
    EXPECT_EQ(domain_to_ascii(long_ascii), long_ascii);
    std::string fits;
    for (int i = 0; i < 57; ++i)
        fits += "\xC3\xB1";
    EXPECT_TRUE(domain_to_ascii(fits).has_value());
    EXPECT_FALSE(domain_to_ascii(fits + "\xC3\xB1").has_value());
    EXPECT_FALSE(domain_to_ascii("xn--" + std::string(70, 'a')).has_value());
}

// A label that maps to "xn--..." is an A-label and must be a valid one,
// exactly as when the mapped text is parsed again (found by the fuzzer).
TEST(UrlIdna, LabelsMappingToALabelsAreChecked) {
    EXPECT_EQ(domain_to_ascii("\xEF\xBD\x98\xEF\xBD\x8E--n3h"), "xn--n3h");
    EXPECT_EQ(domain_to_ascii("xn--pbxn--pbs\xEF\xBC\xA7"), domain_to_ascii("xn--pbxn--pbsg"));
    EXPECT_FALSE(domain_to_ascii("xn--a-zh\xEF\xBD\x83").has_value());  // full-width "c"
}

TEST(UrlHost, ValuesCompareByKind) {
    EXPECT_EQ(Host::parse("EXAMPLE.com", false), Host::parse("example.com", false));
    EXPECT_NE(Host::parse("example.com.", false), Host::parse("example.com", false));
    EXPECT_EQ(Host::parse("0x7f.1", false), Host::parse("127.0.0.1", false));
    EXPECT_EQ(Host::parse("[::ffff:127.0.0.1]", false)->serialize(), "[::ffff:7f00:1]");
    EXPECT_EQ(Host::parse("[0:0:1:0:0:1:0:0]", false)->serialize(), "[::1:0:0:1:0:0]");
    EXPECT_EQ(Host::parse("Opaque%41", true)->serialize(), "Opaque%41");
    EXPECT_FALSE(Host::parse("", false).has_value());
}

}  // namespace
}  // namespace zolvantia::url
