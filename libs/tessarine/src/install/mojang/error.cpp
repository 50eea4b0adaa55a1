/*
 * Builds MojError's debug text: a wrapped base error appears as Base(...) around its own debug
 * text, otherwise the LwjglFixNotFound version is shown quoted.
 */
#include "tessarine/install/mojang/error.hpp"

#include <fmt/format.h>

#include "json/debug_text.hpp"

namespace tessarine {

std::string MojError::debug() const {
    if (const BaseError* inner = base()) {
        return fmt::format("Base({})", inner->debug());
    }
    return fmt::format("LwjglFixNotFound {{ version: {} }}",
                       zolvantia::json::debug_quote(std::get<LwjglFixNotFound>(value).version));
}

}  // namespace tessarine
