/*
 * Builds the error thrown for bad documents: a message, an optional line and column, and a path of
 * keys and indexes to the failing value. Steps are pushed innermost first as the error passes
 * outward through enclosing containers, so reversed_path_ ends with the outermost step and path()
 * and path_text() read it backward. text() joins the path, the message and the position, and
 * what() caches that in what_.
 */
#include "json/document_error.hpp"

#include <algorithm>

namespace zolvantia::json {

DocumentError::DocumentError(std::string message, std::size_t line, std::size_t column)
    : message_(std::move(message)), line_(line), column_(column) {}

std::vector<PathStep> DocumentError::path() const {
    return {reversed_path_.rbegin(), reversed_path_.rend()};
}

// Steps read outermost first, each key after the first taking a dot and each index a bracket.
// Example: prepend_key("b"), prepend_index(2), prepend_key("a") give "a[2].b".
std::string DocumentError::path_text() const {
    const bool named =
        std::any_of(reversed_path_.begin(), reversed_path_.end(),
                    [](const PathStep& s) { return s.kind != PathStep::Kind::Unnamed; });
    // A path of only unnamed steps, or none, adds nothing to the text, so no "?.?" prefix is
    // shown.
    if (!named) {
        return {};
    }
    std::string out;
    bool first = true;
    for (auto it = reversed_path_.rbegin(); it != reversed_path_.rend(); ++it) {
        switch (it->kind) {
            case PathStep::Kind::Key:
                if (!first) {
                    out += '.';
                }
                out += it->key;
                break;
            case PathStep::Kind::Index:
                out += '[';
                out += std::to_string(it->index);
                out += ']';
                break;
            case PathStep::Kind::Unnamed:
                if (!first) {
                    out += '.';
                }
                out += '?';
                break;
        }
        first = false;
    }
    return out;
}

std::string DocumentError::located_message() const {
    if (line_ == 0) {
        return message_;
    }
    return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

std::string DocumentError::text() const {
    std::string path = path_text();
    if (path.empty()) {
        return located_message();
    }
    return path + ": " + located_message();
}

const char* DocumentError::what() const noexcept {
    // what() is noexcept, so if building the text throws, for example on allocation, the bare
    // message is returned instead.
    try {
        what_ = text();
    } catch (...) {
        return message_.c_str();
    }
    return what_.c_str();
}

void DocumentError::prepend_key(std::string_view key) {
    reversed_path_.push_back(PathStep{PathStep::Kind::Key, std::string(key), 0});
}

void DocumentError::prepend_index(std::size_t index) {
    reversed_path_.push_back(PathStep{PathStep::Kind::Index, {}, index});
}

void DocumentError::prepend_unnamed() {
    reversed_path_.push_back(PathStep{PathStep::Kind::Unnamed, {}, 0});
}

}  // namespace zolvantia::json
