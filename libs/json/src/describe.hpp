#pragma once

#include <string>
#include <string_view>

#include "json/content.hpp"

namespace zolvantia::json {

// The descriptions of found values inside invalid-type and invalid-value
// errors: "integer `5`", "floating point `5.0`", "string \"x\"".
std::string describe_float(double value);
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);

}  // namespace zolvantia::json
