/*
 * Reads JSON one value at a time at the caller's request, from a text view, a buffered byte stream
 * or a Content recorded earlier, and formats the found-value descriptions used in type errors. The
 * caller drives the parse: peek() names the next kind, begin_object with next_key and begin_array
 * with next_element or end_array walk containers, the scalar readers consume one value each, and
 * finish() rejects anything left after the top value. Over text, cur_, end_ and base_ bound the
 * bytes at hand, fill() refills them from the stream, and line_, line_start_ and consumed_ turn
 * positions into a line and column for each DocumentError. collect() records one whole value as a
 * flat list of Content items plus one shared text buffer, and a Reader built on that Content
 * replays it with item_ as its cursor. Strings come back as views into the input, the stream
 * buffer or scratch space, so one held in the buffer or scratch can change at a later read.
 */
#include "json/reader.hpp"

#include "json/debug_text.hpp"
#include "json/hex.hpp"

#include "describe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace zolvantia::json {
namespace {

// A ByteStream over a file descriptor; copying is deleted so that only one object can close an
// owned descriptor.
class FdStream final : public ByteStream {
  public:
    FdStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FdStream() override {
        if (owned_) {
            ::close(fd_);
        }
    }
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    // Returns 0 at end of input; an interrupted read is retried, and any other failure throws
    // std::system_error, which fill() turns into a DocumentError at the current position.
    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                throw std::system_error(errno, std::generic_category(), "read");
            }
        }
    }

  private:
    int fd_;
    bool owned_;
};

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Encodes one code point as 1 to 4 UTF-8 bytes; parse_escape passes only values up to U+10FFFF
// that are not surrogates. Example: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) =
// 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of a UTF-8 sequence from its lead byte and the accepted range of its
// second byte; 0 for a byte that cannot lead.
struct Utf8Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

// The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates (after ED)
// and code points above U+10FFFF (after F4); C0, C1, F5 to FF and continuation bytes give length
// 0.
Utf8Lead utf8_lead(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (c == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (c == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (c == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (c >= 0xF1 && c <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (c == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

constexpr const char* kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

// Fixed notation can run to hundreds of digits for very large or very small doubles, hence the
// large buffer.
std::string describe_float(double value) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) {
        return "NaN";
    }
    std::string text(buffer, end);
    // A bare integer gets ".0" so it reads as a float: 5.0 prints "5" and becomes "5.0", while
    // "2.5", "inf" and "nan" are left as they are.
    if (text.find_first_of(".eEin") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string describe_number(const Number& n) {
    switch (n.form) {
        case Number::Form::Unsigned:
            return "integer `" + std::to_string(n.u) + "`";
        case Number::Form::Signed:
            return "integer `" + std::to_string(n.i) + "`";
        case Number::Form::Float:
            return "floating point `" + describe_float(n.f) + "`";
    }
    return {};
}

std::string describe_string(std::string_view s) {
    return "string " + debug_quote(s);
}

// ---------------------------------------------------------------- Content

namespace {

// The kind of value a content token stands in; an end token, its container's.
template <typename Token>
Kind token_kind(Token token) {
    switch (token) {
        case Token::Null:
            return Kind::Null;
        case Token::True:
        case Token::False:
            return Kind::Bool;
        case Token::Unsigned:
        case Token::Signed:
        case Token::Float:
        case Token::WideInteger:
            return Kind::Number;
        case Token::String:
        case Token::Key:
            return Kind::String;
        case Token::BeginArray:
        case Token::EndArray:
            return Kind::Array;
        case Token::BeginObject:
        case Token::EndObject:
            return Kind::Object;
    }
    return Kind::Null;
}

}  // namespace

// The first item decides the kind, so the content must hold at least one value.
Kind Content::kind() const {
    return token_kind(items_.front().token);
}

// Every string shares text_; an item keeps its length as 32 bits and the offset where its text
// starts, which is why longer strings are refused.
void Content::push_text(Token token, std::string_view text) {
    if (text.size() > UINT32_MAX) {
        throw DocumentError("string too long to be held", line_, column_);
    }
    items_.push_back(Item{token, static_cast<std::uint32_t>(text.size()), text_.size()});
    text_.append(text);
}

void Content::begin_object() {
    items_.push_back(Item{Token::BeginObject});
}
void Content::end_object() {
    items_.push_back(Item{Token::EndObject});
}
void Content::begin_array() {
    items_.push_back(Item{Token::BeginArray});
}
void Content::end_array() {
    items_.push_back(Item{Token::EndArray});
}
void Content::key(std::string_view text) {
    push_text(Token::Key, text);
}
void Content::string(std::string_view text) {
    push_text(Token::String, text);
}
void Content::boolean(bool value) {
    items_.push_back(Item{value ? Token::True : Token::False});
}
void Content::null() {
    items_.push_back(Item{Token::Null});
}

void Content::number(const Number& n) {
    // An integer too wide for 64 bits keeps its digit text so that replay can still treat it as an
    // integer; otherwise value holds the unsigned value, the bits of the signed one, or the bit
    // pattern of the double.
    if (!n.integer_text.empty()) {
        push_text(Token::WideInteger, n.integer_text);
        return;
    }
    Item item{Token::Unsigned};
    switch (n.form) {
        case Number::Form::Unsigned:
            item.value = n.u;
            break;
        case Number::Form::Signed:
            item.token = Token::Signed;
            item.value = static_cast<std::uint64_t>(n.i);
            break;
        case Number::Form::Float:
            item.token = Token::Float;
            std::memcpy(&item.value, &n.f, sizeof n.f);
            break;
    }
    items_.push_back(item);
}

// ---------------------------------------------------------------- Reader

Reader::Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

// base_ is the start of the text, so offset() counts from there, and with no stream fill() reports
// end of input once cur_ reaches end_.
Reader::Reader(std::string_view text)
    : cur_(text.data()), end_(text.data() + text.size()), base_(text.data()) {}

// The buffer starts empty, so the first byte asked for triggers fill().
Reader::Reader(ByteStream& stream)
    : buffer_(std::make_unique<char[]>(kBufferSize)), stream_(&stream) {
    cur_ = end_ = base_ = buffer_.get();
}

// Only the address of the content is kept, so it must outlive this reader.
Reader::Reader(const Content& content) : content_(&content) {}

// The descriptor belongs to the reader's FdStream and is closed with it; an open failure reports
// the system message with no line or column.
Reader Reader::open_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw DocumentError(std::error_code(errno, std::generic_category()).message(), 0, 0);
    }
    Reader r;
    r.owned_stream_ = std::make_unique<FdStream>(fd, true);
    r.stream_ = r.owned_stream_.get();
    r.buffer_ = std::make_unique<char[]>(kBufferSize);
    r.cur_ = r.end_ = r.base_ = r.buffer_.get();
    return r;
}

// The descriptor stays the caller's: the stream is built as not owned and never closes it.
Reader Reader::from_descriptor(int fd) {
    Reader r;
    r.owned_stream_ = std::make_unique<FdStream>(fd, false);
    r.stream_ = r.owned_stream_.get();
    r.buffer_ = std::make_unique<char[]>(kBufferSize);
    r.cur_ = r.end_ = r.base_ = r.buffer_.get();
    return r;
}

// fill() is reached only when cur_ equals end_, so adding the whole old buffer to consumed_ keeps
// offset() continuous across refills; views into the old buffer are invalid afterwards. Returns
// false at end of input.
bool Reader::fill() {
    if (stream_ == nullptr) {
        return false;
    }
    consumed_ += static_cast<std::uint64_t>(end_ - base_);
    std::size_t n = 0;
    try {
        n = stream_->read(buffer_.get(), kBufferSize);
    } catch (const DocumentError&) {
        throw;
    } catch (const std::exception& e) {
        // The pointers are reset before fail() so the reported column is computed from an empty
        // buffer at the same offset.
        cur_ = end_ = base_ = buffer_.get();
        fail(e.what());
    }
    cur_ = base_ = buffer_.get();
    end_ = cur_ + n;
    return n > 0;
}

// Looks at the next byte without consuming it; -1 at end of input.
inline int Reader::peek_byte() {
    if (cur_ == end_ && !fill()) {
        return -1;
    }
    return static_cast<unsigned char>(*cur_);
}

std::uint64_t Reader::offset() const {
    return consumed_ + static_cast<std::uint64_t>(cur_ - base_);
}

// Skips JSON whitespace across refills and answers the next byte unconsumed, or -1 at end. Each
// newline moves line_start_ to the offset after it, so column() counts bytes from there.
int Reader::skip_ws() {
    for (;;) {
        while (cur_ < end_) {
            const char c = *cur_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++cur_;
            } else if (c == '\n') {
                ++cur_;
                ++line_;
                line_start_ = offset();
            } else {
                return static_cast<unsigned char>(c);
            }
        }
        if (!fill()) {
            return -1;
        }
    }
}

std::size_t Reader::line() const {
    if (content_ != nullptr) {
        return content_->line();
    }
    return line_;
}

std::size_t Reader::column() const {
    if (content_ != nullptr) {
        return content_->column();
    }
    // The count starts at 0 on the byte after a newline; fail_here adds 1 for the byte being
    // looked at. Example: in "[1,x]" the x is at offset 3 on line start 0, reported as column 4.
    return offset() - line_start_;
}

void Reader::fail(std::string message) const {
    throw DocumentError(std::move(message), line(), column());
}

// Errors about the byte the reader is looking at: the column counts it.
void Reader::fail_here(std::string message) const {
    // At end of input there is no byte to count, so the column is left as is.
    if (content_ == nullptr && cur_ < end_) {
        throw DocumentError(std::move(message), line(), column() + 1);
    }
    fail(std::move(message));
}

void Reader::enter() {
    // Each level opened takes one unit of budget_, and leave() is called as a level closes; the
    // unit is given back before throwing so a failed entry leaves the count unchanged.
    if (--budget_ == 0) {
        ++budget_;
        fail_here("recursion limit exceeded");
    }
}

Kind Reader::peek() {
    // Over content, an end token where a value should be means the container has no value here.
    if (content_ != nullptr) {
        if (item_ >= content_->items_.size()) {
            fail("EOF while parsing a value");
        }
        using T = Content::Token;
        const T token = content_->items_[item_].token;
        if (token == T::EndArray || token == T::EndObject) {
            fail("expected value");
        }
        return token_kind(token);
    }
    // Over text the kind comes from the first byte alone and nothing is consumed; the value itself
    // is checked by whichever reader is called next.
    const int c = skip_ws();
    switch (c) {
        case -1:
            fail("EOF while parsing a value");
        case '{':
            return Kind::Object;
        case '[':
            return Kind::Array;
        case '"':
            return Kind::String;
        case 't':
        case 'f':
            return Kind::Bool;
        case 'n':
            return Kind::Null;
        case '-':
            return Kind::Number;
        default:
            if (is_digit(c)) {
                return Kind::Number;
            }
            fail_here("expected value");
    }
}

// Consumes the opening bracket and sets first_ so the next key or element call knows nothing has
// been read since. Over content it only steps past the begin token.
void Reader::begin_raw(char open) {
    if (content_ != nullptr) {
        const auto want = open == '{' ? Content::Token::BeginObject : Content::Token::BeginArray;
        if (item_ >= content_->items_.size() || content_->items_[item_].token != want) {
            fail(open == '{' ? "expected `{`" : "expected `[`");
        }
        ++item_;
        return;
    }
    if (skip_ws() != open) {
        fail_here(open == '{' ? "expected `{`" : "expected `[`");
    }
    ++cur_;
    first_ = true;
}

void Reader::begin_object() {
    if (content_ == nullptr) {
        // Whitespace is skipped first so that a recursion-limit error points at the bracket.
        skip_ws();
        enter();
    }
    begin_raw('{');
}

void Reader::begin_array() {
    if (content_ == nullptr) {
        skip_ws();
        enter();
    }
    begin_raw('[');
}

// Over text, the first call accepts `}` at once, later calls need `,` then a key or `}`, so
// "{\"a\":1,}" fails with a trailing comma. On true the key is in `key` and the cursor is past the
// colon, at the value.
bool Reader::next_key_raw(std::string_view& key) {
    if (content_ != nullptr) {
        const auto& item = content_->items_.at(item_);
        if (item.token == Content::Token::EndObject) {
            ++item_;
            return false;
        }
        ++item_;
        key = std::string_view(content_->text_).substr(item.value, item.length);
        return true;
    }
    int c = skip_ws();
    if (first_) {
        first_ = false;
        if (c == '}') {
            ++cur_;
            return false;
        }
    } else if (c == '}') {
        ++cur_;
        return false;
    } else if (c == ',') {
        ++cur_;
        c = skip_ws();
        if (c == '}') {
            fail_here("trailing comma");
        }
    } else if (c < 0) {
        fail("EOF while parsing an object");
    } else {
        fail_here("expected `,` or `}`");
    }
    if (c == '"') {
        ++cur_;
        key = scan_string<true>();
    } else if (c < 0) {
        fail("EOF while parsing an object");
    } else {
        fail_here("key must be a string");
    }
    // The key may lie in the stream buffer, which the next refill reuses.
    while (cur_ < end_ && (*cur_ == ' ' || *cur_ == '\t' || *cur_ == '\r' || *cur_ == '\n')) {
        if (*cur_ == '\n') {
            ++cur_;
            ++line_;
            line_start_ = offset();
        } else {
            ++cur_;
        }
    }
    // The copy is needed only when the buffer is used up, because only then will skip_ws refill it
    // under the key; otherwise the view into the buffer stays good.
    if (cur_ == end_ && buffer_ && key.data() >= buffer_.get() &&
        key.data() < buffer_.get() + kBufferSize) {
        key_scratch_.assign(key);
        key = key_scratch_;
    }
    c = skip_ws();
    if (c == ':') {
        ++cur_;
    } else if (c < 0) {
        fail("EOF while parsing an object");
    } else {
        fail_here("expected `:`");
    }
    return true;
}

// Over text the closing `}` also ends the level taken by begin_object.
bool Reader::next_key(std::string_view& key) {
    if (next_key_raw(key)) {
        return true;
    }
    if (content_ == nullptr) {
        leave();
    }
    return false;
}

// On true the cursor is at the element's first byte or token; only the closing `]` or EndArray
// token is consumed.
bool Reader::next_element_raw() {
    if (content_ != nullptr) {
        if (content_->items_.at(item_).token == Content::Token::EndArray) {
            ++item_;
            return false;
        }
        return true;
    }
    int c = skip_ws();
    if (first_) {
        first_ = false;
        if (c == ']') {
            ++cur_;
            return false;
        }
        if (c < 0) {
            fail("EOF while parsing a list");
        }
        return true;
    }
    if (c == ']') {
        ++cur_;
        return false;
    }
    if (c == ',') {
        ++cur_;
        c = skip_ws();
        if (c == ']') {
            fail_here("trailing comma");
        }
        if (c < 0) {
            fail("EOF while parsing a value");
        }
        return true;
    }
    if (c < 0) {
        fail("EOF while parsing a list");
    }
    fail_here("expected `,` or `]`");
}

bool Reader::next_element() {
    if (next_element_raw()) {
        return true;
    }
    if (content_ == nullptr) {
        leave();
    }
    return false;
}

// Ends an array after the caller has read elements_read elements. Over content, leftover elements
// are skipped and counted: reading 2 of [1,2,3] fails with "invalid length 3, expected 2 elements
// in sequence". Over text, only `]` is accepted, and anything else is an error at that byte.
void Reader::end_array(std::size_t elements_read) {
    if (content_ != nullptr) {
        std::size_t extra = 0;
        while (next_element_raw()) {
            skip();
            ++extra;
        }
        if (extra != 0) {
            fail("invalid length " + std::to_string(elements_read + extra) + ", expected " +
                 std::to_string(elements_read) + " elements in sequence");
        }
        return;
    }
    int c = skip_ws();
    if (first_) {
        // Nothing was read since the array opened.
        first_ = false;
        if (c == ']') {
            ++cur_;
            leave();
            return;
        }
        if (c < 0) {
            fail("EOF while parsing a list");
        }
        fail_here("trailing characters");
    }
    if (c == ']') {
        ++cur_;
        leave();
        return;
    }
    if (c == ',') {
        ++cur_;
        c = skip_ws();
        if (c == ']') {
            fail_here("trailing comma");
        }
        fail_here("trailing characters");
    }
    if (c < 0) {
        fail("EOF while parsing a list");
    }
    fail_here("trailing characters");
}

// ------------------------------------------------------------- scalars

std::uint32_t Reader::hex4() {
    // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9.
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const int c = peek_byte();
        if (c < 0) {
            fail("EOF while parsing a string");
        }
        const int h = hex_digit_value(c);
        if (h < 0) {
            fail_here("invalid escape");
        }
        ++cur_;
        v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return v;
}

// Called with the cursor just past the backslash; keep decides whether the decoded bytes go to
// scratch_, so skipped strings are checked without being built.
void Reader::parse_escape(bool keep) {
    const int c = peek_byte();
    if (c < 0) {
        fail("EOF while parsing a string");
    }
    char out = 0;
    switch (c) {
        case '"':
            out = '"';
            break;
        case '\\':
            out = '\\';
            break;
        case '/':
            out = '/';
            break;
        case 'b':
            out = '\b';
            break;
        case 'f':
            out = '\f';
            break;
        case 'n':
            out = '\n';
            break;
        case 'r':
            out = '\r';
            break;
        case 't':
            out = '\t';
            break;
        case 'u': {
            ++cur_;
            std::uint32_t cp = hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                fail("lone leading surrogate in hex escape");
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (peek_byte() != '\\') {
                    fail_here("unexpected end of hex escape");
                }
                ++cur_;
                if (peek_byte() != 'u') {
                    fail_here("unexpected end of hex escape");
                }
                ++cur_;
                const std::uint32_t low = hex4();
                if (low < 0xDC00 || low > 0xDFFF) {
                    fail("lone leading surrogate in hex escape");
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (keep) {
                append_utf8(scratch_, cp);
            }
            return;
        }
        default:
            fail_here("invalid escape");
    }
    ++cur_;
    if (keep) {
        scratch_ += out;
    }
}

// Byte by byte, refilling as needed; scratch_ already holds what came before.
void Reader::scan_string_slow(bool keep) {
    for (;;) {
        int c = peek_byte();
        if (c < 0) {
            fail("EOF while parsing a string");
        }
        if (c == '"') {
            ++cur_;
            return;
        }
        if (c == '\\') {
            ++cur_;
            parse_escape(keep);
            continue;
        }
        if (c < 0x20) {
            fail_here(kControlInString);
        }
        if (c < 0x80) {
            ++cur_;
            if (keep) {
                scratch_ += static_cast<char>(c);
            }
            continue;
        }
        // The same UTF-8 rules as the fast path, but each continuation byte goes through
        // peek_byte, so a sequence may straddle a refill.
        const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(c));
        if (lead.length == 0) {
            fail_here("invalid unicode code point");
        }
        ++cur_;
        if (keep) {
            scratch_ += static_cast<char>(c);
        }
        for (int k = 1; k < lead.length; ++k) {
            const int d = peek_byte();
            if (d < 0) {
                fail("EOF while parsing a string");
            }
            const unsigned char low = k == 1 ? lead.low : 0x80;
            const unsigned char high = k == 1 ? lead.high : 0xBF;
            if (d < low || d > high) {
                fail_here("invalid unicode code point");
            }
            ++cur_;
            if (keep) {
                scratch_ += static_cast<char>(d);
            }
        }
    }
}

// Called just after the opening quote.
template <bool Keep>
std::string_view Reader::scan_string() {
    // The fast path looks through the bytes already at hand; when the closing quote comes before
    // any escape, control byte, bad or cut-off UTF-8 sequence, or the end of the buffer, the
    // string is returned as a view into the input with no copy.
    const char* start = cur_;
    const char* p = cur_;
    while (p < end_) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            cur_ = p + 1;
            return std::string_view(start, static_cast<std::size_t>(p - start));
        }
        if (c == '\\' || c < 0x20) {
            break;
        }
        if (c >= 0x80) {
            const Utf8Lead lead = utf8_lead(c);
            // A sequence that runs past end_ is left for the slow path, which refills to finish
            // it.
            if (lead.length == 0 || end_ - p < lead.length) {
                break;  // the slow path reports or completes it
            }
            const auto second = static_cast<unsigned char>(p[1]);
            bool ok = second >= lead.low && second <= lead.high;
            for (int k = 2; ok && k < lead.length; ++k) {
                const auto d = static_cast<unsigned char>(p[k]);
                ok = d >= 0x80 && d <= 0xBF;
            }
            if (!ok) {
                break;
            }
            p += lead.length;
            continue;
        }
        ++p;
    }
    // The clean prefix is copied into scratch_ before the slow path continues byte by byte; with
    // Keep false nothing is kept and the empty scratch_ is returned.
    scratch_.clear();
    if (Keep) {
        scratch_.append(start, static_cast<std::size_t>(p - start));
    }
    cur_ = p;
    scan_string_slow(Keep);
    return scratch_;
}

std::string_view Reader::string() {
    if (content_ != nullptr) {
        const auto& item = content_->items_.at(item_);
        // A key item can also be read as a string value.
        if (item.token != Content::Token::String && item.token != Content::Token::Key) {
            invalid_type("a string");
        }
        ++item_;
        return std::string_view(content_->text_).substr(item.value, item.length);
    }
    if (skip_ws() != '"') {
        invalid_type("a string");
    }
    ++cur_;
    return scan_string<true>();
}

void Reader::expect_ident(std::string_view rest) {
    // Matches the rest of a literal after its first letter: "tru" at end of input fails with an
    // EOF error, "trux" fails at the x.
    for (char want : rest) {
        const int c = peek_byte();
        if (c < 0) {
            fail("EOF while parsing a value");
        }
        if (c != want) {
            fail_here("expected ident");
        }
        ++cur_;
    }
}

bool Reader::boolean() {
    if (content_ != nullptr) {
        const auto token = content_->items_.at(item_).token;
        if (token != Content::Token::True && token != Content::Token::False) {
            invalid_type("a boolean");
        }
        ++item_;
        return token == Content::Token::True;
    }
    const int c = skip_ws();
    if (c == 't') {
        ++cur_;
        expect_ident("rue");
        return true;
    }
    if (c == 'f') {
        ++cur_;
        expect_ident("alse");
        return false;
    }
    // invalid_type reads and describes the value actually found before throwing.
    invalid_type("a boolean");
}

void Reader::null() {
    if (content_ != nullptr) {
        if (content_->items_.at(item_).token != Content::Token::Null) {
            invalid_type("null");
        }
        ++item_;
        return;
    }
    if (skip_ws() != 'n') {
        invalid_type("null");
    }
    ++cur_;
    expect_ident("ull");
}

// Accepts an optional minus, then 0 or digits without a leading zero, then an optional fraction
// and exponent. Non-negative integers that fit 64 bits become Unsigned, negative ones in range
// Signed, and everything else Float; with convert false the syntax is checked but no double is
// produced.
Number Reader::scan_number(bool convert) {
    // The digits of a fraction or an exponent: at least one, copied to the
    // scratch; answers the byte after them.
    const auto digit_run = [this](int c) {
        if (!is_digit(c)) {
            if (c < 0) {
                fail("EOF while parsing a value");
            }
            fail_here("invalid number");
        }
        while (is_digit(c)) {
            number_scratch_ += static_cast<char>(c);
            ++cur_;
            c = peek_byte();
        }
        return c;
    };
    // The text of the number goes to number_scratch_ only when it has to be
    // converted as a float.
    number_scratch_.clear();
    Number n;
    bool negative = false;
    int c = peek_byte();
    if (c == '-') {
        negative = true;
        ++cur_;
        number_scratch_ += '-';
        c = peek_byte();
    }
    if (c < 0) {
        fail("EOF while parsing a value");
    }
    if (!is_digit(c)) {
        fail_here("invalid number");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    if (c == '0') {
        ++cur_;
        number_scratch_ += '0';
        c = peek_byte();
        if (is_digit(c)) {
            fail_here("invalid number");
        }
    } else {
        while (is_digit(c)) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Overflow is detected before multiplying: with value 1844674407370955161, digit 5
            // gives 18446744073709551615 exactly, while digit 6 sets overflow. After that value
            // stops changing but the digits are still recorded.
            if (value > (UINT64_MAX - digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 + digit;
            }
            number_scratch_ += static_cast<char>(c);
            ++cur_;
            c = peek_byte();
        }
    }
    bool is_float = overflow;
    // An integer beyond 64 bits is a float to the reader, yet still an integer to
    // the range checks of its readers.
    bool wide_integer = overflow;
    if (c == '.') {
        wide_integer = false;
        is_float = true;
        number_scratch_ += '.';
        ++cur_;
        c = digit_run(peek_byte());
    }
    if (c == 'e' || c == 'E') {
        is_float = true;
        wide_integer = false;
        number_scratch_ += 'e';
        ++cur_;
        c = peek_byte();
        if (c == '+' || c == '-') {
            number_scratch_ += static_cast<char>(c);
            ++cur_;
            c = peek_byte();
        }
        c = digit_run(c);
    }
    if (!is_float && negative) {
        // -0 and magnitudes beyond the signed range are read as floats.
        if (value == 0 || value > static_cast<std::uint64_t>(INT64_MAX) + 1) {
            is_float = true;
            wide_integer = value != 0;
        } else {
            n.form = Number::Form::Signed;
            n.i = static_cast<std::int64_t>(0 - value);
            return n;
        }
    }
    if (!is_float) {
        n.form = Number::Form::Unsigned;
        n.u = value;
        return n;
    }
    n.form = Number::Form::Float;
    if (wide_integer) {
        n.integer_text = number_scratch_;
    }
    if (convert) {
        const char* first = number_scratch_.data();
        const char* last = first + number_scratch_.size();
        auto [ptr, ec] = std::from_chars(first, last, n.f);
        if (ec == std::errc::result_out_of_range) {
            // Underflow to zero is fine; overflow is not.
            const auto e = number_scratch_.find('e');
            const bool tiny = e != std::string::npos && number_scratch_[e + 1] == '-';
            if (!tiny) {
                fail("number out of range");
            }
            n.f = negative ? -0.0 : 0.0;
        } else if (ec != std::errc() || ptr != last) {
            fail("invalid number");
        }
    }
    return n;
}

Number Reader::number() {
    // Over content the Number is rebuilt from its item, undoing the bit storage done by
    // Content::number.
    if (content_ != nullptr) {
        const auto& item = content_->items_.at(item_);
        Number n;
        switch (item.token) {
            case Content::Token::Unsigned:
                n.form = Number::Form::Unsigned;
                n.u = item.value;
                break;
            case Content::Token::Signed:
                n.form = Number::Form::Signed;
                n.i = static_cast<std::int64_t>(item.value);
                break;
            case Content::Token::Float:
                n.form = Number::Form::Float;
                std::memcpy(&n.f, &item.value, sizeof n.f);
                break;
            case Content::Token::WideInteger: {
                n.form = Number::Form::Float;
                n.integer_text = std::string_view(content_->text_).substr(item.value, item.length);
                // Digits only, far inside the double range: this cannot fail.
                std::from_chars(n.integer_text.data(),
                                n.integer_text.data() + n.integer_text.size(), n.f);
                break;
            }
            default:
                invalid_type("a number");
        }
        ++item_;
        return n;
    }
    const int c = skip_ws();
    // Only a minus or a digit can start a number; anything else is described and reported as the
    // wrong type.
    if (c != '-' && !is_digit(c)) {
        invalid_type("a number");
    }
    return scan_number(true);
}

// ------------------------------------------------------- whole values

void Reader::skip() {
    // Over content, depth counts open containers, so a scalar ends the loop after one token and a
    // container after its matching end token.
    if (content_ != nullptr) {
        std::size_t depth = 0;
        do {
            const auto token = content_->items_.at(item_).token;
            ++item_;
            if (token == Content::Token::BeginObject || token == Content::Token::BeginArray) {
                ++depth;
            } else if (token == Content::Token::EndObject || token == Content::Token::EndArray) {
                --depth;
            }
        } while (depth != 0);
        return;
    }
    // One byte per open level: 1 for an object, 0 for an array.
    std::vector<std::uint8_t> stack;
    std::string_view key;
    for (;;) {
        const Kind kind = peek();
        switch (kind) {
            case Kind::Object:
                // skip uses begin_raw and the _raw iterators throughout, so skipping a value
                // neither takes nor gives back nesting budget.
                begin_raw('{');
                stack.push_back(1);
                break;
            case Kind::Array:
                begin_raw('[');
                stack.push_back(0);
                break;
            case Kind::String:
                ++cur_;
                scan_string<false>();
                break;
            case Kind::Number:
                scan_number(false);
                break;
            case Kind::Bool:
                boolean();
                break;
            case Kind::Null:
                null();
                break;
        }
        // Close every level that ends here, then go on with the next value.
        for (;;) {
            if (stack.empty()) {
                return;
            }
            // Keys of skipped objects are read into `key` and dropped.
            const bool more = stack.back() != 0 ? next_key_raw(key) : next_element_raw();
            if (more) {
                break;
            }
            stack.pop_back();
        }
    }
}

// Mirrors skip() but appends each event to content in document order, giving a flat list that a
// Reader over that content can replay.
void Reader::collect_into(Content& content) {
    // Every level opened here goes through the nesting budget.
    std::vector<std::uint8_t> stack;
    std::string_view key;
    for (;;) {
        switch (peek()) {
            case Kind::Object:
                begin_object();
                content.begin_object();
                stack.push_back(1);
                break;
            case Kind::Array:
                begin_array();
                content.begin_array();
                stack.push_back(0);
                break;
            case Kind::String:
                content.string(string());
                break;
            case Kind::Number:
                content.number(number());
                break;
            case Kind::Bool:
                content.boolean(boolean());
                break;
            case Kind::Null:
                null();
                content.null();
                break;
        }
        for (;;) {
            if (stack.empty()) {
                return;
            }
            if (stack.back() != 0) {
                if (next_key(key)) {
                    // The key is stored at once, before reading the value can refill the buffer or
                    // reuse the scratch space it may point into.
                    content.key(key);
                    break;
                }
                content.end_object();
            } else {
                if (next_element()) {
                    break;
                }
                content.end_array();
            }
            stack.pop_back();
        }
    }
}

Content Reader::collect() {
    Content content;
    collect_into(content);
    // Errors raised later during replay report this position, the point just after the collected
    // value.
    content.set_position(line(), column());
    return content;
}

void Reader::finish() {
    if (content_ != nullptr) {
        return;
    }
    // Over text, anything but whitespace after the top value is refused.
    if (skip_ws() >= 0) {
        fail_here("trailing characters");
    }
}

std::string Reader::describe_next() {
    // Scalars are consumed in full so they can be quoted; arrays and objects are only named and
    // left unread.
    switch (peek()) {
        case Kind::Null:
            null();
            return "null";
        case Kind::Bool:
            return boolean() ? "boolean `true`" : "boolean `false`";
        case Kind::Number:
            return describe_number(number());
        case Kind::String:
            return describe_string(string());
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return {};
}

void Reader::invalid_type(std::string_view expected) {
    std::string what = describe_next();
    // Always throws, e.g. "invalid type: integer `5`, expected a string"; since the found scalar
    // is consumed first, the position given is just after it.
    fail("invalid type: " + what + ", expected " + std::string(expected));
}

// Both forms are instantiated here, as the template is defined in this file: the keeping form
// reads strings and keys, the other skips strings.
template std::string_view Reader::scan_string<true>();
template std::string_view Reader::scan_string<false>();

}  // namespace zolvantia::json
