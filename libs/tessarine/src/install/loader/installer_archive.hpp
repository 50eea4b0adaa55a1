#pragma once

// What the loader's installer and its processors share: the installer jar read
// one entry at a time, and base errors seen from the loader's side.

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"
#include "tessarine/install/loader/error.hpp"

namespace tessarine::loader_detail {

inline ForgeError from_base(BaseError error) {
    return ForgeError{MojError{std::move(error)}};
}

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

// An archive read from a file it holds open; the reader goes before the file closes.
struct OpenArchive {
    zolvantia::platform::UniqueFd file;
    ArchivePtr reader;

    struct archive* get() const {
        return reader.get();
    }
};

// The archive positioned on the entry `name`, or the archive's error (empty text when the
// archive is fine but has no such entry). The jar is opened only when it is a regular
// file.
inline std::expected<OpenArchive, std::string> open_entry(const std::filesystem::path& jar,
                                                          std::string_view name) {
    auto file = zolvantia::platform::open_regular_file(jar);
    if (!file) {
        return std::unexpected(file.error().message());
    }
    OpenArchive out{std::move(file->fd), ArchivePtr(archive_read_new())};
    struct archive* reader = out.get();
    archive_read_support_format_zip(reader);
    archive_read_support_filter_all(reader);
    if (archive_read_open_fd(reader, out.file.get(), 8192) != ARCHIVE_OK) {
        const char* why = archive_error_string(reader);
        return std::unexpected(why ? why : "cannot open archive");
    }
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(reader, &entry);
        if (rc == ARCHIVE_EOF) {
            return std::unexpected(std::string());
        }
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            const char* why = archive_error_string(reader);
            return std::unexpected(why ? why : "cannot read archive");
        }
        const char* entry_name = archive_entry_pathname(entry);
        if (entry_name && name == entry_name) {
            return out;
        }
    }
}

}  // namespace tessarine::loader_detail
