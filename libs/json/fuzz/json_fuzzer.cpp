// Feeds arbitrary bytes to the tokenizer and the record layer. Checks, besides
// the sanitizers: the streaming source in small pieces gives the same outcome
// as memory, and whatever reads as a record writes and reads back to the same
// bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/test_records.hpp"
#include "json/json.hpp"

namespace {

namespace json = zolvantia::json;

// Hands out the text in pieces of at most `piece` bytes, so the streaming reader must join tokens
// that are split across reads; once the text is used up, each read returns 0.
class PieceStream final : public json::ByteStream {
  public:
    PieceStream(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
    std::size_t read(char* buffer, std::size_t size) override {
        // The three-way minimum keeps each read within the caller's buffer, the piece size and
        // what is left of the text; at the end `text_.size() - pos_` is 0, so `n` is 0.
        const std::size_t n = std::min({size, piece_, text_.size() - pos_});
        text_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }

  private:
    std::string_view text_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

// Reduces a result to "ok" or its error's text, so that the memory and stream reads are compared
// by outcome alone, not by value.
template <class T>
std::string outcome(const std::expected<T, json::DocumentError>& result) {
    return result ? std::string("ok") : result.error().text();
}

template <class T>
void check_record(std::string_view text) {
    const auto memory = json::read_document<T>(text);
    // The piece size, from 1 to 5, follows the input's length: a 12-byte input is read 3 bytes at
    // a time.
    PieceStream stream(text, 1 + text.size() % 5);
    const auto streamed = json::read_document<T>(stream);
    if (outcome(memory) != outcome(streamed)) {
        std::abort();
    }
    // Only record types that can be written go through the round trip; the others are checked only
    // for agreement between the memory and stream reads.
    if constexpr (requires(const T& v) { json::write_document(v); }) {
        if (memory) {
            const std::string bytes = json::write_document(*memory);
            const auto again = json::read_document<T>(bytes);
            // Writing the re-read record must give the same bytes again, so the output is stable
            // after one round trip.
            if (!again || json::write_document(*again) != bytes) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Tokenizer: collect, write back, read again.
    const auto content = json::capture([&] {
        json::Reader r(text);
        auto c = r.collect();
        r.finish();
        return c;
    });
    // Only input the tokenizer accepts is written back, and what it writes must read again.
    if (content) {
        std::string out;
        json::Writer w(out);
        json::write_content(w, *content);
        const auto again = json::capture([&] {
            json::Reader r(out);
            auto c = r.collect();
            r.finish();
            return c;
        });
        if (!again) {
            std::abort();
        }
    }
    // Skipping agrees with collecting, except for the nesting budget.
    const auto skipped = json::capture([&] {
        json::Reader r(text);
        r.skip();
        r.finish();
    });
    // Only one direction is checked: any input that collects must also skip.
    if (content && !skipped) {
        std::abort();
    }

    check_record<testrec::Version>(text);
    check_record<testrec::AssetIndex>(text);
    check_record<testrec::Receipt>(text);
    check_record<testrec::Rule>(text);

    (void)json::capture([&] {
        // The calls from here on only have to finish without a sanitizer fault; their results are
        // discarded.
        json::Reader r(text);
        testrec::read_argument(r);
    });
    (void)json::capture([&] {
        static constexpr std::string_view kinds[] = {"directory", "file", "link"};
        json::Reader r(text);
        json::read_tagged(r, "type", kinds, "internally tagged enum JvmManifestFile");
    });
    (void)json::parse_version_date(text);
    (void)json::parse_lenient_date(text);
    // A date read leniently must come back equal after it is written as RFC 3339 and parsed
    // strictly.
    if (const auto d = json::parse_lenient_date(text)) {
        const auto back = json::parse_rfc3339(json::format_rfc3339(*d));
        if (!back || !(*back == *d)) {
            std::abort();
        }
    }
    return 0;
}
