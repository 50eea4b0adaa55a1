#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.hpp"

namespace zolvantia::json {

// The compact writer: no white space anywhere, keys in the order they are
// written, commas placed by the writer. Strings are escaped as the records
// need: the quotation mark, the backslash and U+0000..U+001F (\b \t \n \f \r,
// the others as \u00xx in lower case); everything else, "/" and non-ASCII
// UTF-8 included, is written as it is.
//
// The output goes to a string, or through an 8 KiB buffer to a sink (a
// file): torn writes are the caller's business (write the bytes to a
// temporary file and rename, `atomic_write` of the platform layer).
class Writer {
  public:
    using Sink = std::function<void(std::string_view)>;
    static constexpr std::size_t kBufferSize = 8192;

    // Appends to `out`.
    explicit Writer(std::string& out);
    // Hands full buffers to `sink`; call flush() at the end.
    explicit Writer(Sink sink);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void string(std::string_view text);
    void u64(std::uint64_t value);
    void i64(std::int64_t value);
    void boolean(bool value);
    void null();
    // Already-formed JSON text for one value.
    void raw_value(std::string_view json);

    // Passes buffered bytes to the sink (nothing for a string writer).
    void flush();

  private:
    void before_value();
    void put(std::string_view bytes);
    void put(char c);

    std::string* out_;
    std::string buffer_;
    Sink sink_;
    // One flag per open container: whether a member was written already.
    std::vector<bool> has_member_;
    bool after_key_ = false;
};

// Writes a held value back, compactly, keys in their held order.
void write_content(Writer& w, const Content& content);

// The escaped form of a text, quotes included.
std::string quote(std::string_view text);

}  // namespace zolvantia::json
