/*
 * Parses URL strings into Url values with a state machine and serializes them back. Parser decodes
 * and trims the input, then walks it one code point at a time. It accumulates text in buffer_ and
 * moves finished parts into url_ fields such as scheme, credentials, host, port, path segments,
 * query and fragment. Many states step the index back so that another state reads the same code
 * point again. After a successful parse, href_ is filled from serialize(). The Url accessors
 * assemble their strings from the stored parts.
 */
#include "url/url.hpp"

#include "text.hpp"

namespace zolvantia::url {

using detail::EncodeSet;
using detail::is_ascii_alnum;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// InvalidPort leaves the switch, so every enumerator reaches a return.
std::string_view to_string(ParseError error) {
    switch (error) {
        case ParseError::MissingScheme:
            return "relative URL without a base";
        case ParseError::InvalidBase:
            return "invalid base URL";
        case ParseError::HostMissing:
            return "missing host";
        case ParseError::InvalidHost:
            return "invalid host";
        case ParseError::InvalidPort:
            break;
    }
    return "invalid port";
}

// The Port state compares against this and stores no port when it equals the scheme's default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

namespace {

// Returned by at() for any index outside the input, so each state can test end of input like a
// character.
constexpr char32_t kEof = char32_t(-1);

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == U':' || s[1] == U'|');
}

// Checks only the colon form, which is the form the Path state stores after normalizing "C|" to
// "C:".
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Matches a drive letter only when it is the whole rest or is followed by a separator. "C:/x"
// matches, but "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    const char32_t c = s[2];
    return c == U'/' || c == U'\\' || c == U'?' || c == U'#';
}

// Lowercases only the first argument, so the second must already be lowercase, as every call here
// passes.
bool equals_ignore_case(std::u32string_view a, std::u32string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (detail::ascii_lower(a[i]) != b[i])
            return false;
    }
    return true;
}

bool is_single_dot(std::u32string_view s) {
    return s == U"." || equals_ignore_case(s, U"%2e");
}

// Accepts any mix of '.' and "%2e" in either case, such as ".%2E".
bool is_double_dot(std::u32string_view s) {
    return s == U".." || equals_ignore_case(s, U".%2e") || equals_ignore_case(s, U"%2e.") ||
           equals_ignore_case(s, U"%2e%2e");
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

// The basic URL parser of the URL Standard, without state overrides.
class Parser {
  public:
    // Returns the error of the first failing state, or the URL with href_ cached from its
    // serialization.
    static std::expected<Url, ParseError> run(std::string_view text, const Url* base) {
        Parser parser(text, base);
        auto error = parser.parse();
        if (error)
            return std::unexpected(*error);
        parser.url_.href_ = parser.url_.serialize();
        return std::move(parser.url_);
    }

  private:
    Parser(std::string_view text, const Url* base) : base_(base) {
        const std::u32string decoded = detail::utf8_decode(text);
        // Strip leading and trailing C0 controls and spaces, then drop every
        // tab and newline.
        std::size_t begin = 0;
        std::size_t end = decoded.size();
        // A code point at or below 0x20 covers the C0 controls and the space.
        while (begin < end && decoded[begin] <= 0x20)
            ++begin;
        while (end > begin && decoded[end - 1] <= 0x20)
            --end;
        input_.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const char32_t c = decoded[i];
            if (c != 0x09 && c != 0x0A && c != 0x0D)
                input_.push_back(c);
        }
    }

    // Negative indexes also yield kEof, which makes the restart at p = -1 harmless.
    char32_t at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? input_[i] : kEof;
    }
    std::u32string_view remaining_from(std::ptrdiff_t i) const {
        return static_cast<std::size_t>(i) < input_.size()
                   ? std::u32string_view(input_).substr(static_cast<std::size_t>(i))
                   : std::u32string_view();
    }
    bool special() const { return is_special_scheme(url_.scheme_); }

    // Keeps a file URL's lone drive-letter segment, so ".." cannot climb above "C:".
    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path[0])) {
            return;
        }
        if (!path.empty())
            path.pop_back();
    }

    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    // The second argument passes whether the scheme is not special. The buffer is cleared only on
    // success.
    std::optional<ParseError> parse_host_into_url() {
        auto host = Host::parse(detail::utf8_encode(buffer_), !special());
        if (!host)
            return ParseError::InvalidHost;
        url_.host_ = std::move(*host);
        buffer_.clear();
        return std::nullopt;
    }

    std::optional<ParseError> parse();

    // Must outlive the parse; the base's fields are copied into url_ by value.
    const Url* base_;
    std::u32string input_;
    Url url_;
    // Collects the code points of the part being parsed; each state that finishes a part clears
    // it.
    std::u32string buffer_;
    State state_ = State::SchemeStart;
    // Records that an '@' was seen, so a later '@' is folded into the credentials as "%40".
    bool at_sign_seen_ = false;
    // While true, a ':' is part of an IPv6 literal and does not start the port.
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

// p runs one past the last code point, so each state sees kEof exactly once before the loop ends.
// A state that decrements p at kEof hands end of input to the next state.
std::optional<ParseError> Parser::parse() {
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (std::ptrdiff_t p = 0;; ++p) {
        const char32_t c = at(p);
        switch (state_) {
            case State::SchemeStart:
                if (c != kEof && is_ascii_alpha(c)) {
                    buffer_.push_back(detail::ascii_lower(c));
                    state_ = State::Scheme;
                } else {
                    state_ = State::NoScheme;
                    // Decrementing p makes the loop's increment return to the same code point
                    // under the new state.
                    --p;
                }
                break;

            case State::Scheme:
                if (c != kEof && (is_ascii_alnum(c) || c == U'+' || c == U'-' || c == U'.')) {
                    buffer_.push_back(detail::ascii_lower(c));
                } else if (c == U':') {
                    url_.scheme_ = detail::utf8_encode(buffer_);
                    buffer_.clear();
                    if (url_.scheme_ == "file") {
                        state_ = State::File;
                    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                        state_ = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state_ = State::SpecialAuthoritySlashes;
                    } else if (at(p + 1) == U'/') {
                        state_ = State::PathOrAuthority;
                        ++p;
                    } else {
                        // A non-special scheme not followed by '/' gets an opaque path. For
                        // example, "mailto:x" stores "x" there.
                        url_.opaque_path_ = std::string();
                        state_ = State::OpaquePath;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::NoScheme;
                    // Restarts from the first code point, because the characters read so far were
                    // not a scheme. For example, "ab/c" is reparsed as relative.
                    p = -1;
                }
                break;

            case State::NoScheme:
                if (!base_ || (base_->has_opaque_path() && c != U'#')) {
                    return ParseError::MissingScheme;
                }
                // Only a fragment may follow a base with an opaque path. For example, base
                // "mailto:x" with "#y" gives "mailto:x#y".
                if (base_->has_opaque_path() && c == U'#') {
                    url_.scheme_ = base_->scheme_;
                    url_.opaque_path_ = base_->opaque_path_;
                    url_.query_ = base_->query_;
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (base_->scheme_ != "file") {
                    state_ = State::Relative;
                    --p;
                } else {
                    state_ = State::File;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == U'/' && at(p + 1) == U'/') {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state_ = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == U'/') {
                    state_ = State::Authority;
                } else {
                    state_ = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                url_.scheme_ = base_->scheme_;
                if (c == U'/' || (special() && c == U'\\')) {
                    state_ = State::RelativeSlash;
                } else {
                    copy_authority_from_base();
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == U'?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == U'#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    } else if (c != kEof) {
                        url_.query_.reset();
                        shorten_path();
                        state_ = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                // For special schemes '\\' counts as '/', so both "//" and "\\\\" lead to an
                // authority.
                if (special() && (c == U'/' || c == U'\\')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == U'/') {
                    state_ = State::Authority;
                } else {
                    copy_authority_from_base();
                    state_ = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                // Skips the second slash of "//". Any other code point is reread in the next
                // state, which skips further slashes.
                if (c == U'/' && at(p + 1) == U'/') {
                    ++p;
                } else {
                    --p;
                }
                state_ = State::SpecialAuthorityIgnoreSlashes;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != U'/' && c != U'\\') {
                    state_ = State::Authority;
                    --p;
                }
                break;

            case State::Authority:
                if (c == U'@') {
                    if (at_sign_seen_)
                        buffer_.insert(0, U"%40");
                    at_sign_seen_ = true;
                    for (char32_t cp : buffer_) {
                        // Only the first ':' splits the username from the password; later ones are
                        // percent-encoded into the password.
                        if (cp == U':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        detail::percent_encode_append(
                            password_token_seen_ ? url_.password_ : url_.username_, cp,
                            EncodeSet::Userinfo);
                    }
                    buffer_.clear();
                } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                           (special() && c == U'\\')) {
                    if (at_sign_seen_ && buffer_.empty())
                        return ParseError::HostMissing;
                    p -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::Host;
                } else {
                    buffer_.push_back(c);
                }
                break;

            case State::Host:
                if (c == U':' && !inside_brackets_) {
                    if (buffer_.empty())
                        return ParseError::HostMissing;
                    if (auto error = parse_host_into_url())
                        return error;
                    state_ = State::Port;
                } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                           (special() && c == U'\\')) {
                    --p;
                    if (special() && buffer_.empty())
                        return ParseError::HostMissing;
                    if (auto error = parse_host_into_url())
                        return error;
                    state_ = State::PathStart;
                } else {
                    if (c == U'[')
                        inside_brackets_ = true;
                    if (c == U']')
                        inside_brackets_ = false;
                    buffer_.push_back(c);
                }
                break;

            case State::Port:
                if (c != kEof && is_ascii_digit(c)) {
                    buffer_.push_back(c);
                } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                           (special() && c == U'\\')) {
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t d : buffer_) {
                            // Checking after each digit stops the sum before it can overflow;
                            // leading zeros are allowed, so "080" is 80.
                            port = port * 10 + (d - U'0');
                            if (port > 65535)
                                return ParseError::InvalidPort;
                        }
                        const auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url_.scheme_) == value) {
                            url_.port_.reset();
                        } else {
                            url_.port_ = value;
                        }
                        buffer_.clear();
                    }
                    state_ = State::PathStart;
                    --p;
                } else {
                    return ParseError::InvalidPort;
                }
                break;

            case State::File:
                url_.scheme_ = "file";
                url_.host_ = Host::empty();
                // Without a slash, a file URL relative to a file base inherits the base's host,
                // path and query, following the same pattern as the Relative state.
                if (c == U'/' || c == U'\\') {
                    state_ = State::FileSlash;
                } else if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == U'?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == U'#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    } else if (c != kEof) {
                        url_.query_.reset();
                        if (!starts_with_windows_drive_letter(remaining_from(p))) {
                            shorten_path();
                        } else {
                            url_.path_.clear();
                        }
                        state_ = State::Path;
                        --p;
                    }
                } else {
                    state_ = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == U'/' || c == U'\\') {
                    state_ = State::FileHost;
                } else {
                    if (base_ && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        if (!starts_with_windows_drive_letter(remaining_from(p)) &&
                            !base_->path_.empty() &&
                            is_normalized_windows_drive_letter(base_->path_[0])) {
                            url_.path_.push_back(base_->path_[0]);
                        }
                    }
                    state_ = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
                    --p;
                    if (is_windows_drive_letter(buffer_)) {
                        // The buffer is kept: it becomes the first path segment.
                        state_ = State::Path;
                    } else if (buffer_.empty()) {
                        url_.host_ = Host::empty();
                        state_ = State::PathStart;
                    } else {
                        if (auto error = parse_host_into_url())
                            return error;
                        if (url_.host_->kind() == Host::Kind::Domain &&
                            url_.host_->text() == "localhost") {
                            url_.host_ = Host::empty();
                        }
                        state_ = State::PathStart;
                    }
                } else {
                    buffer_.push_back(c);
                }
                break;

            case State::PathStart:
                if (special()) {
                    state_ = State::Path;
                    // For special schemes the leading '/' or '\\' is consumed here, and any other
                    // code point is reread by Path.
                    if (c != U'/' && c != U'\\')
                        --p;
                } else if (c == U'?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == U'#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    state_ = State::Path;
                    if (c != U'/')
                        --p;
                }
                break;

            case State::Path:
                if (c == kEof || c == U'/' || (special() && c == U'\\') || c == U'?' || c == U'#') {
                    const bool slash = c == U'/' || (special() && c == U'\\');
                    // An ending "..", or one followed by '?' or '#', leaves an empty last segment.
                    // "/a/b/.." gives segments [a, ""], serialized as "/a/".
                    if (is_double_dot(buffer_)) {
                        shorten_path();
                        if (!slash)
                            url_.path_.emplace_back();
                    } else if (is_single_dot(buffer_)) {
                        if (!slash)
                            url_.path_.emplace_back();
                    } else {
                        if (url_.scheme_ == "file" && url_.path_.empty() &&
                            is_windows_drive_letter(buffer_)) {
                            // Normalizes "C|" to "C:" when it is the first segment of a file path.
                            buffer_[1] = U':';
                        }
                        url_.path_.push_back(detail::percent_encode(buffer_, EncodeSet::Path));
                    }
                    buffer_.clear();
                    if (c == U'?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == U'#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    }
                } else {
                    buffer_.push_back(c);
                }
                break;

            case State::OpaquePath:
                if (c == U'?' || c == U'#') {
                    // Spaces that end an opaque path are dropped, so that the
                    // serialization parses back to the same path.
                    auto& path = *url_.opaque_path_;
                    while (!path.empty() && path.back() == ' ')
                        path.pop_back();
                }
                if (c == U'?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == U'#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    detail::percent_encode_append(*url_.opaque_path_, c, EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == U'#' || c == kEof) {
                    // Special schemes also encode the apostrophe. The whole buffered query is
                    // encoded at once on '#' or end of input.
                    const auto set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
                    *url_.query_ += detail::percent_encode(buffer_, set);
                    buffer_.clear();
                    if (c == U'#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    }
                } else {
                    buffer_.push_back(c);
                }
                break;

            case State::Fragment:
                if (c != kEof) {
                    detail::percent_encode_append(*url_.fragment_, c, EncodeSet::Fragment);
                }
                break;
        }
        // The loop stops only after kEof at index n was handled by a state that did not step back.
        if (p >= n)
            break;
    }
    return std::nullopt;
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
    return Parser::run(input, base);
}

// The base is parsed on its own. If that fails, the result is InvalidBase no matter what the input
// is.
std::expected<Url, ParseError> Url::parse(std::string_view input, std::string_view base) {
    auto base_url = Parser::run(base, nullptr);
    if (!base_url)
        return std::unexpected(ParseError::InvalidBase);
    return Parser::run(input, &*base_url);
}

// Credentials appear only when one of them is set, and ":password" only when the password is set.
// With exclude_fragment the fragment is left out.
std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty())
                out += ":" + password_;
            out += "@";
        }
        out += host_->serialize();
        if (port_)
            out += ":" + std::to_string(*port_);
    }
    // "/." keeps a path that starts with an empty segment from reading as
    // an authority when there is no host.
    if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty())
        out += "/.";
    out += pathname();
    if (query_)
        out += "?" + *query_;
    if (!exclude_fragment && fragment_)
        out += "#" + *fragment_;
    return out;
}

std::string Url::hostname() const {
    return host_ ? host_->serialize() : std::string();
}

std::string Url::host() const {
    if (!host_)
        return {};
    std::string out = host_->serialize();
    if (port_)
        out += ":" + std::to_string(*port_);
    return out;
}

std::string Url::port_string() const {
    return port_ ? std::to_string(*port_) : std::string();
}

// Opaque paths are returned unchanged; otherwise each segment gets a leading '/', so [a, ""] gives
// "/a/".
std::string Url::pathname() const {
    if (opaque_path_)
        return *opaque_path_;
    std::string out;
    for (const auto& segment : path_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// An empty query and a missing query both give "", as the hash does for the fragment.
std::string Url::search() const {
    return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
    return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

Origin Url::origin() const {
    // The inner URL is parsed without a base. Any failure or non-http(s) inner scheme gives an
    // opaque origin.
    if (scheme_ == "blob") {
        // A blob URL carries the origin of the http(s) URL in its path.
        auto inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return Origin::opaque();
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp") {
        return Origin::tuple(scheme_, *host_, port_);
    }
    return Origin::opaque();
}

}  // namespace zolvantia::url
