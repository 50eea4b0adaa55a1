/*
 * RecordCore maps a JSON object, or optionally a JSON array, onto a record's fields through
 * per-field read and write callbacks that work on an untyped object pointer. The constructor
 * splits the field list into keyed fields and at most one flattened part. That part is fed every
 * key no keyed field claims: the keys are gathered into a Content and read through a second Reader
 * once the object closes. read chooses object or array form by peeking at the next value. Errors
 * raised inside a field get its key or index prepended when the reader tracks paths, then are
 * rethrown. write emits keyed fields in declaration order, then lets the flattened part add
 * entries to the same object.
 */
#include "json/record.hpp"

#include <stdexcept>

namespace zolvantia::json {
namespace {

// True for the presences that let a field be absent; read_array uses it to accept an array shorter
// than the field list.
bool takes_default(Presence p) {
    return p == Presence::Default || p == Presence::DefaultOrNull;
}

}  // namespace

RecordCore::RecordCore(std::string_view name, std::vector<Field> fields, RecordOptions options)
    : name_(name), options_(options) {
    for (const Field& f : fields) {
        if (f.presence == Presence::Flatten) {
            if (flatten_) {
                throw std::logic_error("a record holds one flattened part");
            }
            flatten_ = f;
        } else {
            fields_.push_back(f);
            names_.push_back(f.key);
        }
    }
    // read_object keeps one bit per keyed field in a 64-bit mask, so a 65th field would need a
    // shift by 64.
    if (fields_.size() > 64) {
        throw std::logic_error("a record holds at most 64 keys");
    }
    if (flatten_) {
        // Leftover keys can only be routed by name, so array form is switched off whatever the
        // option said.
        options_.array_form = false;
        if (options_.unknown_keys == UnknownKeys::Refuse) {
            throw std::logic_error("a record with a flattened part cannot refuse unknown keys");
        }
    }
    // For example, a record named Point with no expecting text gives "struct Point", and with two
    // fields array_text_ becomes "struct Point with 2 elements".
    expecting_ = options.expecting.empty() ? "struct " + name_ : std::string(options.expecting);
    array_text_ = expecting_ + " with " + std::to_string(fields_.size()) +
                  (fields_.size() == 1 ? " element" : " elements");
}

// Linear scan; the returned index is both the position in fields_ and the bit used in
// read_object's seen mask, and -1 means no keyed field has this name.
int RecordCore::find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void RecordCore::read(Reader& r, void* object) const {
    const Kind kind = r.peek();
    if (kind == Kind::Object) {
        read_object(r, object);
    } else if (kind == Kind::Array && options_.array_form) {
        read_array(r, object);
    } else {
        // Any other kind, including an array when array form is off, is reported as an invalid
        // type against expecting_.
        r.invalid_type(expecting_);
    }
}

void RecordCore::read_object(Reader& r, void* object) const {
    r.begin_object();
    // Bit i is set once fields_[i] has been read, which drives both the duplicate check and the
    // missing-field check.
    std::uint64_t seen = 0;
    Content rest;
    if (flatten_) {
        rest.begin_object();
    }
    std::string_view key;
    while (r.next_key(key)) {
        const int index = find(key);
        if (index < 0) {
            if (options_.unknown_keys == UnknownKeys::Refuse) {
                r.fail(unknown_field_message(key, names_));
            }
            // The key view does not outlive the reading of its value.
            std::string name(key);
            try {
                if (flatten_) {
                    rest.key(name);
                    r.collect_into(rest);
                } else {
                    r.skip();
                }
            } catch (DocumentError& e) {
                if (r.tracks_path()) {
                    e.prepend_key(name);
                }
                throw;
            }
            continue;
        }
        const Field& f = fields_[static_cast<std::size_t>(index)];
        const std::uint64_t bit = std::uint64_t{1} << index;
        if ((seen & bit) != 0) {
            r.fail("duplicate field `" + std::string(f.key) + "`");
        }
        seen |= bit;
        try {
            // For DefaultOrNull an explicit null is consumed and counted as seen, but the field's
            // read callback is not called.
            if (f.presence == Presence::DefaultOrNull && r.peek() == Kind::Null) {
                r.null();
            } else {
                f.read(r, object);
            }
        } catch (DocumentError& e) {
            if (r.tracks_path()) {
                e.prepend_key(f.key);
            }
            throw;
        }
    }
    // Only Required fields are reported missing; fields of any other presence may be absent
    // without error.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if ((seen & (std::uint64_t{1} << i)) == 0 && fields_[i].presence == Presence::Required) {
            r.fail("missing field `" + std::string(fields_[i].key) + "`");
        }
    }
    if (flatten_) {
        rest.end_object();
        // The gathered leftovers carry the outer reader's current position, so anything reported
        // while reading them is placed there.
        rest.set_position(r.line(), r.column());
        Reader part(rest);
        flatten_->read(part, object);
    }
}

// Elements are positional: element i feeds fields_[i]. For example, with three fields and input
// [1], the last two must be Default or DefaultOrNull; otherwise this fails with "invalid length 1,
// expected ..." using array_text_.
void RecordCore::read_array(Reader& r, void* object) const {
    r.begin_array();
    bool ended = false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        if (!ended && !r.next_element()) {
            ended = true;
        }
        if (ended) {
            if (takes_default(f.presence)) {
                continue;
            }
            r.fail("invalid length " + std::to_string(i) + ", expected " + array_text_);
        }
        try {
            if (f.presence == Presence::DefaultOrNull && r.peek() == Kind::Null) {
                r.null();
            } else {
                f.read(r, object);
            }
        } catch (DocumentError& e) {
            if (r.tracks_path()) {
                e.prepend_index(i);
            }
            throw;
        }
    }
    // The close of the array is still unread only when every field took an element; end_array then
    // gets the field count as the expected length.
    if (!ended) {
        r.end_array(fields_.size());
    }
}

void RecordCore::write(Writer& w, const void* object) const {
    w.begin_object();
    write_fields(w, object);
    w.end_object();
}

// A field whose omit rule says so is skipped entirely, key included. A missing writer raises
// logic_error before that field's key is written.
void RecordCore::write_fields(Writer& w, const void* object) const {
    for (const Field& f : fields_) {
        if (f.left_out(object, f.omit)) {
            continue;
        }
        if (f.write == nullptr) {
            throw std::logic_error("record " + name_ + " has no writer for `" + std::string(f.key) +
                                   "`");
        }
        // write_at is given the key-and-value emission together with a handler that prepends this
        // key to a DocumentError.
        detail::write_at(
            [&] {
                w.key(f.key);
                f.write(w, object);
            },
            [&](DocumentError& e) { e.prepend_key(f.key); });
    }
    // write_fields opens no object of its own, so the flattened part's entries land in the object
    // that write has already begun.
    if (flatten_) {
        flatten_->write(w, object);
    }
}

}  // namespace zolvantia::json
