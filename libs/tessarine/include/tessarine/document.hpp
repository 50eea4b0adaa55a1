#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/document_error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "tessarine/sha1.hpp"

namespace tessarine {

// The error of every document read: the path of the failing element, the
// reader's message and where the reader stood.
using DocumentError = zolvantia::json::DocumentError;

// One file that can be fetched: where from, and what it must measure.
struct Download {
    // Kept as written; not checked as an address.
    std::string url;
    std::optional<std::uint32_t> size;
    std::optional<Sha1> sha1;

    friend bool operator==(const Download&, const Download&) = default;
};

// The record table of a Download (url, size, sha1), for the records that hold
// one as a value of its own or flattened among their keys.
const zolvantia::json::Record<Download>& json_record(zolvantia::json::tag<Download>);

// A Download of its own (an object, or an array of its three fields).
Download read_download(zolvantia::json::Reader& reader);
// As an object: url, size, sha1, absent values as null.
void write_download(zolvantia::json::Writer& writer, const Download& download);
// The three keys alone, after the keys of an enclosing record.
void write_download_fields(zolvantia::json::Writer& writer, const Download& download);

}  // namespace tessarine
