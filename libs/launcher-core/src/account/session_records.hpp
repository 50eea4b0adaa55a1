#pragma once

// The JSON tables of the session records, for other records of the account code
// that hold a Session or a Profile.
#include "json/record.hpp"
#include "launcher-core/account/session.hpp"

namespace zolvantia::core {

const json::Record<Profile>& json_record(json::tag<Profile>);
const json::Record<Session>& json_record(json::tag<Session>);

}  // namespace zolvantia::core
