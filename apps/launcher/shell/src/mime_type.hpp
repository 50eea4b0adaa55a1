#pragma once

#include <optional>
#include <string_view>

namespace zolvantia::shell {

// The media type the page's file is served with, by its extension; none for a
// kind of file the page never ships, so that nothing is served as a guess.
std::optional<std::string_view> mime_type_for(std::string_view path);

}  // namespace zolvantia::shell
