/*
 * Reads scalar JSON values and enum-like variants, and builds error messages that list the allowed
 * names. read_unsigned range-checks a number against the width asked for. read_variant accepts a
 * bare string or a single-key object whose value is null, from either a live reader or held
 * Content. read_tagged splits a tagged object, or an array whose first element is the tag, into a
 * variant index plus a Content holding the rest, which a caller can then read through a Reader
 * over it. Failures go through Reader::fail or invalid_type, with the key or index prepended when
 * path tracking is on.
 */
#include "json/values.hpp"

#include "describe.hpp"

#include <initializer_list>

namespace zolvantia::json {
namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
        out.append(p);
    }
    return out;
}

// For example, {"a","b"} gives "`a` or `b`", and {"a","b","c"} gives "one of `a`, `b`, `c`". The
// none text is returned only for an empty list.
std::string one_of(std::span<const std::string_view> names, std::string_view none) {
    switch (names.size()) {
        case 0:
            return std::string(none);
        case 1:
            return concat({"`", names[0], "`"});
        case 2:
            return concat({"`", names[0], "` or `", names[1], "`"});
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i != 0) {
                    out += ", ";
                }
                out += '`';
                out += names[i];
                out += '`';
            }
            return out;
        }
    }
}

// Exact, case-sensitive match returning the name's index; a miss fails with a message that lists
// every allowed name.
std::size_t match_variant(Reader& r, std::string_view text,
                          std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) {
            return i;
        }
    }
    r.fail(unknown_variant_message(text, names));
}

// max is the largest value the target width holds. For example, read_u8 on 300 fails with "invalid
// value: ..., expected u8". A Signed number fails as an invalid value whatever its magnitude, and
// a Float with no integer text is reported as an invalid type.
template <class U>
U read_unsigned(Reader& r, std::string_view expected, std::uint64_t max) {
    if (r.peek() != Kind::Number) {
        r.invalid_type(expected);
    }
    const Number n = r.number();
    switch (n.form) {
        case Number::Form::Unsigned:
            if (n.u > max) {
                r.fail("invalid value: " + describe_number(n) + ", expected " +
                       std::string(expected));
            }
            return static_cast<U>(n.u);
        case Number::Form::Signed:
            r.fail("invalid value: " + describe_number(n) + ", expected " + std::string(expected));
        case Number::Form::Float:
            // Written as an integer, only too large for the reader's 64 bits: out of
            // range like any other large or negative integer.
            if (!n.integer_text.empty()) {
                r.fail("invalid value: integer `" + std::string(n.integer_text) + "`, expected " +
                       std::string(expected));
            }
            break;
    }
    r.fail("invalid type: " + describe_number(n) + ", expected " + std::string(expected));
}

}  // namespace

// An empty list gets its own wording rather than an empty "expected" clause.
std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> names) {
    if (names.empty()) {
        return concat({"unknown variant `", found, "`, there are no variants"});
    }
    return concat({"unknown variant `", found, "`, expected ", one_of(names, {})});
}

std::string unknown_field_message(std::string_view found, std::span<const std::string_view> names) {
    if (names.empty()) {
        return concat({"unknown field `", found, "`, there are no fields"});
    }
    return concat({"unknown field `", found, "`, expected ", one_of(names, {})});
}

std::string read_string(Reader& r) {
    if (r.peek() != Kind::String) {
        r.invalid_type("a string");
    }
    return std::string(r.string());
}

bool read_bool(Reader& r) {
    if (r.peek() != Kind::Bool) {
        r.invalid_type("a boolean");
    }
    return r.boolean();
}

std::uint8_t read_u8(Reader& r) {
    return read_unsigned<std::uint8_t>(r, "u8", UINT8_MAX);
}
std::uint32_t read_u32(Reader& r) {
    return read_unsigned<std::uint32_t>(r, "u32", UINT32_MAX);
}
std::uint64_t read_u64(Reader& r) {
    return read_unsigned<std::uint64_t>(r, "u64", UINT64_MAX);
}

// Accepts "Red" or {"Red": null}; an object's single value must be null.
std::size_t read_variant(Reader& r, std::span<const std::string_view> names) {
    const Kind kind = r.peek();
    if (kind == Kind::String) {
        return match_variant(r, r.string(), names);
    }
    if (kind == Kind::Object) {
        // Held Content can be walked twice, so the entries are counted first and the whole object
        // is rejected unless there is exactly one.
        if (r.is_content()) {
            // A held object must have exactly one entry.
            Content one = r.collect();
            Reader cr(one);
            cr.begin_object();
            std::string_view key;
            std::size_t entries = 0;
            std::string name;
            while (cr.next_key(key)) {
                if (++entries == 1) {
                    name.assign(key);
                }
                cr.skip();
            }
            if (entries != 1) {
                r.fail("invalid value: map, expected map with a single key");
            }
            // The first pass consumed the entries, so a fresh Reader over the same Content goes
            // back to the single key.
            Reader again(one);
            again.begin_object();
            again.next_key(key);
            const std::size_t index = match_variant(r, key, names);
            if (again.peek() != Kind::Null) {
                again.invalid_type("unit variant");
            }
            return index;
        }
        // A live reader cannot look ahead, so this reads the first key, requires a null value, and
        // then requires that no second key follows. An empty object fails with "expected value".
        r.begin_object();
        std::string_view key;
        if (!r.next_key(key)) {
            r.fail("expected value");
        }
        const std::size_t index = match_variant(r, key, names);
        if (r.peek() != Kind::Null) {
            r.invalid_type("unit");
        }
        r.null();
        if (r.next_key(key)) {
            r.fail("expected value");
        }
        return index;
    }
    // Neither string nor object: held Content reports an invalid type, while a live reader fails
    // with "expected value".
    if (r.is_content()) {
        r.invalid_type("string or map");
    }
    r.fail("expected value");
}

std::size_t read_variant_identifier(Reader& r, std::span<const std::string_view> names) {
    if (r.peek() != Kind::String) {
        r.invalid_type("variant identifier");
    }
    return match_variant(r, r.string(), names);
}

// For example, with tag_key "type", {"x":1,"type":"A"} gives A's index and rest {"x":1}, and
// ["A",1,2] gives rest [1,2]. In object form the tag may appear anywhere, and other entries keep
// their order.
Tagged read_tagged(Reader& r, std::string_view tag_key, std::span<const std::string_view> names,
                   std::string_view expecting) {
    Tagged out;
    const Kind kind = r.peek();
    if (kind == Kind::Object) {
        r.begin_object();
        out.rest.begin_object();
        bool seen = false;
        std::string_view key;
        while (r.next_key(key)) {
            if (key == tag_key) {
                if (seen) {
                    r.fail("duplicate field `" + std::string(tag_key) + "`");
                }
                seen = true;
                try {
                    out.variant = read_variant_identifier(r, names);
                } catch (DocumentError& e) {
                    if (r.tracks_path()) {
                        e.prepend_key(tag_key);
                    }
                    throw;
                }
                continue;
            }
            std::string name(key);
            out.rest.key(name);
            try {
                r.collect_into(out.rest);
            } catch (DocumentError& e) {
                if (r.tracks_path()) {
                    e.prepend_key(name);
                }
                throw;
            }
        }
        // The tag is only known to be missing once the whole object has been read.
        if (!seen) {
            r.fail("missing field `" + std::string(tag_key) + "`");
        }
        out.rest.end_object();
    } else if (kind == Kind::Array) {
        r.begin_array();
        if (!r.next_element()) {
            // An empty array has no tag element to read.
            r.fail("invalid length 0, expected " + std::string(expecting));
        }
        try {
            out.variant = read_variant_identifier(r, names);
        } catch (DocumentError& e) {
            if (r.tracks_path()) {
                e.prepend_index(0);
            }
            throw;
        }
        out.rest.begin_array();
        for (std::size_t i = 1; r.next_element(); ++i) {
            try {
                r.collect_into(out.rest);
            } catch (DocumentError& e) {
                if (r.tracks_path()) {
                    e.prepend_index(i);
                }
                throw;
            }
        }
        out.rest.end_array();
    } else {
        r.invalid_type(expecting);
    }
    // The rest carries the position after the tagged value, so later errors about its contents are
    // placed there.
    out.rest.set_position(r.line(), r.column());
    return out;
}

}  // namespace zolvantia::json
