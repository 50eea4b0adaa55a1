#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zolvantia::json {

// What the next value of a reader is, as far as its first byte tells.
enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A number as it was written: an unsigned integer (no sign, no fraction, no
// exponent), a negative integer, or a floating-point number (a fraction, an
// exponent, or an integer too large for 64 bits).
struct Number {
    enum class Form : std::uint8_t { Unsigned, Signed, Float };
    Form form = Form::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    // For a Float that was written as an integer (beyond the 64-bit range): its
    // text, sign included, so that range errors can name it as an integer. Valid
    // until the next call on the reader that gave it.
    std::string_view integer_text{};
};

// A JSON value taken whole out of a stream and held in memory: objects keep
// their key order and their repeated keys, numbers keep the form they were
// written in. Read it again with a Reader built over it. Stored as a flat list
// of tokens, so that building, reading and destroying it never recurse.
class Content {
  public:
    Content() = default;

    bool empty() const { return items_.empty(); }
    // Kind of the held value; the content must not be empty.
    Kind kind() const;
    // Where the stream reader stood when the value had been collected; errors
    // found while reading the content again carry this position.
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    void set_position(std::size_t line, std::size_t column) {
        line_ = line;
        column_ = column;
    }

    // Building by hand (the readers build contents through Reader::collect).
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view text);
    void string(std::string_view text);
    void number(const Number& n);
    void boolean(bool value);
    void null();

  private:
    friend class Reader;
    enum class Token : std::uint8_t {
        Null,
        True,
        False,
        Unsigned,
        Signed,
        Float,
        WideInteger,  // an integer beyond 64 bits, kept as its text
        String,
        Key,
        BeginObject,
        EndObject,
        BeginArray,
        EndArray,
    };
    struct Item {
        Token token;
        std::uint32_t length = 0;  // text length
        std::uint64_t value = 0;   // text offset or number bits
    };
    void push_text(Token token, std::string_view text);

    std::vector<Item> items_;
    std::string text_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

}  // namespace zolvantia::json
