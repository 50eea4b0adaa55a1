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

#include "tessarine/install/loader/error.hpp"

namespace tessarine::loader_detail {

inline ForgeError from_base(BaseError error) {
    return ForgeError{MojError{std::move(error)}};
}

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveDeleter>;

// The archive positioned on the entry `name`, or the archive's error (empty text when the
// archive is fine but has no such entry).
inline std::expected<ArchivePtr, std::string> open_entry(const std::filesystem::path& jar,
                                                         std::string_view name) {
    ArchivePtr reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), jar.c_str(), 8192) != ARCHIVE_OK) {
        const char* why = archive_error_string(reader.get());
        return std::unexpected(why ? why : "cannot open archive");
    }
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) {
            return std::unexpected(std::string());
        }
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            const char* why = archive_error_string(reader.get());
            return std::unexpected(why ? why : "cannot read archive");
        }
        const char* entry_name = archive_entry_pathname(entry);
        if (entry_name && name == entry_name) {
            return reader;
        }
    }
}

}  // namespace tessarine::loader_detail
