#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/date_time.hpp"
#include "json/reader.hpp"
#include "json/sha1.hpp"
#include "json/values.hpp"
#include "json/writer.hpp"

namespace zolvantia::json {

// Names a type in the ADL hooks below.
template <class T>
struct tag {};

// How a record key is read.
enum class Presence : std::uint8_t {
    Auto,           // Optional for a std::optional member, else Required
    Required,       // absent: "missing field `k`"; null goes to the value reader
    Optional,       // absent or null: std::nullopt
    Default,        // absent: the member keeps its default; null goes to the value reader
    DefaultOrNull,  // absent or null: the member keeps its default
    Flatten,        // the member's own keys stand in the enclosing object
};

// When the writer leaves a key out.
enum class Omit : std::uint8_t {
    Never,     // always written; an absent optional is written as null
    IfAbsent,  // an absent optional is left out
    IfEmpty,   // an absent optional or an empty list or map is left out
};

enum class UnknownKeys : std::uint8_t {
    Skip,    // skipped whatever their value (still checked to be well-formed)
    Refuse,  // "unknown field `k`, expected one of ..." as soon as met
};

struct RecordOptions {
    UnknownKeys unknown_keys = UnknownKeys::Skip;
    // Whether the record may be given as an array of its fields in declared
    // order. Records with a flattened part never take it.
    bool array_form = true;
    // Invalid-type text; "struct <name>" when empty.
    std::string_view expecting = {};
};

// One key of a record, made by field<...>() or flattened<...>().
struct Field {
    std::string_view key;
    Presence presence = Presence::Required;
    Omit omit = Omit::Never;
    void (*read)(Reader&, void*) = nullptr;
    void (*write)(Writer&, const void*) = nullptr;
    bool (*left_out)(const void*, Omit) = nullptr;
};

template <class T>
struct FieldOf {
    Field field;
};

// The untyped core of a record table.
class RecordCore {
  public:
    RecordCore(std::string_view name, std::vector<Field> fields, RecordOptions options);

    void read(Reader& r, void* object) const;
    void write(Writer& w, const void* object) const;
    void write_fields(Writer& w, const void* object) const;

    const std::string& name() const { return name_; }
    // "struct Download"
    const std::string& expecting() const { return expecting_; }
    // "struct Download with 3 elements"
    const std::string& array_text() const { return array_text_; }

  private:
    void read_object(Reader& r, void* object) const;
    void read_array(Reader& r, void* object) const;
    int find(std::string_view key) const;

    std::string name_;
    std::string expecting_;
    std::string array_text_;
    std::vector<Field> fields_;
    std::optional<Field> flatten_;
    std::vector<std::string_view> names_;
    RecordOptions options_;
};

// A record table: the keys of T in declared order.
template <class T>
class Record {
  public:
    Record(std::string_view name, std::initializer_list<FieldOf<T>> fields,
           RecordOptions options = {})
        : core_(name, unwrap(fields), options) {}

    T read(Reader& r) const {
        T object{};
        core_.read(r, &object);
        return object;
    }
    void read_into(Reader& r, T& object) const { core_.read(r, &object); }
    // Writes the keys in declared order. A sink that throws is reported as a
    // DocumentError (without position) carrying the path of the member being
    // written.
    void write(Writer& w, const T& object) const { core_.write(w, &object); }
    // The keys alone, for a record flattened into another.
    void write_fields(Writer& w, const T& object) const { core_.write_fields(w, &object); }
    const RecordCore& core() const { return core_; }

  private:
    static std::vector<Field> unwrap(std::initializer_list<FieldOf<T>> fields) {
        std::vector<Field> out;
        out.reserve(fields.size());
        for (const auto& f : fields) {
            out.push_back(f.field);
        }
        return out;
    }
    RecordCore core_;
};

// ----------------------------------------------------------- value codecs

// How a type is read and written: Codec<T>::read(Reader&) -> T and
// Codec<T>::write(Writer&, const T&). Given here for texts, booleans, the
// unsigned widths, SHA-1, optionals, lists, maps, enumerations (ADL hook
// json_enum_names) and records (ADL hook json_record).
template <class T>
struct Codec;

template <class T>
concept HasRecord = requires {
    { json_record(tag<T>{}) } -> std::convertible_to<const Record<T>&>;
};

template <class T>
concept HasEnumNames = std::is_enum_v<T> && requires {
    { json_enum_names(tag<T>{}) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <>
struct Codec<std::string> {
    static std::string read(Reader& r) { return read_string(r); }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct Codec<bool> {
    static bool read(Reader& r) { return read_bool(r); }
    static void write(Writer& w, bool v) { w.boolean(v); }
};
template <>
struct Codec<std::uint8_t> {
    static std::uint8_t read(Reader& r) { return read_u8(r); }
    static void write(Writer& w, std::uint8_t v) { w.u64(v); }
};
template <>
struct Codec<std::uint32_t> {
    static std::uint32_t read(Reader& r) { return read_u32(r); }
    static void write(Writer& w, std::uint32_t v) { w.u64(v); }
};
template <>
struct Codec<std::uint64_t> {
    static std::uint64_t read(Reader& r) { return read_u64(r); }
    static void write(Writer& w, std::uint64_t v) { w.u64(v); }
};
template <>
struct Codec<Sha1> {
    static Sha1 read(Reader& r) { return read_sha1(r); }
    static void write(Writer& w, const Sha1& v) { write_sha1_hex(w, v); }
};
// Dates are read by one of two rules, so a field names its reader
// (read_version_date or read_lenient_date); writing has one form.
template <>
struct Codec<OffsetDateTime> {
    static void write(Writer& w, const OffsetDateTime& v) { write_date(w, v); }
};

// A value held whole (collected with the nesting budget).
template <>
struct Codec<Content> {
    static Content read(Reader& r) { return r.collect(); }
    static void write(Writer& w, const Content& v) { write_content(w, v); }
};

template <class X>
struct Codec<std::optional<X>> {
    static std::optional<X> read(Reader& r) {
        if (r.peek() == Kind::Null) {
            r.null();
            return std::nullopt;
        }
        return Codec<X>::read(r);
    }
    static void write(Writer& w, const std::optional<X>& v) {
        if (v) {
            Codec<X>::write(w, *v);
        } else {
            w.null();
        }
    }
};

namespace detail {

// Runs one member's write; a failure leaves with the member's place added.
// Faults of the sink (a full disk) become a DocumentError without position.
template <class Write, class Place>
void write_at(Write&& write, Place&& place) {
    try {
        write();
    } catch (DocumentError& e) {
        place(e);
        throw;
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::exception& e) {
        DocumentError error(e.what(), 0, 0);
        place(error);
        throw error;
    }
}

}  // namespace detail

template <class X>
struct Codec<std::vector<X>> {
    static std::vector<X> read(Reader& r) {
        if (r.peek() != Kind::Array) {
            r.invalid_type("a sequence");
        }
        std::vector<X> out;
        r.begin_array();
        for (std::size_t i = 0; r.next_element(); ++i) {
            try {
                out.push_back(Codec<X>::read(r));
            } catch (DocumentError& e) {
                if (r.tracks_path()) {
                    e.prepend_index(i);
                }
                throw;
            }
        }
        return out;
    }
    static void write(Writer& w, const std::vector<X>& v) {
        w.begin_array();
        for (std::size_t i = 0; i < v.size(); ++i) {
            detail::write_at([&] { Codec<X>::write(w, v[i]); },
                             [&](DocumentError& e) { e.prepend_index(i); });
        }
        w.end_array();
    }
};

namespace detail {

// Maps keyed by text keep the later value of a key given twice.
template <class M>
struct MapCodec {
    using V = typename M::mapped_type;
    static M read(Reader& r) {
        if (r.peek() != Kind::Object) {
            r.invalid_type("a map");
        }
        M out;
        r.begin_object();
        std::string_view view;
        while (r.next_key(view)) {
            std::string key(view);
            try {
                V value = Codec<V>::read(r);
                out.insert_or_assign(std::move(key), std::move(value));
            } catch (DocumentError& e) {
                if (r.tracks_path()) {
                    e.prepend_key(key);
                }
                throw;
            }
        }
        return out;
    }
    static void write(Writer& w, const M& m) {
        // Keys in byte order, whatever the map's own order: the same map is always
        // written the same way.
        std::vector<const typename M::value_type*> entries;
        entries.reserve(m.size());
        for (const auto& entry : m) {
            entries.push_back(&entry);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        w.begin_object();
        for (const auto* entry : entries) {
            const auto& [k, v] = *entry;
            write_at(
                [&] {
                    w.key(k);
                    Codec<V>::write(w, v);
                },
                [&](DocumentError& e) { e.prepend_key(k); });
        }
        w.end_object();
    }
};

}  // namespace detail

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : detail::MapCodec<std::map<std::string, V, C, A>> {};
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>>
    : detail::MapCodec<std::unordered_map<std::string, V, H, E, A>> {};

template <class E>
requires HasEnumNames<E>
struct Codec<E> {
    static E read(Reader& r) { return static_cast<E>(read_variant(r, json_enum_names(tag<E>{}))); }
    static void write(Writer& w, E v) {
        w.string(std::span<const std::string_view>(
            json_enum_names(tag<E>{}))[static_cast<std::size_t>(v)]);
    }
};

template <class T>
requires HasRecord<T>
struct Codec<T> {
    static T read(Reader& r) { return json_record(tag<T>{}).read(r); }
    static void write(Writer& w, const T& v) { json_record(tag<T>{}).write(w, v); }
    static void write_fields(Writer& w, const T& v) { json_record(tag<T>{}).write_fields(w, v); }
};

// ------------------------------------------------------------ field makers

namespace detail {

template <class M>
struct MemberTraits;
template <class C, class V>
struct MemberTraits<V C::*> {
    using Class = C;
    using Value = V;
};

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

template <auto Member>
using ClassOf = typename MemberTraits<decltype(Member)>::Class;
template <auto Member>
using ValueOf = typename MemberTraits<decltype(Member)>::Value;

template <auto Member, auto ReadFn>
void read_member(Reader& r, void* object) {
    using V = ValueOf<Member>;
    auto& slot = static_cast<ClassOf<Member>*>(object)->*Member;
    if constexpr (std::is_same_v<decltype(ReadFn), std::nullptr_t>) {
        slot = Codec<V>::read(r);
    } else if constexpr (IsOptional<V>::value &&
                         !std::is_same_v<std::invoke_result_t<decltype(ReadFn), Reader&>, V>) {
        if (r.peek() == Kind::Null) {
            r.null();
            slot = std::nullopt;
        } else {
            slot = ReadFn(r);
        }
    } else {
        slot = ReadFn(r);
    }
}

// Records that are only ever read need no writer for their members.
template <class V, auto WriteFn>
concept Writable =
    !std::is_same_v<decltype(WriteFn), std::nullptr_t> || requires(Writer & w, const V& v) {
    Codec<V>::write(w, v);
};

template <auto Member, auto WriteFn>
void write_member(Writer& w, const void* object) {
    using V = ValueOf<Member>;
    const auto& value = static_cast<const ClassOf<Member>*>(object)->*Member;
    if constexpr (std::is_same_v<decltype(WriteFn), std::nullptr_t>) {
        Codec<V>::write(w, value);
    } else if constexpr (IsOptional<V>::value &&
                         !std::is_invocable_v<decltype(WriteFn), Writer&, const V&>) {
        if (value) {
            WriteFn(w, *value);
        } else {
            w.null();
        }
    } else {
        WriteFn(w, value);
    }
}

template <auto Member>
bool member_left_out(const void* object, Omit omit) {
    using V = ValueOf<Member>;
    const auto& value = static_cast<const ClassOf<Member>*>(object)->*Member;
    if (omit == Omit::Never) {
        return false;
    }
    if constexpr (IsOptional<V>::value) {
        return !value.has_value();
    } else if constexpr (requires { value.empty(); }) {
        return omit == Omit::IfEmpty && value.empty();
    } else {
        return false;
    }
}

template <auto Member>
void read_flattened(Reader& r, void* object) {
    static_cast<ClassOf<Member>*>(object)->*Member = Codec<ValueOf<Member>>::read(r);
}

template <auto Member>
void write_flattened(Writer& w, const void* object) {
    Codec<ValueOf<Member>>::write_fields(w, static_cast<const ClassOf<Member>*>(object)->*Member);
}

}  // namespace detail

// A key of the record, bound to a member. The value is read and written by
// Codec of the member's type unless ReadFn (Reader& -> value) or WriteFn
// (Writer&, const value&) is given; for a std::optional member, a ReadFn of
// the inner type reads non-null values and a WriteFn of the inner type writes
// present ones.
template <auto Member, auto ReadFn = nullptr, auto WriteFn = nullptr>
FieldOf<detail::ClassOf<Member>> field(std::string_view key, Presence presence = Presence::Auto,
                                       Omit omit = Omit::Never) {
    using V = detail::ValueOf<Member>;
    Field f;
    f.key = key;
    f.presence = presence != Presence::Auto
                     ? presence
                     : (detail::IsOptional<V>::value ? Presence::Optional : Presence::Required);
    f.omit = omit;
    f.read = &detail::read_member<Member, ReadFn>;
    if constexpr (detail::Writable<V, WriteFn>) {
        f.write = &detail::write_member<Member, WriteFn>;
    }
    f.left_out = &detail::member_left_out<Member>;
    return {f};
}

// A member record whose keys stand among the enclosing record's own: the keys
// the enclosing record does not know are collected with their values, in
// document order, and read as this member when the object ends. Written
// after the enclosing record's own keys.
template <auto Member>
FieldOf<detail::ClassOf<Member>> flattened() {
    Field f;
    f.presence = Presence::Flatten;
    f.read = &detail::read_flattened<Member>;
    f.write = &detail::write_flattened<Member>;
    f.left_out = [](const void*, Omit) { return false; };
    return {f};
}

}  // namespace zolvantia::json
