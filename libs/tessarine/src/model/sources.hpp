#pragma once

#include <expected>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>

#include "json/document.hpp"
#include "json/reader.hpp"
#include "platform/file_io.hpp"
#include "tessarine/document.hpp"

namespace tessarine::detail {

// The file entry points of the documents: one JSON value read through the
// 8 KiB reader, which stops at the value's end (what follows is not looked at).

template <class Read>
auto read_descriptor(int fd, Read&& read)
    -> std::expected<std::invoke_result_t<Read, zolvantia::json::Reader&>, DocumentError> {
    return zolvantia::json::capture([&] {
        zolvantia::json::Reader reader = zolvantia::json::Reader::from_descriptor(fd);
        return read(reader);
    });
}

// The file is opened the platform's one way: only a regular file, never a pipe that
// would wait for a writer. A failure to open is a DocumentError without position.
template <class Read>
auto read_path(const std::filesystem::path& path, Read&& read)
    -> std::expected<std::invoke_result_t<Read, zolvantia::json::Reader&>, DocumentError> {
    auto opened = zolvantia::platform::open_regular_file(path);
    if (!opened) {
        return std::unexpected(DocumentError(
            std::error_code(opened.error().code(), std::generic_category()).message(), 0, 0));
    }
    return read_descriptor(opened->fd.get(), std::forward<Read>(read));
}

}  // namespace tessarine::detail
