#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/content.hpp"

namespace zolvantia::app {

// The keyed arguments of one call, read from its JSON object on first use. A
// missing or malformed argument is refused with the window's own English
// text, which names the command and the key; the command then does not run.
class Arguments {
  public:
    Arguments(std::string command, std::string body)
        : command_(std::move(command)), body_(std::move(body)) {}

    // A JSON string.
    std::expected<std::string, std::string> text(std::string_view key);
    // true or false.
    std::expected<bool, std::string> boolean(std::string_view key);
    // An integer from 0 to 4294967295 written without fraction or exponent.
    std::expected<std::uint32_t, std::string> u32(std::string_view key);

    const std::string& command() const { return command_; }

  private:
    // The value of `key`, or the refusal for a missing key.
    std::expected<const json::Content*, std::string> value(std::string_view key);
    std::string invalid(std::string_view key, std::string_view reason) const;

    std::string command_;
    std::string body_;
    bool parsed_ = false;
    // Empty when the body is not a JSON object.
    std::map<std::string, json::Content, std::less<>> values_;
};

}  // namespace zolvantia::app
