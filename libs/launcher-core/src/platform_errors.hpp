#pragma once

#include "launcher-core/error.hpp"
#include "platform/error.hpp"

namespace zolvantia::core {

// A failure of the folder-handle layer as an Io error: an operating-system
// failure by its errno, a refused link or path by the layer's own description.
inline CoreError io_error(const platform::Error& error) {
    if (error.kind() == platform::ErrorKind::system) {
        return CoreError::io_os(error.code());
    }
    return CoreError::io_text(error.message());
}

}  // namespace zolvantia::core
