/*
 * Parses an installer's install_profile.json into one of two profile forms, chosen by the caller's
 * flag rather than by anything in the document. Each JSON object shape is described by a static
 * json::Record, built on first use, that pairs each member with a reader, a writer and a presence
 * rule. Arrays are read by loops that prepend the element index to any DocumentError, so a failure
 * names the element it came from. Members declared Required sit in optionals while a record is
 * read and are unwrapped when the public types are built. Both entry points run the parse inside
 * json::capture and return its std::expected.
 */
#include "tessarine/install/loader/install_profile.hpp"

#include <array>

#include "json/document.hpp"
#include "json/record.hpp"
#include "tessarine/codec.hpp"

namespace tessarine {

namespace json = zolvantia::json;

namespace {

// The single message reported for any fault inside the data member, whatever the actual cause was.
constexpr std::string_view kSomeOrSeq = "data did not match any variant of untagged enum SomeOrSeq";

// Profiles are only read; the tables need a writer for every member all the same.
template <class T>
void no_write(json::Writer&, const T&) {
    // Throws if a table ever invokes the writer for one of these members.
    throw std::logic_error("install profiles are never written");
}

std::span<const std::string_view> side_names() {
    // read_variant yields a position in this list, which read_side casts to InstallSide: client is
    // 0 and server is 1, so this order must match the enum's values.
    static constexpr std::array<std::string_view, 2> names = {"client", "server"};
    return names;
}

InstallSide read_side(json::Reader& r) {
    return static_cast<InstallSide>(json::read_variant(r, side_names()));
}

std::vector<InstallSide> read_sides(json::Reader& r) {
    // Rejects anything but an array before begin_array, with the expected shape named as a
    // sequence.
    if (r.peek() != json::Kind::Array) {
        r.invalid_type("a sequence");
    }
    std::vector<InstallSide> out;
    r.begin_array();
    // i counts elements from 0, so a bad third entry is reported under index 2.
    for (std::size_t i = 0; r.next_element(); ++i) {
        try {
            out.push_back(read_side(r));
        } catch (json::DocumentError& e) {
            e.prepend_index(i);
            throw;
        }
    }
    return out;
}

// Uses the same index-tagging loop as read_sides, with one coordinate per element.
std::vector<Gav> read_gavs(json::Reader& r) {
    if (r.peek() != json::Kind::Array) {
        r.invalid_type("a sequence");
    }
    std::vector<Gav> out;
    r.begin_array();
    for (std::size_t i = 0; r.next_element(); ++i) {
        try {
            out.push_back(read_gav(r));
        } catch (json::DocumentError& e) {
            e.prepend_index(i);
            throw;
        }
    }
    return out;
}

struct DataEntryFields {
    std::string client;
    std::string server;
};

const json::Record<DataEntryFields>& data_entry_record() {
    static const json::Record<DataEntryFields> record(
        "InstallDataEntry", {json::field<&DataEntryFields::client>("client"),
                             json::field<&DataEntryFields::server>("server")});
    return record;
}

std::unordered_map<std::string, InstallDataEntry> read_data(json::Reader& r) {
    // The whole value first; every fault inside it is reported as the one message.
    json::Content content = r.collect();
    try {
        json::Reader inner(content);
        std::unordered_map<std::string, InstallDataEntry> out;
        const json::Kind kind = inner.peek();
        // An empty array is accepted as an empty map; an array with any element is refused.
        if (kind == json::Kind::Array) {
            inner.begin_array();
            if (inner.next_element()) {
                // The texts of these runtime_errors never reach the caller; they only route
                // control to the catch below.
                throw std::runtime_error("non-empty");
            }
            return out;
        }
        if (kind != json::Kind::Object) {
            throw std::runtime_error("kind");
        }
        inner.begin_object();
        std::string_view key;
        // Each key maps to an object with client and server strings; for example, {"X": {"client":
        // "a", "server": "b"}} gives one entry named X.
        while (inner.next_key(key)) {
            std::string name(key);
            DataEntryFields fields = data_entry_record().read(inner);
            // insert_or_assign means a key repeated in the object keeps its last value.
            out.insert_or_assign(std::move(name), InstallDataEntry{std::move(fields.client),
                                                                   std::move(fields.server)});
        }
        return out;
    } catch (const std::exception&) {
        r.fail(std::string(kSomeOrSeq));
    }
}

struct DownloadsFields {
    std::optional<VersionLibraryDownload> artifact;
};

VersionLibraryDownload read_artifact(json::Reader& r) {
    // The artifact is read with the shared codec for library downloads, not a record of its own.
    return json::Codec<VersionLibraryDownload>::read(r);
}

const json::Record<DownloadsFields>& downloads_record() {
    static const json::Record<DownloadsFields> record(
        "InstallLibraryDownloads", {json::field<&DownloadsFields::artifact, &read_artifact>(
                                       "artifact", json::Presence::Required)});
    return record;
}

DownloadsFields read_downloads(json::Reader& r) {
    return downloads_record().read(r);
}

struct LibraryFields {
    std::optional<Gav> name;
    DownloadsFields downloads;
};

const json::Record<LibraryFields>& library_record() {
    static const json::Record<LibraryFields> record(
        "InstallLibrary",
        {json::field<&LibraryFields::name, &read_gav, &write_gav>("name", json::Presence::Required),
         json::field<&LibraryFields::downloads, &read_downloads, &no_write<DownloadsFields>>(
             "downloads", json::Presence::Required)});
    return record;
}

std::vector<InstallLibrary> read_libraries(json::Reader& r) {
    if (r.peek() != json::Kind::Array) {
        r.invalid_type("a sequence");
    }
    std::vector<InstallLibrary> out;
    r.begin_array();
    for (std::size_t i = 0; r.next_element(); ++i) {
        try {
            LibraryFields f = library_record().read(r);
            // Both Required members are unwrapped here; each array element becomes its own
            // InstallLibrary, and repeated names are kept.
            out.push_back(InstallLibrary{std::move(*f.name), std::move(*f.downloads.artifact)});
        } catch (json::DocumentError& e) {
            e.prepend_index(i);
            throw;
        }
    }
    return out;
}

struct ProcessorFields {
    std::optional<Gav> jar;
    // Stays optional in InstallProcessor, so an absent or null member can be told apart from a
    // list that is present.
    std::optional<std::vector<InstallSide>> sides;
    std::vector<Gav> classpath;
    std::vector<std::string> args;
    std::unordered_map<std::string, std::string> outputs;
};

const json::Record<ProcessorFields>& processor_record() {
    // Only jar must be present; classpath, args and outputs fall back to their defaults when
    // absent.
    static const json::Record<ProcessorFields> record(
        "InstallProcessor",
        {json::field<&ProcessorFields::jar, &read_gav, &write_gav>("jar", json::Presence::Required),
         json::field<&ProcessorFields::sides, &read_sides, &no_write<std::vector<InstallSide>>>(
             "sides", json::Presence::DefaultOrNull),
         json::field<&ProcessorFields::classpath, &read_gavs, &no_write<std::vector<Gav>>>(
             "classpath", json::Presence::Default),
         json::field<&ProcessorFields::args>("args", json::Presence::Default),
         json::field<&ProcessorFields::outputs>("outputs", json::Presence::Default)});
    return record;
}

std::vector<InstallProcessor> read_processors(json::Reader& r) {
    if (r.peek() != json::Kind::Array) {
        r.invalid_type("a sequence");
    }
    std::vector<InstallProcessor> out;
    r.begin_array();
    for (std::size_t i = 0; r.next_element(); ++i) {
        try {
            ProcessorFields f = processor_record().read(r);
            // jar is the one member unwrapped here; sides passes through still optional.
            out.push_back(InstallProcessor{std::move(*f.jar), std::move(f.sides),
                                           std::move(f.classpath), std::move(f.args),
                                           std::move(f.outputs)});
        } catch (json::DocumentError& e) {
            e.prepend_index(i);
            throw;
        }
    }
    return out;
}

struct ModernFields {
    std::string minecraft;
    std::optional<Gav> path;
    std::string json;
    std::vector<InstallLibrary> libraries;
    std::vector<InstallProcessor> processors;
    std::unordered_map<std::string, InstallDataEntry> data;
};

const json::Record<ModernFields>& modern_record() {
    // path may be absent, libraries and processors default when missing, and data is required.
    static const json::Record<ModernFields> record(
        "ModernInstallProfile",
        {json::field<&ModernFields::minecraft>("minecraft"),
         json::field<&ModernFields::path, &read_gav, &write_gav>("path", json::Presence::Optional),
         json::field<&ModernFields::json>("json"),
         json::field<&ModernFields::libraries, &read_libraries,
                     &no_write<std::vector<InstallLibrary>>>("libraries", json::Presence::Default),
         json::field<&ModernFields::processors, &read_processors,
                     &no_write<std::vector<InstallProcessor>>>("processors",
                                                               json::Presence::Default),
         json::field<&ModernFields::data, &read_data,
                     &no_write<std::unordered_map<std::string, InstallDataEntry>>>(
             "data", json::Presence::Required)});
    return record;
}

struct LegacyInstallFields {
    std::optional<Gav> path;
    std::string file_path;
};

const json::Record<LegacyInstallFields>& legacy_install_record() {
    // In the legacy install block, path is required and names the library that filePath, an entry
    // inside the installer, is extracted to.
    static const json::Record<LegacyInstallFields> record(
        "LegacyInstall", {json::field<&LegacyInstallFields::path, &read_gav, &write_gav>(
                              "path", json::Presence::Required),
                          json::field<&LegacyInstallFields::file_path>("filePath")});
    return record;
}

LegacyInstallFields read_legacy_install(json::Reader& r) {
    return legacy_install_record().read(r);
}

struct LegacyFields {
    LegacyInstallFields install;
    std::optional<VersionMetadata> version_info;
};

VersionMetadata read_version_info(json::Reader& r) {
    // versionInfo is read with the zip variant of the version-metadata reader, not with the reader
    // used for standalone documents.
    return read_version_metadata_zip(r);
}

const json::Record<LegacyFields>& legacy_record() {
    static const json::Record<LegacyFields> record(
        "LegacyInstallProfile",
        {json::field<&LegacyFields::install, &read_legacy_install, &no_write<LegacyInstallFields>>(
             "install", json::Presence::Required),
         json::field<&LegacyFields::version_info, &read_version_info, &no_write<VersionMetadata>>(
             "versionInfo", json::Presence::Required)});
    return record;
}

InstallProfile read_profile(json::Reader& reader, bool legacy_profile) {
    // No fallback between forms: a document in the other form fails against whichever record the
    // flag picks.
    if (legacy_profile) {
        LegacyFields f = legacy_record().read(reader);
        return LegacyInstallProfile{
            LegacyInstall{std::move(*f.install.path), std::move(f.install.file_path)},
            std::move(*f.version_info)};
    }
    ModernFields f = modern_record().read(reader);
    // path stays optional into the modern profile; the other members move across as read.
    return ModernInstallProfile{std::move(f.minecraft), std::move(f.path),       std::move(f.json),
                                std::move(f.libraries), std::move(f.processors), std::move(f.data)};
}

}  // namespace

std::expected<InstallProfile, DocumentError> read_install_profile(json::ByteStream& entry,
                                                                  bool legacy_profile) {
    // Parses from a stream over an archive entry, such as install_profile.json opened inside the
    // installer jar.
    return json::capture([&] {
        json::Reader reader(entry);
        return read_profile(reader, legacy_profile);
    });
}

std::expected<InstallProfile, DocumentError> read_install_profile_text(std::string_view text,
                                                                       bool legacy_profile) {
    // Performs the same parse on in-memory text.
    return json::capture([&] {
        json::Reader reader(text);
        return read_profile(reader, legacy_profile);
    });
}

}  // namespace tessarine
