#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// The one table of machine facts that the game documents are judged against.
// The vendor's documents are written for Windows; every place that needs the
// running system's name for a thing asks this table, never a literal.
struct Platform {
    // `os.name` of rules and the key of a library's natives map.
    std::string_view os_name;
    // `os.arch` of rules.
    std::string_view arch;
    // What "${arch}" in a natives classifier stands for.
    std::string_view natives_arch;
    // Classifier of the natives companion jar of a library.
    std::string_view natives_classifier;
    // Key of the platform in the vendor's Java runtime index.
    std::string_view jvm_platform;
    // The Java launcher below a runtime's home folder.
    std::string_view java_executable;
    // Separator of class-path entries.
    char classpath_separator;
    // The device that discards what is written to it.
    std::string_view null_device;
    // The operating system's version text, searched by `os.version` patterns;
    // none when it could not be read.
    std::optional<std::string> version_text;
};

// The running system's table, built once per process on first use.
const Platform& current_platform();

}  // namespace tessarine
