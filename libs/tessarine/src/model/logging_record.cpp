/*
 * Codecs for logging configuration: a map of logging entries, each with a type, an argument and a
 * file whose id sits beside a flattened download. Only one type name exists, so the type is read
 * by its position in a one-entry table.
 */
#include <array>

#include "tessarine/logging.hpp"

namespace tessarine {

namespace json = zolvantia::json;

std::span<const std::string_view> json_enum_names(json::tag<VersionLoggingType>) {
    static constexpr std::array<std::string_view, 1> kNames = {"log4j2-xml"};
    return kNames;
}

const json::Record<VersionLoggingFile>& json_record(json::tag<VersionLoggingFile>) {
    static const json::Record<VersionLoggingFile> record(
        "VersionLoggingFile", {
                                  json::field<&VersionLoggingFile::id>("id"),
                                  json::flattened<&VersionLoggingFile::download>(),
                              });
    return record;
}

const json::Record<VersionLogging>& json_record(json::tag<VersionLogging>) {
    static const json::Record<VersionLogging> record(
        "VersionLogging", {
                              json::field<&VersionLogging::type>("type", json::Presence::Default),
                              json::field<&VersionLogging::argument>("argument"),
                              json::field<&VersionLogging::file>("file"),
                          });
    return record;
}

VersionLoggingMap read_version_logging(json::Reader& reader) {
    return json::Codec<VersionLoggingMap>::read(reader);
}

void write_version_logging(json::Writer& writer, const VersionLoggingMap& logging) {
    json::Codec<VersionLoggingMap>::write(writer, logging);
}

}  // namespace tessarine
