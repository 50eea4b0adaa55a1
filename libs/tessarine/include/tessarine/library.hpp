#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "tessarine/document.hpp"
#include "tessarine/gav.hpp"
#include "tessarine/rule.hpp"

namespace tessarine {

// One downloadable file of a library.
struct VersionLibraryDownload {
    // Below the libraries folder, as the document wrote it; unchecked here,
    // the installers check a path before they use it.
    std::optional<std::string> path;
    Download download;

    friend bool operator==(const VersionLibraryDownload&, const VersionLibraryDownload&) = default;
};

struct VersionLibraryDownloads {
    std::optional<VersionLibraryDownload> artifact;
    std::unordered_map<std::string, VersionLibraryDownload> classifiers;

    // Nothing to download: no artifact and no classifier.
    bool empty() const { return !artifact && classifiers.empty(); }

    friend bool operator==(const VersionLibraryDownloads&,
                           const VersionLibraryDownloads&) = default;
};

struct VersionLibrary {
    Gav name;
    VersionLibraryDownloads downloads;
    // None and empty stay apart: no map is an ordinary class-path library.
    std::optional<std::unordered_map<std::string, std::string>> natives;
    // None and empty stay apart: no list applies everywhere, an empty one nowhere.
    std::optional<std::vector<Rule>> rules;
    // Base address of the repository that serves the library.
    std::optional<std::string> url;

    friend bool operator==(const VersionLibrary&, const VersionLibrary&) = default;
};

// The `libraries` value: an array of libraries in document order. A fault in
// any library fails the whole read.
std::vector<VersionLibrary> read_version_libraries(zolvantia::json::Reader& reader);
// Compact, keys in declared order: `downloads` only when it holds something,
// `natives`, `rules` and `url` only when set (an empty but set map or list is
// written as {} or []).
void write_version_libraries(zolvantia::json::Writer& writer,
                             const std::vector<VersionLibrary>& libraries);

// One library download (object form only): `path`, then the Download's keys.
VersionLibraryDownload read_version_library_download(zolvantia::json::Reader& reader);
void write_version_library_download(zolvantia::json::Writer& writer,
                                    const VersionLibraryDownload& download);

const zolvantia::json::Record<VersionLibraryDownload>& json_record(
    zolvantia::json::tag<VersionLibraryDownload>);
const zolvantia::json::Record<VersionLibraryDownloads>& json_record(
    zolvantia::json::tag<VersionLibraryDownloads>);

}  // namespace tessarine

namespace zolvantia::json {

// A library is read through a table whose coordinate may still be missing,
// so that a VersionLibrary never holds a coordinate that was not parsed.
template <>
struct Codec<tessarine::VersionLibrary> {
    static tessarine::VersionLibrary read(Reader& reader);
    static void write(Writer& writer, const tessarine::VersionLibrary& library);
};

}  // namespace zolvantia::json
