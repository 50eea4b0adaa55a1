#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.hpp"
#include "json/document_error.hpp"

namespace zolvantia::json {

// A source of bytes for the streaming reader (a file, an entry of an
// archive). read() fills up to `size` bytes and returns how many it gave;
// 0 means the end. Failures are thrown (any std::exception); the reader turns
// them into a DocumentError.
class ByteStream {
  public:
    virtual ~ByteStream() = default;
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// The pull reader of JSON text. Three sources behave alike: memory, a
// ByteStream, and a file (both read through an 8 KiB buffer); a fourth form
// reads a Content again. It reads one value and stops; finish() is the
// whole-document check.
//
// Nesting budget: opening an object or array through begin_object(),
// begin_array() or collect() takes one unit of 128 and closing it gives it
// back; when one unit is left, opening fails with "recursion limit exceeded".
// skip() passes over a value of any depth without touching the budget.
//
// String views returned by string() and next_key() are valid until the next
// call on the reader (or, for a content reader, as long as the content).
class Reader {
  public:
    static constexpr std::size_t kBufferSize = 8192;
    static constexpr int kNestingBudget = 128;

    // Reads JSON text held in memory; the text must outlive the reader.
    explicit Reader(std::string_view text);
    // Streams from a byte source, which must outlive the reader.
    explicit Reader(ByteStream& stream);
    // Reads a collected value again; errors carry the content's position and
    // no path steps of their own.
    explicit Reader(const Content& content);
    // Streams a file; failure to open is a DocumentError without position. It opens
    // whatever the path names: a file that may be something else (a pipe planted in
    // the game's runtime) is opened by the caller, the one way that looks first, and
    // read with from_descriptor.
    static Reader open_file(const std::filesystem::path& path);
    // Streams from an open descriptor, which stays the caller's.
    static Reader from_descriptor(int fd);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // Kind of the next value (skips white space). Fails at the end of the
    // input or before a byte that starts no value.
    Kind peek();

    // Objects: begin_object(), then next_key() until it gives false.
    void begin_object();
    bool next_key(std::string_view& key);
    // Arrays: begin_array(), then next_element() until it gives false; each
    // true is followed by reading one value.
    void begin_array();
    bool next_element();
    // After reading the elements a caller wants: the array must end here.
    // Stream readers fail with "trailing comma"/"trailing characters",
    // content readers with the invalid-length error.
    void end_array(std::size_t elements_read);

    std::string_view string();
    Number number();
    bool boolean();
    void null();

    // Passes over one value, checking that it is well-formed, iteratively.
    void skip();
    // Takes one value whole, using the nesting budget for its levels.
    Content collect();
    // Appends one value to a content being built.
    void collect_into(Content& content);

    // Whole-document mode: only white space may follow the value.
    void finish();

    // True for the streaming forms; content readers add no path steps.
    bool tracks_path() const { return content_ == nullptr; }
    bool is_content() const { return content_ != nullptr; }

    std::size_t line() const;
    std::size_t column() const;

    // Errors at the reader's position.
    [[noreturn]] void fail(std::string message) const;
    // "invalid type: <what the next value is>, expected <expected>"; consumes
    // a scalar value to describe it.
    [[noreturn]] void invalid_type(std::string_view expected);
    // Describes the next value as the type errors do ("integer `5`",
    // "string \"x\"", "sequence", ...), consuming scalars.
    std::string describe_next();

  private:
    Reader();
    bool fill();
    int peek_byte();
    int skip_ws();
    std::uint64_t offset() const;
    void enter();
    void leave() { ++budget_; }
    bool next_key_raw(std::string_view& key);
    bool next_element_raw();
    void begin_raw(char open);
    template <bool Keep>
    std::string_view scan_string();
    void scan_string_slow(bool keep);
    void parse_escape(bool keep);
    std::uint32_t hex4();
    Number scan_number(bool convert);
    void expect_ident(std::string_view rest);
    [[noreturn]] void fail_here(std::string message) const;

    // Stream state.
    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    const char* base_ = nullptr;  // start of the current buffer
    std::uint64_t consumed_ = 0;  // bytes before base_
    std::uint64_t line_ = 1;
    std::uint64_t line_start_ = 0;
    std::unique_ptr<char[]> buffer_;
    ByteStream* stream_ = nullptr;
    std::unique_ptr<ByteStream> owned_stream_;
    std::string scratch_;
    std::string key_scratch_;
    std::string number_scratch_;
    // Content state.
    const Content* content_ = nullptr;
    std::size_t item_ = 0;

    int budget_ = kNestingBudget;
    bool first_ = false;  // just after '{' or '['
};

}  // namespace zolvantia::json
