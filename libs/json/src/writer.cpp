/*
 * Writer produces compact JSON text into a caller-owned string, or into an internal buffer that is
 * handed to a sink callback in chunks. A stack of per-container flags decides where commas go, and
 * after_key_ keeps a comma out between a key and its value. Callers therefore only issue begin,
 * key, value and end calls in document order. write_content replays a Content tree through a
 * Reader into a Writer, and quote and escape_into build JSON string literals.
 */
#include "json/writer.hpp"

#include <charconv>

#include "json/reader.hpp"

namespace zolvantia::json {
namespace {

void escape_into(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    escape_into(out, text);
    return out;
}

Writer::Writer(std::string& out) : out_(&out) {}

// In sink mode every write goes to buffer_, which put hands to the sink once it reaches
// kBufferSize.
Writer::Writer(Sink sink) : out_(&buffer_), sink_(std::move(sink)) {
    buffer_.reserve(kBufferSize);
}

Writer::~Writer() = default;

// The buffer can pass kBufferSize by one write before it is flushed. In string mode there is no
// sink, so the target string only grows.
void Writer::put(std::string_view bytes) {
    out_->append(bytes);
    if (sink_ && buffer_.size() >= kBufferSize) {
        flush();
    }
}

void Writer::put(char c) {
    out_->push_back(c);
    if (sink_ && buffer_.size() >= kBufferSize) {
        flush();
    }
}

// Flushing an empty buffer does nothing. The destructor is defaulted, so bytes still buffered
// reach the sink only through a call to flush.
void Writer::flush() {
    if (sink_ && !buffer_.empty()) {
        sink_(buffer_);
        buffer_.clear();
    }
}

// For example, in [1,2] the first value only sets its container's flag and the second writes the
// comma first. A value at top level, outside any container, gets no comma.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_member_.empty()) {
        if (has_member_.back()) {
            put(',');
        }
        has_member_.back() = true;
    }
}

void Writer::begin_object() {
    before_value();
    put('{');
    has_member_.push_back(false);
}

void Writer::end_object() {
    has_member_.pop_back();
    put('}');
}

void Writer::begin_array() {
    before_value();
    put('[');
    has_member_.push_back(false);
}

void Writer::end_array() {
    has_member_.pop_back();
    put(']');
}

// The comma, if one is due, goes before the key; after_key_ then stops the value from adding a
// second one.
void Writer::key(std::string_view name) {
    before_value();
    // In sink mode out_ is the buffer, so escaping goes straight to it.
    escape_into(*out_, name);
    put(':');
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    before_value();
    escape_into(*out_, text);
    if (sink_ && buffer_.size() >= kBufferSize) {
        flush();
    }
}

void Writer::u64(std::uint64_t value) {
    before_value();
    // 24 chars hold the 20 digits of UINT64_MAX and the sign plus 19 digits of INT64_MIN.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void Writer::i64(std::int64_t value) {
    before_value();
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void Writer::boolean(bool value) {
    before_value();
    put(value ? std::string_view("true") : std::string_view("false"));
}

void Writer::null() {
    before_value();
    put(std::string_view("null"));
}

void Writer::raw_value(std::string_view json) {
    before_value();
    put(json);
}

// Walks the tree without recursion: after each value, the inner loop fetches the next key or
// element of the innermost container, or closes it and moves outward. It returns once the
// top-level value is complete.
void write_content(Writer& w, const Content& content) {
    Reader r(content);
    std::vector<bool> stack;  // true for an object
    std::string_view key;
    for (;;) {
        switch (r.peek()) {
            case Kind::Object:
                r.begin_object();
                w.begin_object();
                stack.push_back(true);
                break;
            case Kind::Array:
                r.begin_array();
                w.begin_array();
                stack.push_back(false);
                break;
            case Kind::String:
                w.string(r.string());
                break;
            case Kind::Number: {
                const Number n = r.number();
                if (n.form == Number::Form::Unsigned) {
                    w.u64(n.u);
                } else if (n.form == Number::Form::Signed) {
                    w.i64(n.i);
                } else {
                    char buffer[64];
                    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n.f);
                    std::string text(buffer, end);
                    // For example, 3.0 formats as "3" and is written as "3.0", so a float stays a
                    // float when read back.
                    if (text.find_first_of(".e") == std::string::npos) {
                        text += ".0";
                    }
                    w.raw_value(text);
                }
                break;
            }
            case Kind::Bool:
                w.boolean(r.boolean());
                break;
            case Kind::Null:
                r.null();
                w.null();
                break;
        }
        for (;;) {
            if (stack.empty()) {
                return;
            }
            if (stack.back()) {
                if (r.next_key(key)) {
                    w.key(key);
                    break;
                }
                w.end_object();
            } else {
                if (r.next_element()) {
                    break;
                }
                w.end_array();
            }
            stack.pop_back();
        }
    }
}

}  // namespace zolvantia::json
