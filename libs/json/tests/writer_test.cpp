/*
 * Tests Writer and write_document: string escaping, compact output in declared key order, absent
 * and flattened members, and a sink callback. A Writer either appends to a string or hands bytes
 * to a sink function; flush passes on anything not yet delivered. Round trips through
 * read_document check that written bytes read back to the same value.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "test_records.hpp"

namespace zolvantia::json {
namespace {

TEST(Writer, EscapesLikeTheRecordsNeed) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"é€😀", "\"é€😀\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.text), c.written);
        // What is written reads back to the same text.
        EXPECT_EQ(read_document<std::string>(c.written).value(), c.text);
    }
}

// The output has no whitespace anywhere, and keys follow the record's declared order. {"id":"a",}
// is 10 bytes, "version":"0.4.1", adds 18 and "status":"ready"} adds 17, for 45 in all.
TEST(Writer, CompactDeclaredOrder) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.u64(1);
    w.i64(-2);
    w.boolean(true);
    w.null();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("b");
    w.string("x");
    w.end_object();
    EXPECT_EQ(out, R"({"a":[1,-2,true,null,{},[]],"b":"x"})");

    testrec::Receipt receipt{"a", "0.4.1", "ready"};
    const std::string bytes = write_document(receipt);
    EXPECT_EQ(bytes, R"({"id":"a","version":"0.4.1","status":"ready"})");
    EXPECT_EQ(bytes.size(), 45u);
    EXPECT_EQ(read_document<testrec::Receipt>(bytes).value(), receipt);
}

// The SHA-1 is parsed from uppercase 'A's and expected back as lowercase 'a's. The Version case
// then checks that reading the written bytes and writing them again gives the same bytes.
TEST(Writer, AbsentValuesAndFlattenedParts) {
    testrec::Download d{"u", std::nullopt, std::nullopt};
    EXPECT_EQ(write_document(d), R"({"url":"u","size":null,"sha1":null})");
    testrec::AssetIndexRef index{"17", 9, {"u", 5, parse_sha1_hex(std::string(40, 'A'))}};
    EXPECT_EQ(write_document(index), R"({"id":"17","totalSize":9,"url":"u","size":5,"sha1":")" +
                                         std::string(40, 'a') + R"("})");
    testrec::Version v;
    v.id = "1";
    EXPECT_EQ(write_document(v), R"({"id":"1"})");
    v.type = testrec::VersionType::OldAlpha;
    v.time = *parse_version_date("2010-04-25T14:47:56+0000");
    v.libraries.push_back({"g:a:1", std::nullopt, std::vector<testrec::Rule>{}});
    const std::string bytes = write_document(v);
    EXPECT_EQ(bytes, R"({"id":"1","type":"old_alpha","time":"2010-04-25T14:47:56Z",)"
                     R"("libraries":[{"name":"g:a:1","artifact":null,"rules":[]}]})");
    const auto back = read_document<testrec::Version>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(write_document(*back), bytes);
}

// Roughly 5000 × 8 bytes are written. The test requires the sink to be called more than once, so
// the output reaches the sink in pieces. The Writer lives in its own scope and is flushed before
// the collected bytes are checked.
TEST(Writer, SinkGetsEveryByte) {
    std::string collected;
    std::size_t calls = 0;
    {
        Writer w([&](std::string_view bytes) {
            collected.append(bytes);
            ++calls;
        });
        w.begin_array();
        for (int i = 0; i < 5000; ++i) {
            w.string("value");
        }
        w.end_array();
        w.flush();
    }
    EXPECT_GT(calls, 1u);
    const auto list = read_document<std::vector<std::string>>(collected);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 5000u);
}

// Every sink call throws. The expected DocumentError prefixes the sink's message with the path of
// the member being written, libraries[1].name. Which member that is depends on how many bytes the
// Writer holds before first calling the sink, given three 5000-byte names.
TEST(Writer, SinkFailureNamesTheMember) {
    testrec::Version v;
    v.id = "1";
    for (int i = 0; i < 3; ++i) {
        v.libraries.push_back({std::string(5000, 'n'), std::nullopt, std::nullopt});
    }
    Writer w([](std::string_view) { throw std::runtime_error("no space left on device"); });
    try {
        Codec<testrec::Version>::write(w, v);
        w.flush();
        FAIL() << "the sink failure was lost";
    } catch (const DocumentError& e) {
        EXPECT_EQ(e.text(), "libraries[1].name: no space left on device");
    }
}

}  // namespace
}  // namespace zolvantia::json
