#pragma once

// The base installer's error: one tagged value per way an install can fail, with a
// structural debug text and no other wording.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/error.hpp"
#include "tessarine/document.hpp"
#include "tessarine/download.hpp"
#include "tessarine/gav.hpp"
#include "tessarine/version_writer.hpp"

namespace tessarine {

// A lower-level failure with a kind the caller names ("InvalidInput", "NotFound") and
// a message, for failures that carry no errno of their own.
class CustomError final : public BoxedError {
  public:
    CustomError(std::string kind, std::string message)
        : kind_(std::move(kind)), message_(std::move(message)) {}
    const std::string& kind() const { return kind_; }
    std::string message() const override { return message_; }
    std::string debug() const override;

  private:
    std::string kind_;
    std::string message_;
};

// A failure of the platform layer: a system error with its errno, a link met on the
// way or a path that would leave its folder.
class PlatformError final : public BoxedError {
  public:
    explicit PlatformError(zolvantia::platform::Error error) : error_(std::move(error)) {}
    const zolvantia::platform::Error& error() const { return error_; }
    std::string message() const override { return error_.message(); }
    std::string debug() const override;

  private:
    zolvantia::platform::Error error_;
};

// A document that could not be read: the JSON reader's error with its path, line and
// column.
class JsonError final : public BoxedError {
  public:
    explicit JsonError(DocumentError error) : error_(std::move(error)) {}
    const DocumentError& error() const { return error_; }
    std::string message() const override { return error_.text(); }
    std::string debug() const override;

  private:
    DocumentError error_;
};

// A ZIP archive that could not be opened or read, with the archive reader's words.
class ArchiveError final : public BoxedError {
  public:
    explicit ArchiveError(std::string message) : message_(std::move(message)) {}
    std::string message() const override { return message_; }
    std::string debug() const override;

  private:
    std::string message_;
};

struct BaseError {
    struct HierarchyLoop {
        std::string version;
    };
    struct VersionNotFound {
        std::string version;
    };
    struct AssetsNotFound {
        std::string id;
    };
    struct ClientNotFound {};
    struct LibraryNotFound {
        Gav name;
    };
    struct JvmNotFound {
        std::uint32_t major_version = 0;
    };
    struct MainClassNotFound {};
    struct DownloadResourcesCancelled {};
    struct Download {
        BatchResult batch;
    };
    struct Internal {
        BoxedErrorPtr error;
        std::string origin;
    };

    std::variant<HierarchyLoop, VersionNotFound, AssetsNotFound, ClientNotFound, LibraryNotFound,
                 JvmNotFound, MainClassNotFound, DownloadResourcesCancelled, Download, Internal>
        value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    // Internal errors, with the origin naming what was being done.
    static BaseError internal(BoxedErrorPtr error, std::string origin);
    static BaseError io(int error_number, std::string origin);
    static BaseError platform(zolvantia::platform::Error error, std::string origin);
    static BaseError json(DocumentError error, std::string origin);
    static BaseError custom(std::string kind, std::string message, std::string origin);
    // A version document that could not be stored, with its own cause and origin.
    static BaseError from_write_error(const VersionWriteError& error);

    // The structural debug text, one line.
    std::string debug() const;
};

// A path as it appears inside debug texts and origins: its bytes, escaped by the one
// debug-text writer where they do not form characters.
std::string path_text(const std::filesystem::path& path);

}  // namespace tessarine
