#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/document_error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace zolvantia::json {

// Runs a read and hands a DocumentError out as a value.
template <class F>
auto capture(F&& f) -> std::expected<std::invoke_result_t<F>, DocumentError> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::invoke(std::forward<F>(f));
            return {};
        } else {
            return std::invoke(std::forward<F>(f));
        }
    } catch (DocumentError& e) {
        return std::unexpected(std::move(e));
    }
}

// What may follow the value: only white space (whole documents, the
// launcher's records), or anything, unread (the readers that stop at the end
// of their value).
enum class Trailing { Refuse, Ignore };

template <class T>
T read_value(Reader& r, Trailing trailing = Trailing::Refuse) {
    T value = Codec<T>::read(r);
    if (trailing == Trailing::Refuse) {
        r.finish();
    }
    return value;
}

template <class T>
std::expected<T, DocumentError> read_document(std::string_view text,
                                              Trailing trailing = Trailing::Refuse) {
    return capture([&] {
        Reader r(text);
        return read_value<T>(r, trailing);
    });
}

template <class T>
std::expected<T, DocumentError> read_document(ByteStream& stream,
                                              Trailing trailing = Trailing::Refuse) {
    return capture([&] {
        Reader r(stream);
        return read_value<T>(r, trailing);
    });
}

// Opening failures are DocumentErrors without position.
template <class T>
std::expected<T, DocumentError> read_document_file(const std::filesystem::path& path,
                                                   Trailing trailing = Trailing::Refuse) {
    return capture([&] {
        Reader r = Reader::open_file(path);
        return read_value<T>(r, trailing);
    });
}

// The compact bytes of a value (Codec<T>::write).
template <class T>
std::string write_document(const T& value) {
    std::string out;
    Writer w(out);
    Codec<T>::write(w, value);
    return out;
}

}  // namespace zolvantia::json
