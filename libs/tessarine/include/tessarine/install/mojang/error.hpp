#pragma once

#include <string>
#include <variant>

#include "tessarine/install/base/error.hpp"

namespace tessarine {

// The Mojang layer's error: every failure of the base installer below it, unchanged,
// and the layer's own.
struct MojError {
    struct LwjglFixNotFound {
        std::string version;
    };

    std::variant<BaseError, LwjglFixNotFound> value;

    const BaseError* base() const { return std::get_if<BaseError>(&value); }
    std::string debug() const;
};

}  // namespace tessarine
