#pragma once

#include <expected>
#include <filesystem>
#include <type_traits>

#include "json/document.hpp"
#include "json/reader.hpp"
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

template <class Read>
auto read_path(const std::filesystem::path& path, Read&& read)
    -> std::expected<std::invoke_result_t<Read, zolvantia::json::Reader&>, DocumentError> {
    return zolvantia::json::capture([&] {
        zolvantia::json::Reader reader = zolvantia::json::Reader::open_file(path);
        return read(reader);
    });
}

}  // namespace tessarine::detail
