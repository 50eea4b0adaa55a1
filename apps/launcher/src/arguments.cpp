/*
 * Reads one call's keyed arguments. The first lookup parses the JSON body once into a map from key
 * to stored value. Each typed reader then decodes one stored value. A missing key or a wrongly
 * typed value becomes refusal text that names the command and the key.
 */
#include "arguments.hpp"

#include "json/document.hpp"
#include "json/values.hpp"

namespace zolvantia::app {

// parsed_ is set before parsing, so a body that fails is never parsed again; values_ stays empty
// and every key then reports as missing.
std::expected<const json::Content*, std::string> Arguments::value(std::string_view key) {
    if (!parsed_) {
        parsed_ = true;
        // A body that is not one JSON object holds no keys. A key given twice
        // keeps its last value, as the page's own JSON parsing would.
        auto read = json::capture([&] {
            std::map<std::string, json::Content, std::less<>> values;
            json::Reader r(body_);
            if (r.peek() != json::Kind::Object) {
                return values;
            }
            r.begin_object();
            std::string_view name;
            while (r.next_key(name)) {
                std::string owned(name);
                // insert_or_assign keeps the last value: {"a":1,"a":2} gives a = 2.
                values.insert_or_assign(std::move(owned), r.collect());
            }
            r.finish();
            return values;
        });
        // A failure anywhere in the body discards everything read before it, leaving no keys at
        // all.
        if (read) {
            values_ = std::move(*read);
        }
    }
    auto found = values_.find(key);
    if (found == values_.end()) {
        // For example: "command login missing required key username".
        return std::unexpected("command " + command_ + " missing required key " + std::string(key));
    }
    return &found->second;
}

std::string Arguments::invalid(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ +
           "`: " + std::string(reason);
}

namespace {

// Runs a reader over one stored value inside capture, so a thrown JSON error becomes a message;
// the result type follows the reader's return type.
template <class Read>
auto read_value(const json::Content& content, Read read)
    -> std::expected<decltype(read(std::declval<json::Reader&>())), std::string> {
    auto result = json::capture([&] {
        json::Reader r(content);
        return read(r);
    });
    if (!result) {
        return std::unexpected(result.error().message());
    }
    return std::move(*result);
}

}  // namespace

std::expected<std::string, std::string> Arguments::text(std::string_view key) {
    auto content = value(key);
    if (!content) {
        return std::unexpected(content.error());
    }
    // A value of the wrong kind, such as a number for text, is refused as "invalid args `username`
    // for command `login`: " followed by the reader's reason.
    auto read = read_value(**content, [](json::Reader& r) { return json::read_string(r); });
    if (!read) {
        return std::unexpected(invalid(key, read.error()));
    }
    return std::move(*read);
}

std::expected<bool, std::string> Arguments::boolean(std::string_view key) {
    auto content = value(key);
    if (!content) {
        return std::unexpected(content.error());
    }
    auto read = read_value(**content, [](json::Reader& r) { return json::read_bool(r); });
    if (!read) {
        return std::unexpected(invalid(key, read.error()));
    }
    return *read;
}

std::expected<std::uint32_t, std::string> Arguments::u32(std::string_view key) {
    auto content = value(key);
    if (!content) {
        return std::unexpected(content.error());
    }
    // Range and form are left to read_u32, whose message becomes the refusal's reason.
    auto read = read_value(**content, [](json::Reader& r) { return json::read_u32(r); });
    if (!read) {
        return std::unexpected(invalid(key, read.error()));
    }
    return *read;
}

}  // namespace zolvantia::app
