/*
 * Tests the JSON reader on its own: syntax errors with their line and column, string escapes and
 * UTF-8, the agreement of memory, stream and file sources, the nesting budget, collected content,
 * and stopping after one value. The two ByteStream classes feed a reader either a few bytes per
 * call or one byte followed by an exception. error_of_content runs collect and then finish inside
 * capture, so any syntax error comes back as a located message instead of a throw.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "json/json.hpp"
#include "test_records.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::json {
namespace {

// Gives its text a few bytes at a time, so that every token crosses buffer
// boundaries somewhere.
class ChunkedStream final : public ByteStream {
  public:
    ChunkedStream(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    std::size_t read(char* buffer, std::size_t size) override {
        // Each call returns the smallest of the buffer size, the chunk and what is left, and 0
        // once the text is used up; 10 bytes with chunk 3 come back as 3, 3, 3, 1 and then 0.
        const std::size_t n = std::min({size, chunk_, text_.size() - pos_});
        text_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }

  private:
    std::string text_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

class FailingStream final : public ByteStream {
  public:
    std::size_t read(char* buffer, std::size_t) override {
        // The first call yields a single `[`, so the reader has already opened a list when the
        // second call throws partway through the document.
        if (calls_++ == 0) {
            buffer[0] = '[';
            return 1;
        }
        throw std::runtime_error("disk went away");
    }

  private:
    int calls_ = 0;
};

// Accepts a value of any shape, and finish then allows nothing after it but white space, so this
// returns either "ok" or the message with its position.
std::string error_of_content(std::string_view text) {
    auto result = capture([&] {
        Reader r(text);
        r.collect();
        r.finish();
    });
    return result ? "ok" : result.error().located_message();
}

TEST(Syntax, MessagesAndPositions) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The column is the last byte read: "[1 2]" fails at column 4, on the `2`, while empty input
    // fails at column 0 because nothing was read.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"a\nb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"1e999", "number out of range at line 1 column 5"},
        {"[1]x", "trailing characters at line 1 column 4"},
        {"{\n\"a\": [\n1,\n]}", "trailing comma at line 4 column 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of_content(c.text), c.error) << c.text;
    }
}

TEST(Strings, EscapesAndUtf8) {
    // The second element builds é, € and 😀 from escapes, with the emoji written as a surrogate
    // pair, and the third holds the same characters as raw UTF-8, so both must decode to the same
    // bytes.
    const std::string text = R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "é€😀", ""])";
    const auto list = read_document<std::vector<std::string>>(text);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0], "a\"b\\c/d\b\f\n\r\t");
    EXPECT_EQ((*list)[1], "é€😀");
    EXPECT_EQ((*list)[2], "é€😀");
    EXPECT_EQ((*list)[3], "");
    EXPECT_EQ(read_document<std::string>("\"\\u0000\"").value(), std::string(1, '\0'));
    EXPECT_EQ(read_document<std::uint32_t>(" \"x\"").error().message(),
              "invalid type: string \"x\", expected u32");
    EXPECT_EQ(read_document<std::uint32_t>("\"a\\\"\\n\\u0001\"").error().message(),
              "invalid type: string \"a\\\"\\n\\u{1}\", expected u32");
}

// The same document gives the same record, or the same error at the same
// place, from memory, from a stream in small pieces, and from a file.
TEST(Sources, BehaveAlike) {
    testsupport::TempDir dir;
    // About 400 entries carrying escaped and raw é, URLs of varying length, and unknown fields
    // full of numbers, literals and nested escapes, so every kind of token lands on a buffer
    // boundary somewhere.
    std::string big = R"({"id":"1","downloads":{)";
    for (int i = 0; i < 400; ++i) {
        if (i != 0) {
            big += ",\n";
        }
        big += "\"k" + std::to_string(i) + "\\u00e9é\":{\"url\":\"https://example.invalid/" +
               std::string(static_cast<std::size_t>(i % 50), 'x') +
               "\\/p\",\"size\":" + std::to_string(i * 1000) +
               ",\"unknown\":[1.5e3,-2,true,null,{\"a\":\"\\\"\"}]}";
    }
    big += "}}";
    // More than three buffers long, so both the file source and the stream source have to refill
    // several times.
    ASSERT_GT(big.size(), 3 * Reader::kBufferSize);
    // Cuts 300 bytes off the end and appends ",,}", which puts a syntax error far from the start
    // of the document.
    const std::string broken = big.substr(0, big.size() - 300) + ",,}";

    for (const std::string* text : std::vector<const std::string*>{&big, &broken}) {
        const auto from_memory = read_document<testrec::Version>(*text);
        const auto path = dir / "doc.json";
        std::ofstream(path, std::ios::binary) << *text;
        const auto from_file = read_document_file<testrec::Version>(path);
        // Chunks of 1, 3 and 7 bytes split nearly every token, while 8192 reads large pieces.
        for (std::size_t chunk : {1, 3, 7, 8192}) {
            ChunkedStream stream(*text, chunk);
            const auto from_stream = read_document<testrec::Version>(stream);
            ASSERT_EQ(from_memory.has_value(), from_stream.has_value());
            if (from_memory) {
                EXPECT_EQ(from_memory->downloads, from_stream->downloads);
            } else {
                // text() carries the position, so the stream has to fail at the same line and
                // column as the memory source.
                EXPECT_EQ(from_memory.error().text(), from_stream.error().text());
            }
        }
        ASSERT_EQ(from_memory.has_value(), from_file.has_value());
        if (from_memory) {
            EXPECT_EQ(from_memory->downloads.size(), 400u);
            EXPECT_EQ(from_memory->downloads.at("k7\u00e9\u00e9").size, 7000u);
            EXPECT_EQ(from_memory->downloads, from_file->downloads);
        } else {
            EXPECT_EQ(from_memory.error().text(), from_file.error().text());
            EXPECT_NE(from_memory.error().line(), 1u);
        }
    }
    const auto missing = read_document_file<testrec::Version>(dir / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().line(), 0u);

    FailingStream failing;
    // The result is ignored; if the stream's exception escaped read_document, gtest would fail
    // this test.
    const auto failed = read_document<std::vector<std::uint32_t>>(failing);
    (void)failed;
}

TEST(Sources, StreamFailureIsADocumentError) {
    FailingStream failing;
    auto result = capture([&] {
        Reader r(failing);
        r.skip();
    });
    ASSERT_FALSE(result);
    // The stream's exception message becomes the document error's message unchanged.
    EXPECT_EQ(result.error().message(), "disk went away");
}

// nested(3, "x") gives "[[[x]]]".
std::string nested(int depth, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(Nesting, BudgetOf128) {
    EXPECT_EQ(error_of_content(nested(127)), "ok");
    // The 128th `[`, at column 128, is the first level beyond the budget.
    EXPECT_EQ(error_of_content(nested(128)), "recursion limit exceeded at line 1 column 128");
    // An enclosing object counts as the first level; levels read by the
    // record layer and collected values count too.
    const auto holder = [](int depth) {
        return capture([&] {
            const std::string text = R"({"v":)" + nested(depth) + "}";
            Reader r(text);
            // Object, key, value and a closing next_key must come in this order; the second
            // next_key reads the `}` and returns false.
            r.begin_object();
            std::string_view key;
            r.next_key(key);
            Content c = Codec<Content>::read(r);
            r.next_key(key);
            return c;
        });
    };
    // 126 lists plus the enclosing object make 127 levels; 127 lists plus the object make 128 and
    // fail.
    EXPECT_TRUE(holder(126));
    ASSERT_FALSE(holder(127));
    EXPECT_EQ(holder(127).error().message(), "recursion limit exceeded");
    using Lists = std::vector<std::vector<std::vector<std::uint32_t>>>;
    EXPECT_TRUE(read_document<Lists>("[[[1]]]"));
    // The budget is given back when levels close.
    std::string many = "[";
    // 300 siblings each 100 deep open 30000 levels in all, but never more than 101 at once.
    for (int i = 0; i < 300; ++i) {
        many += (i ? "," : "") + nested(100);
    }
    many += "]";
    EXPECT_EQ(error_of_content(many), "ok");
}

TEST(Nesting, SkippedValuesIgnoreTheBudget) {
    // 200 levels under a key the record does not know are skipped without counting against the
    // budget.
    const std::string deep = nested(200, R"({"a":[1,{"b":null}]})");
    const auto skipped = read_document<testrec::Download>(R"({"url":"u","x":)" + deep + "}");
    EXPECT_TRUE(skipped);
    // A malformed value under an unknown key still fails.
    const auto broken =
        read_document<testrec::Download>(R"({"url":"u","x":)" + nested(200, "1,]") + "}");
    ASSERT_FALSE(broken);
    // The path names the unknown key whose value was malformed.
    EXPECT_EQ(broken.error().path_text(), "x");
    // A very deep value that is skipped does not exhaust the stack either.
    const std::string very_deep = std::string(200000, '[') + std::string(200000, ']');
    // 200000 levels are skipped without failing or running out of stack.
    EXPECT_TRUE(read_document<testrec::Download>(R"({"url":"u","x":)" + very_deep + "}"));
    // Values collected for a flattened part use the budget.
    const auto flat = read_document<testrec::AssetIndexRef>(
        R"({"id":"1","totalSize":1,"url":"u","x":)" + deep + "}");
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error().message(), "recursion limit exceeded");
    EXPECT_EQ(flat.error().path_text(), "x");
}

TEST(Content, KeepsOrderRepeatsAndNumberForms) {
    // Holds a repeated key, a negative integer, a fraction and UINT64_MAX, all of which collected
    // content has to preserve.
    Reader r(R"({"b":1,"a":-2,"b":2.5,"c":[true,null,"x"],"d":18446744073709551615})");
    const Content content = r.collect();
    EXPECT_EQ(content.kind(), Kind::Object);
    std::string out;
    Writer w(out);
    write_content(w, content);
    // Writing the content back reproduces the text byte for byte, keeping the key order, the
    // repeat and each number's written form.
    EXPECT_EQ(out, R"({"b":1,"a":-2,"b":2.5,"c":[true,null,"x"],"d":18446744073709551615})");

    Reader again(content);
    again.begin_object();
    std::string_view key;
    ASSERT_TRUE(again.next_key(key));
    EXPECT_EQ(key, "b");
    // 1 reads as Unsigned, -2 as Signed and 2.5 as Float.
    EXPECT_EQ(again.number().form, Number::Form::Unsigned);
    ASSERT_TRUE(again.next_key(key));
    EXPECT_EQ(again.number().form, Number::Form::Signed);
    ASSERT_TRUE(again.next_key(key));
    EXPECT_EQ(again.number().form, Number::Form::Float);
    ASSERT_TRUE(again.next_key(key));
    // Skips the "c" list so that the next key is "d".
    again.skip();
    ASSERT_TRUE(again.next_key(key));
    EXPECT_EQ(read_u64(again), UINT64_MAX);
    EXPECT_FALSE(again.next_key(key));
}

TEST(Reader, ReadsOneValueAndStops) {
    Reader r("{\"url\":\"u\"} trailing");
    const auto d = Codec<testrec::Download>::read(r);
    EXPECT_EQ(d.url, "u");
    // The reader stopped at `}`, so finish fails on " trailing".
    EXPECT_THROW(r.finish(), DocumentError);
    // With Trailing::Ignore even an unfinished `{` after the value is accepted.
    EXPECT_TRUE(read_document<testrec::Download>(R"({"url":"u"}{)", Trailing::Ignore));
    EXPECT_FALSE(read_document<testrec::Download>(R"({"url":"u"}{)"));
}

}  // namespace
}  // namespace zolvantia::json
