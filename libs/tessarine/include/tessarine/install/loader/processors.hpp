#pragma once

// The processor stage of a loader install: the data map of the profile, the argument
// grammar of processors, the installer-jar extraction helpers and the processors' run.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/stop_signal.hpp"
#include "tessarine/gav.hpp"
#include "tessarine/install/handler.hpp"
#include "tessarine/install/loader/error.hpp"
#include "tessarine/install/loader/install_profile.hpp"

namespace tessarine {

struct DataValue {
    struct Coordinate {
        Gav gav;
    };
    struct Literal {
        std::string text;
    };
    struct File {
        std::filesystem::path path;
    };
    std::variant<Coordinate, Literal, File> value;
};

using DataMap = std::unordered_map<std::string, DataValue>;

// Coordinate text to the library's local file.
using LibraryFileMap = std::unordered_map<std::string, std::filesystem::path>;

inline constexpr std::chrono::minutes kDefaultProcessorTimeLimit{10};

// The expanded argument, or none when it cannot be expanded.
std::optional<std::string> expand_processor_arg(std::string_view argument,
                                                const std::filesystem::path& libraries_dir,
                                                const DataMap& data);

// "Main-Class" of the jar's manifest, or none.
std::expected<std::optional<std::string>, ForgeError> read_main_class(
    const std::filesystem::path& jar);

// A relative path of ordinary components ("." allowed), or the unsafe-path error.
std::expected<std::filesystem::path, BaseError> check_relative_path(std::string_view path);

// Copies one entry of the installer jar to `destination` (parents made, truncated).
std::expected<void, ForgeError> extract_installer_entry(const std::filesystem::path& installer,
                                                        std::string_view entry,
                                                        const std::filesystem::path& destination);
std::expected<void, ForgeError> extract_installer_library(const std::filesystem::path& installer,
                                                          const Gav& gav,
                                                          const std::filesystem::path& destination);

std::expected<DataMap, ForgeError> build_data_map(
    const std::unordered_map<std::string, InstallDataEntry>& data,
    const std::filesystem::path& work_dir, const std::filesystem::path& installer,
    const std::filesystem::path& game_jar, const std::string& game_version,
    const std::filesystem::path& libraries_dir);

struct ProcessorRun {
    const LibraryFileMap& libraries;
    const std::filesystem::path& libraries_dir;
    const DataMap& data;
    const std::filesystem::path& java;
    bool check_outputs = true;
    // A processor still running after this is stopped and fails the install.
    std::chrono::milliseconds time_limit = kDefaultProcessorTimeLimit;
    // Raised when the program closes: a processor still running is stopped then,
    // and fails the install.
    zolvantia::platform::StopSignal* stop = nullptr;
};

std::expected<void, ForgeError> run_processors(const std::vector<InstallProcessor>& processors,
                                               const ProcessorRun& run, ForgeHandler& handler);

}  // namespace tessarine
