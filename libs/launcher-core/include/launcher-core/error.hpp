#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zolvantia::core {

// The one failure type of the launcher's own code. Commands turn it into the
// single Russian text they answer with `error_message`.
class CoreError {
  public:
    enum class Kind { Invalid, Io, Network, Json };

    // A complete text for the player; shown as it is.
    static CoreError invalid(std::string_view text);
    // A failed operating-system call, by its errno value.
    static CoreError io_os(int code);
    // A file or process failure described by the program itself.
    static CoreError io_text(std::string text);
    // A transport failure or an HTTP error status; the detail is never shown.
    static CoreError network(std::string detail, std::optional<int> http_status = std::nullopt);
    // A record that did not read or write; the detail (with line and column) is never shown.
    static CoreError json(std::string detail);

    Kind kind() const { return kind_; }
    // Invalid: the text; Io: the error's own text; Network and Json: the hidden detail.
    const std::string& detail() const { return detail_; }
    std::optional<int> os_code() const { return code_; }
    std::optional<int> http_status() const { return kind_ == Kind::Network ? code_ : std::nullopt; }

    // The player's text for this error.
    std::string display() const;
    // The kind's name with the carried value, for diagnostics.
    std::string debug() const;

    bool operator==(const CoreError&) const = default;

  private:
    CoreError(Kind kind, std::string detail, std::optional<int> code)
        : kind_(kind), detail_(std::move(detail)), code_(code) {}

    Kind kind_;
    std::string detail_;
    std::optional<int> code_;
};

template <class T>
using Result = std::expected<T, CoreError>;

// How a step fails with a ready text for the player: `return invalid(kText);`.
inline std::unexpected<CoreError> invalid(std::string_view text) {
    return std::unexpected(CoreError::invalid(text));
}

// The text a failing command answers.
std::string error_message(CoreError error);

// A step with its own words for a network failure: a Network error becomes the
// Invalid text "<words>. Проверь интернет и нажми «Повторить запуск»." without the
// transport detail; any other error passes through unchanged.
CoreError with_network_wording(CoreError error, std::string_view words);

}  // namespace zolvantia::core
