#pragma once

#include <string>
#include <string_view>

#include "json/record.hpp"
#include "launcher-core/error.hpp"

namespace zolvantia::core {

// The game profile of the signed-in account.
struct Profile {
    std::string id;    // the player's UUID as the account service writes it
    std::string name;  // the player's name

    bool operator==(const Profile&) const = default;
};

// A signed-in session: the tokens the account service issued and the profile they
// belong to.
struct Session {
    std::string access_token;
    std::string client_token;  // made by the launcher for the sign-in
    Profile selected_profile;

    bool operator==(const Session&) const = default;
};

inline constexpr std::string_view kBadProfileText = "Сервер авторизации вернул неверный профиль";

// True for a UUID in one of its four usual text forms: 32 hexadecimal digits; the
// 8-4-4-4-12 hyphenated form; that form in curly braces; that form behind the
// "urn:uuid:" prefix (prefix in any letter case). Digits of either case.
bool is_profile_uuid(std::string_view text);

// 3 to 16 bytes, each an ASCII letter, digit or underscore: a name that can stand
// as the game's user name.
bool is_game_name(std::string_view name);

// Every session is checked before the launcher accepts or uses it: the profile id
// is a UUID, the name can stand as the game's user name (3 to 16 ASCII letters,
// digits or underscores), and the tokens are 1 to 16,384 and 1 to 1,024 bytes.
// Fails with Invalid kBadProfileText.
Result<void> check_account_profile(const Session& session);

// The JSON tables of the two records, for the records that hold one.
const json::Record<Profile>& json_record(json::tag<Profile>);
const json::Record<Session>& json_record(json::tag<Session>);

// Compact JSON: {"id":..,"name":..}.
std::string write_profile(const Profile& profile);
// Compact JSON with the keys accessToken, clientToken, selectedProfile.
std::string write_session(const Session& session);

// Exactly one record, white space around it allowed. Every key of the record once,
// other keys skipped; the array form in declared order is read too. A failure is
// Json; its detail names where the text broke but never quotes a value from it, so
// a token cannot reach a log through it.
Result<Profile> read_profile(std::string_view text);
Result<Session> read_session(std::string_view text);

}  // namespace zolvantia::core
