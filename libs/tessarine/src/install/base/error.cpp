/*
 * Renders the install's errors as debug text and builds the Internal form of BaseError. Each
 * factory (io, platform, json, custom) boxes its cause in a shared error object and pairs it with
 * an origin text saying where it happened. BaseError::debug visits the variant and renders each
 * alternative as its name with its fields, with strings quoted by debug_quote.
 */
#include "tessarine/install/base/error.hpp"

#include <fmt/format.h>

#include <cstring>

#include "json/debug_text.hpp"

namespace tessarine {

using zolvantia::json::debug_quote;

std::string CustomError::debug() const {
    // Only the message is quoted; the kind is printed bare.
    return fmt::format("Custom {{ kind: {}, error: {} }}", kind_, debug_quote(message_));
}

std::string PlatformError::debug() const {
    // The system kind, and any kind not matched below, prints as "Os".
    const char* kind = "Os";
    switch (error_.kind()) {
        case zolvantia::platform::ErrorKind::system:
            break;
        case zolvantia::platform::ErrorKind::link:
            kind = "Link";
            break;
        case zolvantia::platform::ErrorKind::escape:
            kind = "Escape";
            break;
    }
    return fmt::format("{} {{ code: {}, message: {} }}", kind, error_.code(),
                       debug_quote(error_.message()));
}

std::string JsonError::debug() const {
    // Line and column are printed as plain numbers, unquoted.
    return fmt::format("Json {{ path: {}, message: {}, line: {}, column: {} }}",
                       debug_quote(error_.path_text()), debug_quote(error_.message()),
                       error_.line(), error_.column());
}

std::string ArchiveError::debug() const {
    return fmt::format("Archive {{ message: {} }}", debug_quote(message_));
}

// Every factory below boxes its cause with make_shared and comes through here, so all of them
// yield the Internal alternative.
BaseError BaseError::internal(BoxedErrorPtr error, std::string origin) {
    return BaseError{Internal{std::move(error), std::move(origin)}};
}

BaseError BaseError::io(int error_number, std::string origin) {
    return internal(std::make_shared<IoError>(error_number), std::move(origin));
}

BaseError BaseError::platform(zolvantia::platform::Error error, std::string origin) {
    return internal(std::make_shared<PlatformError>(std::move(error)), std::move(origin));
}

BaseError BaseError::json(DocumentError error, std::string origin) {
    return internal(std::make_shared<JsonError>(std::move(error)), std::move(origin));
}

BaseError BaseError::custom(std::string kind, std::string message, std::string origin) {
    return internal(std::make_shared<CustomError>(std::move(kind), std::move(message)),
                    std::move(origin));
}

BaseError BaseError::from_write_error(const VersionWriteError& error) {
    // A write error that carries an errno becomes an io error. Without one, its message is kept as
    // custom text of kind InvalidData.
    if (error.code) {
        return io(error.code.value(), error.origin);
    }
    return custom("InvalidData", error.message, error.origin);
}

std::string path_text(const std::filesystem::path& path) {
    // The native string is returned unchanged, with no conversion of its bytes.
    return path.native();
}

std::string BaseError::debug() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The last branch reads `error` and `origin`, so any alternative not named above must
            // have both. A null error prints as None.
            if constexpr (std::is_same_v<T, HierarchyLoop>) {
                return fmt::format("HierarchyLoop {{ version: {} }}", debug_quote(v.version));
            } else if constexpr (std::is_same_v<T, VersionNotFound>) {
                return fmt::format("VersionNotFound {{ version: {} }}", debug_quote(v.version));
            } else if constexpr (std::is_same_v<T, AssetsNotFound>) {
                return fmt::format("AssetsNotFound {{ id: {} }}", debug_quote(v.id));
            } else if constexpr (std::is_same_v<T, ClientNotFound>) {
                // Alternatives without fields print their bare names.
                return "ClientNotFound";
            } else if constexpr (std::is_same_v<T, LibraryNotFound>) {
                return fmt::format("LibraryNotFound {{ name: Gav({}) }}",
                                   debug_quote(v.name.text()));
            } else if constexpr (std::is_same_v<T, JvmNotFound>) {
                return fmt::format("JvmNotFound {{ major_version: {} }}", v.major_version);
            } else if constexpr (std::is_same_v<T, MainClassNotFound>) {
                return "MainClassNotFound";
            } else if constexpr (std::is_same_v<T, DownloadResourcesCancelled>) {
                return "DownloadResourcesCancelled";
            } else if constexpr (std::is_same_v<T, Download>) {
                return fmt::format("Download {{ batch: {} }}", debug_text(v.batch));
            } else {
                return fmt::format("Internal {{ error: {}, origin: {} }}",
                                   v.error ? v.error->debug() : std::string("None"),
                                   debug_quote(v.origin));
            }
        },
        value);
}

}  // namespace tessarine
