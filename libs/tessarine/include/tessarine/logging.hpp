#pragma once

#include <string>
#include <unordered_map>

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

}  // namespace tessarine
