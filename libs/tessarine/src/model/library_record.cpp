/*
 * JSON codec for library entries. A library is first read into LibraryFields, where the required
 * coordinate sits in an option so the record can be filled key by key, and it is then moved into
 * VersionLibrary. Writing copies the library back into LibraryFields so the same table can write
 * it. The download records flatten a Download into the same object as their path, and the list
 * functions are the entry points for a whole library array.
 */
#include "tessarine/codec.hpp"
#include "tessarine/library.hpp"

namespace tessarine {

namespace json = zolvantia::json;

namespace {

// VersionLibrary's keys, with the coordinate held as an option until the
// record has been read.
struct LibraryFields {
    std::optional<Gav> name;
    VersionLibraryDownloads downloads;
    std::optional<std::unordered_map<std::string, std::string>> natives;
    std::optional<std::vector<Rule>> rules;
    std::optional<std::string> url;
};

// Required and never null: the option is only the "not read yet" state.
std::optional<Gav> read_name(json::Reader& reader) {
    return read_gav(reader);
}

const json::Record<LibraryFields>& library_record() {
    static const json::Record<LibraryFields> record(
        "VersionLibrary",
        {
            json::field<&LibraryFields::name, &read_name, &write_gav>("name",
                                                                      json::Presence::Required),
            json::field<&LibraryFields::downloads>("downloads", json::Presence::Default,
                                                   json::Omit::IfEmpty),
            json::field<&LibraryFields::natives>("natives", json::Presence::Optional,
                                                 json::Omit::IfAbsent),
            json::field<&LibraryFields::rules>("rules", json::Presence::Optional,
                                               json::Omit::IfAbsent),
            json::field<&LibraryFields::url>("url", json::Presence::Optional, json::Omit::IfAbsent),
        });
    return record;
}

}  // namespace

const json::Record<VersionLibraryDownload>& json_record(json::tag<VersionLibraryDownload>) {
    static const json::Record<VersionLibraryDownload> record(
        "VersionLibraryDownload",
        {
            json::field<&VersionLibraryDownload::path, &read_path_string, &write_path_string>(
                "path"),
            json::flattened<&VersionLibraryDownload::download>(),
        });
    return record;
}

const json::Record<VersionLibraryDownloads>& json_record(json::tag<VersionLibraryDownloads>) {
    static const json::Record<VersionLibraryDownloads> record(
        "VersionLibraryDownloads",
        {
            json::field<&VersionLibraryDownloads::artifact>("artifact", json::Presence::Optional,
                                                            json::Omit::IfAbsent),
            json::field<&VersionLibraryDownloads::classifiers>(
                "classifiers", json::Presence::Default, json::Omit::IfEmpty),
        });
    return record;
}

std::vector<VersionLibrary> read_version_libraries(json::Reader& reader) {
    return json::Codec<std::vector<VersionLibrary>>::read(reader);
}

void write_version_libraries(json::Writer& writer, const std::vector<VersionLibrary>& libraries) {
    json::Codec<std::vector<VersionLibrary>>::write(writer, libraries);
}

VersionLibraryDownload read_version_library_download(json::Reader& reader) {
    return json::Codec<VersionLibraryDownload>::read(reader);
}

void write_version_library_download(json::Writer& writer, const VersionLibraryDownload& download) {
    json::Codec<VersionLibraryDownload>::write(writer, download);
}

}  // namespace tessarine

namespace zolvantia::json {

tessarine::VersionLibrary Codec<tessarine::VersionLibrary>::read(Reader& reader) {
    tessarine::LibraryFields fields = tessarine::library_record().read(reader);
    // The table requires `name`, so a read that got here has one.
    return tessarine::VersionLibrary{
        .name = std::move(*fields.name),
        .downloads = std::move(fields.downloads),
        .natives = std::move(fields.natives),
        .rules = std::move(fields.rules),
        .url = std::move(fields.url),
    };
}

void Codec<tessarine::VersionLibrary>::write(Writer& writer,
                                             const tessarine::VersionLibrary& library) {
    // Every field is copied, because the record table works on LibraryFields and not on
    // VersionLibrary.
    const tessarine::LibraryFields fields{
        .name = library.name,
        .downloads = library.downloads,
        .natives = library.natives,
        .rules = library.rules,
        .url = library.url,
    };
    tessarine::library_record().write(writer, fields);
}

}  // namespace zolvantia::json
