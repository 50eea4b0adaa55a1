#include "launcher-core/account/session.hpp"

#include <fmt/format.h>

#include "json/json.hpp"
#include "uuid_form.hpp"

namespace zolvantia::core {

const json::Record<Profile>& json_record(json::tag<Profile>) {
    static const json::Record<Profile> record{"Profile",
                                              {
                                                  json::field<&Profile::id>("id"),
                                                  json::field<&Profile::name>("name"),
                                              }};
    return record;
}

namespace {

// The access token goes out in a header ("Bearer ..."): a line break in it
// would end that header and start one of the token's choosing, and a NUL would
// cut it short. A session that carries such a token is malformed wherever it
// is read from, the service's replies or the credential store.
std::string read_access_token(json::Reader& r) {
    std::string token = json::Codec<std::string>::read(r);
    if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        r.fail("the access token holds a line break or NUL");
    }
    return token;
}

}  // namespace

const json::Record<Session>& json_record(json::tag<Session>) {
    static const json::Record<Session> record{
        "Session",
        {
            json::field<&Session::access_token, &read_access_token>("accessToken"),
            json::field<&Session::client_token>("clientToken"),
            json::field<&Session::selected_profile>("selectedProfile"),
        }};
    return record;
}

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The reader's message can quote the offending value ("invalid type: string
// \"...\""), and that value may be a token; keep only what carries no value.
std::string safe_detail(std::string_view record, const json::DocumentError& error) {
    std::string where = error.path_text();
    std::string detail =
        fmt::format("{} {}at line {} column {}", record, where.empty() ? "" : where + " ",
                    error.line(), error.column());
    if (error.message().find('"') == std::string::npos) {
        detail += ": " + error.message();
    }
    return detail;
}

// The reader passes over unknown keys at any depth; the records' own limit holds
// for them: 128 levels, the record's own object counted, and no more.
constexpr int kMaxNesting = 128;

bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxNesting) {
                return true;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

template <class T>
Result<T> read_record(std::string_view name, std::string_view text) {
    if (nests_too_deep(text)) {
        return std::unexpected(CoreError::json(fmt::format("{}: recursion limit exceeded", name)));
    }
    auto value = json::read_document<T>(text);
    if (!value) {
        return std::unexpected(CoreError::json(safe_detail(name, value.error())));
    }
    return std::move(*value);
}

}  // namespace

bool is_game_name(std::string_view name) {
    if (name.size() < 3 || name.size() > 16) {
        return false;
    }
    for (const char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool is_profile_uuid(std::string_view text) {
    switch (text.size()) {
        case 32:
            for (const char c : text) {
                if (!json::is_hex_digit(c)) {
                    return false;
                }
            }
            return true;
        case 36:
            return is_hyphenated_uuid(text);
        case 38:
            return text.front() == '{' && text.back() == '}' &&
                   is_hyphenated_uuid(text.substr(1, 36));
        case 45:
            return equals_ignoring_ascii_case(text.substr(0, 9), "urn:uuid:") &&
                   is_hyphenated_uuid(text.substr(9));
        default:
            return false;
    }
}

Result<void> check_account_profile(const Session& session) {
    const bool valid = is_profile_uuid(session.selected_profile.id) &&
                       is_game_name(session.selected_profile.name) &&
                       !session.access_token.empty() && session.access_token.size() <= 16'384 &&
                       !session.client_token.empty() && session.client_token.size() <= 1'024;
    if (!valid) {
        return invalid(kBadProfileText);
    }
    return {};
}

std::string write_profile(const Profile& profile) {
    return json::write_document(profile);
}

std::string write_session(const Session& session) {
    return json::write_document(session);
}

Result<Profile> read_profile(std::string_view text) {
    return read_record<Profile>("Profile", text);
}

Result<Session> read_session(std::string_view text) {
    return read_record<Session>("Session", text);
}

}  // namespace zolvantia::core
