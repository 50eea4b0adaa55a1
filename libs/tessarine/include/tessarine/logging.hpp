#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "tessarine/document.hpp"

namespace tessarine {

enum class VersionLoggingType { Log4j2Xml };

struct VersionLoggingFile {
    std::string id;
    Download download;

    friend bool operator==(const VersionLoggingFile&, const VersionLoggingFile&) = default;
};

struct VersionLogging {
    VersionLoggingType type = VersionLoggingType::Log4j2Xml;
    // "${path}" marks where the stored configuration file's path goes.
    std::string argument;
    VersionLoggingFile file;

    friend bool operator==(const VersionLogging&, const VersionLogging&) = default;
};

// Side ("client", ...) to its logging configuration; no order.
using VersionLoggingMap = std::unordered_map<std::string, VersionLogging>;

// The `logging` value: an object from side to entry; a side given twice keeps
// the later entry.
VersionLoggingMap read_version_logging(zolvantia::json::Reader& reader);
// Compact: each entry with `type`, `argument` and `file` (`id`, then the
// Download's keys).
void write_version_logging(zolvantia::json::Writer& writer, const VersionLoggingMap& logging);

std::span<const std::string_view> json_enum_names(zolvantia::json::tag<VersionLoggingType>);
const zolvantia::json::Record<VersionLoggingFile>& json_record(
    zolvantia::json::tag<VersionLoggingFile>);
const zolvantia::json::Record<VersionLogging>& json_record(zolvantia::json::tag<VersionLogging>);

}  // namespace tessarine
