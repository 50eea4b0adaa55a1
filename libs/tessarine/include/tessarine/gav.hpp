#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tessarine {

// A Maven coordinate "group:artifact:version[:classifier][@extension]".
// It owns its normal text (an explicit "@jar" is never stored) and finds its
// parts from their lengths, so a copy is one string and five small numbers.
// Immutable: the operations that change a part build a new coordinate.
class Gav {
  public:
    std::string_view text() const { return text_; }
    std::string_view group() const;
    std::string_view artifact() const;
    std::string_view version() const;
    std::optional<std::string_view> classifier() const;
    // "jar" when the coordinate names no extension.
    std::string_view extension() const;

    friend bool operator==(const Gav& a, const Gav& b) { return a.text_ == b.text_; }

  private:
    friend std::optional<Gav> parse_gav(std::string_view text);
    friend std::optional<Gav> new_gav(std::string_view group, std::string_view artifact,
                                      std::string_view version,
                                      std::optional<std::string_view> classifier,
                                      std::optional<std::string_view> extension);

    Gav() = default;

    std::string text_;
    std::uint16_t group_len_ = 0;
    std::uint16_t artifact_len_ = 0;
    std::uint16_t version_len_ = 0;
    std::uint16_t classifier_len_ = 0;  // 0: no classifier
    std::uint16_t extension_len_ = 0;   // 0: no extension, read as "jar"
};

// Texts of 65536 bytes or more never form a coordinate.
inline constexpr std::size_t kGavMaxLength = 65535;

// None for every text that is not a coordinate; the caller words the refusal.
std::optional<Gav> parse_gav(std::string_view text);

// Joins the parts into a coordinate; an empty part, a part holding ":" or "@"
// (which would read back as other parts) and a text that breaks the character
// rule or the length limit are refused; an extension "jar" is dropped.
std::optional<Gav> new_gav(std::string_view group, std::string_view artifact,
                           std::string_view version,
                           std::optional<std::string_view> classifier = std::nullopt,
                           std::optional<std::string_view> extension = std::nullopt);

std::optional<Gav> gav_with_version(const Gav& gav, std::string_view version);
std::optional<Gav> gav_with_classifier(const Gav& gav, std::optional<std::string_view> classifier);

// Relative path of the coordinate's file below a libraries folder: one folder
// per dot-separated piece of the group, the artifact, the version, then the
// file name.
std::filesystem::path gav_file_path(const Gav& gav);

// The same path with "/" between all components, for repository addresses and
// the "maven/" entries of installer jars.
std::string gav_url_path(const Gav& gav);

}  // namespace tessarine

template <>
struct std::hash<tessarine::Gav> {
    std::size_t operator()(const tessarine::Gav& gav) const noexcept {
        return std::hash<std::string_view>{}(gav.text());
    }
};

template <>
struct fmt::formatter<tessarine::Gav> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const tessarine::Gav& gav, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(gav.text(), ctx);
    }
};
