#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace zolvantia::json {

// One step of the path from a document's root to the element being read.
struct PathStep {
    enum class Kind { Key, Index, Unnamed };
    Kind kind = Kind::Unnamed;
    std::string key;
    std::size_t index = 0;

    bool operator==(const PathStep&) const = default;
};

// The one error of every document read: the reader's message, the line and
// column where the reader stood, and the path of the failing element.
// Thrown inside the library; the entry points of document.hpp hand it out as
// the error of a std::expected.
class DocumentError : public std::exception {
  public:
    DocumentError(std::string message, std::size_t line, std::size_t column);

    // The reader's message alone, without position or path.
    const std::string& message() const { return message_; }
    // 1-based line; 0 when the error has no position.
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    // Steps from the root to the failing element.
    std::vector<PathStep> path() const;

    // "downloads.client.sha1", "libraries[3].name"; empty when the path
    // holds no key and no list position.
    std::string path_text() const;
    // The message with " at line L column C" (when positioned).
    std::string located_message() const;
    // The full text: path, ": ", located message; the located message alone
    // for an empty path.
    std::string text() const;
    const char* what() const noexcept override;

    // Used while an error travels out of nested values: steps are added from
    // the innermost outwards.
    void prepend_key(std::string_view key);
    void prepend_index(std::size_t index);
    void prepend_unnamed();

  private:
    std::string message_;
    std::size_t line_;
    std::size_t column_;
    std::vector<PathStep> reversed_path_;
    mutable std::string what_;
};

}  // namespace zolvantia::json
