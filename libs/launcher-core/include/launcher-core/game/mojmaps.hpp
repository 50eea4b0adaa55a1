#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher-core/http.hpp"

namespace zolvantia::core {

// Where the game vendor's client mappings may come from, and how the request
// is made; the defaults are the launcher's.
struct MappingsOptions {
    std::string data_host = "piston-data.mojang.com";
    HttpClientOptions http{};
};

// The loader's mappings task, done by the launcher: the client mappings of
// 1.21.1, with the size and SHA-1 of the installed version document, downloaded
// once and written only to their place below `runtime_folder`. Answers whether
// the arguments were that task (false: the installer runs the processor
// itself); a failure is an English text for the install's error.
std::expected<bool, std::string> verify_mojang_mappings(const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& runtime_folder,
                                                        const MappingsOptions& options = {});

// The element after the first "--output"; none when it is absent or last.
std::optional<std::string> find_output_arg(const std::vector<std::string>& arguments);

// Whether one of the path's components is "..".
bool has_parent_component(const std::filesystem::path& path);

// One GET of `url`; the body must have exactly `size` bytes and the SHA-1
// `sha1` (40 lowercase hexadecimal digits, compared as text).
std::expected<std::string, std::string> download_mappings(std::string_view url, std::uint64_t size,
                                                          std::string_view sha1,
                                                          const HttpClientOptions& http = {});

}  // namespace zolvantia::core
