/*
 * Renders the loader install's error values, and the captured output of a finished process, as
 * one-line debug text. ForgeError::debug visits whichever alternative the error holds and prints
 * that alternative's name, followed by its fields in braces. Plain strings are quoted with
 * debug_quote and library coordinates go through gav_debug. A wrapped Mojang error or process
 * output is embedded through its own debug(), so nested failures appear inline.
 */
#include "tessarine/install/loader/error.hpp"

#include <fmt/format.h>

#include "json/debug_text.hpp"

namespace tessarine {

namespace {

using zolvantia::json::debug_quote;

// Wraps a coordinate's quoted text in Gav(...), so every coordinate field below prints in the same
// shape.
std::string gav_debug(const Gav& gav) {
    return fmt::format("Gav({})", debug_quote(gav.text()));
}

}  // namespace

std::string ProcessOutput::debug() const {
    // Doubled braces are fmt's escape for literal braces; both captured streams go through
    // debug_output rather than being quoted as text.
    return fmt::format("Output {{ status: ExitStatus(ExitStatus({})), stdout: {}, stderr: {} }}",
                       exit_code, zolvantia::json::debug_output(out),
                       zolvantia::json::debug_output(err));
}

std::string ForgeError::debug() const {
    // The if constexpr chain compiles only the branch for the type actually held, so each branch
    // may use that type's own members.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, MojError>) {
                // The inner Mojang error supplies its own text, which is nested inside
                // Mojang(...).
                return fmt::format("Mojang({})", v.debug());
            } else if constexpr (std::is_same_v<T, LatestVersionNotFound>) {
                return fmt::format("LatestVersionNotFound {{ game_version: {}, stable: {} }}",
                                   debug_quote(v.game_version), v.stable);
            } else if constexpr (std::is_same_v<T, InstallerNotFound>) {
                return fmt::format("InstallerNotFound {{ version: {} }}", debug_quote(v.version));
            } else if constexpr (std::is_same_v<T, MavenMetadataMalformed>) {
                // Alternatives that carry no fields print as their bare name.
                return "MavenMetadataMalformed";
            } else if constexpr (std::is_same_v<T, InstallerProfileNotFound>) {
                return "InstallerProfileNotFound";
            } else if constexpr (std::is_same_v<T, InstallerProfileIncoherent>) {
                return "InstallerProfileIncoherent";
            } else if constexpr (std::is_same_v<T, InstallerVersionMetadataNotFound>) {
                return "InstallerVersionMetadataNotFound";
            } else if constexpr (std::is_same_v<T, InstallerFileNotFound>) {
                return fmt::format("InstallerFileNotFound {{ entry: {} }}", debug_quote(v.entry));
            } else if constexpr (std::is_same_v<T, InstallerProcessorNotFound>) {
                return fmt::format("InstallerProcessorNotFound {{ name: {} }}", gav_debug(v.name));
            } else if constexpr (std::is_same_v<T, InstallerProcessorMainClassNotFound>) {
                return fmt::format("InstallerProcessorMainClassNotFound {{ name: {} }}",
                                   gav_debug(v.name));
            } else if constexpr (std::is_same_v<T, InstallerProcessDependencyNotFound>) {
                return fmt::format(
                    "InstallerProcessDependencyNotFound {{ name: {}, dependency: {} }}",
                    gav_debug(v.name), gav_debug(v.dependency));
            } else if constexpr (std::is_same_v<T, InstallerProcessorFailed>) {
                return fmt::format("InstallerProcessorFailed {{ name: {}, output: {} }}",
                                   gav_debug(v.name), v.output.debug());
            } else {
                // Every alternative not tested above ends up here, so an alternative added to the
                // variant without its own branch must have name, file and expected_sha1 members or
                // this will not compile.
                return fmt::format(
                    "InstallerProcessorCorrupted {{ name: {}, file: {}, expected_sha1: {} }}",
                    gav_debug(v.name), debug_quote(v.file.native()),
                    zolvantia::json::debug_bytes(v.expected_sha1));
            }
        },
        value);
}

}  // namespace tessarine
