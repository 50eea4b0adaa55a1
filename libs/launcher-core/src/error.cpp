/*
 * Builds and renders the core library's error values. Each CoreError carries a kind, a detail text
 * and an optional number, which is an errno for I/O errors and an HTTP status for network errors.
 * display gives the text shown to the user, where Network and Json details are hidden behind fixed
 * wording; debug keeps every detail. with_network_wording turns a network failure into an Invalid
 * error whose text names the failed step and adds a retry hint.
 */
#include "launcher-core/error.hpp"

#include <fmt/format.h>

#include "json/debug_text.hpp"

#include <cstring>

namespace zolvantia::core {
namespace {

// The system's message for an errno value, without trailing white space.
std::string os_message(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not be the buffer.
    std::string text = ::strerror_r(code, buffer, sizeof buffer);
    // Trailing spaces, tabs and line ends are stripped so the text sits cleanly before the "(os
    // error N)" suffix.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

CoreError CoreError::invalid(std::string_view text) {
    return CoreError(Kind::Invalid, std::string(text), std::nullopt);
}

CoreError CoreError::io_os(int code) {
    // The errno is kept as the code, so display and debug both append it.
    return CoreError(Kind::Io, os_message(code), code);
}

CoreError CoreError::io_text(std::string text) {
    return CoreError(Kind::Io, std::move(text), std::nullopt);
}

// The HTTP status shares the code slot with I/O errnos, and only debug shows it.
CoreError CoreError::network(std::string detail, std::optional<int> http_status) {
    return CoreError(Kind::Network, std::move(detail), http_status);
}

CoreError CoreError::json(std::string detail) {
    return CoreError(Kind::Json, std::move(detail), std::nullopt);
}

std::string CoreError::display() const {
    switch (kind_) {
        case Kind::Invalid:
            return detail_;
        case Kind::Io:
            if (code_) {
                return fmt::format("Ошибка файлов установки: {} (os error {})", detail_, *code_);
            }
            return fmt::format("Ошибка файлов установки: {}", detail_);
        case Kind::Network:
            // Network detail is never shown to the user, only this fixed message.
            return "Сервер не ответил или соединение прервано";
        case Kind::Json:
            return "Неверный формат данных сервера";
    }
    // Reached only for a kind value outside the enumeration, giving an empty text.
    return {};
}

std::string CoreError::debug() const {
    switch (kind_) {
        case Kind::Invalid:
            // Only the Invalid detail passes through debug_quote; the other kinds embed their
            // detail unquoted.
            return fmt::format("Invalid({})", zolvantia::json::debug_quote(detail_));
        case Kind::Io:
            if (code_) {
                return fmt::format("Io({} (os error {}))", detail_, *code_);
            }
            return fmt::format("Io({})", detail_);
        case Kind::Network:
            if (code_) {
                return fmt::format("Network(HTTP status {}: {})", *code_, detail_);
            }
            return fmt::format("Network({})", detail_);
        case Kind::Json:
            return fmt::format("Json({})", detail_);
    }
    return {};
}

std::string error_message(CoreError error) {
    return error.display();
}

// Non-network errors pass through unchanged. For a Network error and words W, the result is an
// Invalid error whose text is W followed by the fixed retry hint, so display shows it verbatim and
// any HTTP status is dropped.
CoreError with_network_wording(CoreError error, std::string_view words) {
    if (error.kind() != CoreError::Kind::Network) {
        return error;
    }
    return CoreError::invalid(
        fmt::format("{}. Проверь интернет и нажми «Повторить запуск».", words));
}

}  // namespace zolvantia::core
