/*
 * Builds a natives folder for a version and fills it from the natives library files.
 * extract_natives rewrites every library path in place to its canonical form and names the folder
 * under bin_dir after the version plus name_uuid_v5 of all those paths joined, so the same set of
 * files yields the same folder. Jar and zip natives are unpacked with libarchive, keeping only
 * regular .so, .dll and .dylib entries that stay inside the folder. Other natives files are copied
 * in under a name trimmed after its last "so" part. name_uuid_v5 hashes with OpenSSL SHA-1.
 */
#include "tessarine/install/base/natives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "../../download/digest.hpp"
#include "copy_file.hpp"
#include "json/debug_text.hpp"
#include "platform/dir.hpp"
#include "platform/file_io.hpp"
#include "tessarine/install/base/file_check.hpp"

namespace tessarine {

namespace fsys = zolvantia::platform;

namespace {

// 8df5a464-38de-11ec-aa66-3fd636ee2ed7: names the natives folders and the offline
// identity of the install library.
constexpr std::array<std::uint8_t, 16> kNamespace = {
    0x8d, 0xf5, 0xa4, 0x64, 0x38, 0xde, 0x11, 0xec, 0xaa, 0x66, 0x3f, 0xd6, 0x36, 0xee, 0x2e, 0xd7};

// Lets a unique_ptr own a libarchive reader and free it with archive_read_free.
struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string_view extension_of(std::string_view file_name) {
    // Text after the last dot; none when there is no dot or the only dot leads, so "a.tar.gz"
    // gives "gz" and ".so" gives nothing.
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return file_name.substr(dot + 1);
}

// libopenal.so.1.2 -> libopenal.so: cut after the last dot-separated part that is "so".
std::string natives_copy_name(std::string_view file_name) {
    // end stays npos, keeping the whole name, when no later part is "so"; the first part never
    // counts, so "so.1" is kept whole. Each match moves end on: "libx.so.so.3" gives "libx.so.so".
    std::size_t end = std::string_view::npos;
    std::size_t start = 0;
    while (start <= file_name.size()) {
        std::size_t dot = file_name.find('.', start);
        std::size_t part_end = dot == std::string_view::npos ? file_name.size() : dot;
        if (start > 0 && file_name.substr(start, part_end - start) == "so") {
            end = part_end;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return std::string(file_name.substr(0, end));
}

// Whether an entry name stays inside the folder it is unpacked in: relative, and no
// ".." climbs above where it started ("a/../b.so" stays; "a/../../b.so" does not).
bool stays_inside(std::string_view name) {
    // A leading '/' is absolute. Empty parts and "." leave depth as it is, so "a//./b" counts 2,
    // and an empty name stays inside.
    if (!name.empty() && name.front() == '/') {
        return false;
    }
    std::size_t depth = 0;
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part == "..") {
            if (depth == 0) {
                return false;
            }
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        name.remove_prefix(slash + 1);
    }
    return true;
}

std::string extract_origin(std::string_view entry, const std::filesystem::path& archive,
                           const std::filesystem::path& to) {
    // Origin text for errors met while unpacking one entry.
    return fmt::format("extract: {}, from: {}, to: {}", entry, path_text(archive), path_text(to));
}

std::expected<void, BaseError> extract_archive(const std::filesystem::path& archive_path,
                                               const std::filesystem::path& dir_path,
                                               const fsys::Dir& dir) {
    auto file = fsys::open_regular_file(archive_path);
    if (!file) {
        return std::unexpected(BaseError::io(file.error().code(), path_text(archive_path)));
    }
    // Declared after the file: the archive is freed before its descriptor closes.
    std::unique_ptr<struct archive, ArchiveDeleter> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    // The reader accepts zip format only and reads the descriptor in 64 KiB blocks; a failed open
    // reports libarchive's message, or a fixed one when it has none.
    if (archive_read_open_fd(reader.get(), file->fd.get(), 64 * 1024) != ARCHIVE_OK) {
        return std::unexpected(BaseError::internal(
            std::make_shared<ArchiveError>(archive_error_string(reader.get())
                                               ? archive_error_string(reader.get())
                                               : "cannot open archive"),
            path_text(archive_path)));
    }
    struct archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            return {};
        }
        // ARCHIVE_WARN and better go on; only worse statuses, such as ARCHIVE_FAILED and
        // ARCHIVE_FATAL, end the unpacking with an error.
        if (status < ARCHIVE_WARN) {
            const char* why = archive_error_string(reader.get());
            return std::unexpected(BaseError::internal(
                std::make_shared<ArchiveError>(why ? why : "unreadable archive"),
                path_text(archive_path)));
        }
        const char* raw_name = archive_entry_pathname(entry);
        // A missing pathname is taken as empty, which stays_inside accepts and which has no
        // extension to keep.
        std::string name = raw_name ? raw_name : "";
        // An entry that would leave its folder is passed over, and said so; the rest of
        // the archive is still of use.
        if (!stays_inside(name)) {
            std::string line = "ZOLVANTIA_NATIVES_SKIPPED archive=";
            zolvantia::json::append_debug_quote(line, path_text(archive_path));
            line += " entry=";
            zolvantia::json::append_debug_quote(line, name);
            line += '\n';
            std::fputs(line.c_str(), stderr);
            continue;
        }
        // Folders, links and other non-regular entries are not written.
        if (archive_entry_filetype(entry) != AE_IFREG) {
            continue;
        }
        std::string_view file_name = detail::split_parent(name).second;
        std::string_view ext = extension_of(file_name);
        if (ext != "so" && ext != "dll" && ext != "dylib") {
            continue;
        }
        // The name is opened straight in dir, so natives land flat; with create and truncate, a
        // later entry with the same file name replaces an earlier one. destination serves only in
        // messages.
        std::filesystem::path destination = dir_path / file_name;
        auto out = dir.open_file(
            file_name, fsys::OpenMode::write | fsys::OpenMode::create | fsys::OpenMode::truncate);
        if (!out) {
            return std::unexpected(BaseError::platform(out.error(), path_text(destination)));
        }
        std::array<char, 8192> buffer{};
        for (;;) {
            la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            // ARCHIVE_RETRY reads again; any other negative value fails, and 0 ends this entry.
            if (n == ARCHIVE_RETRY) {
                continue;
            }
            if (n < 0) {
                const char* why = archive_error_string(reader.get());
                return std::unexpected(
                    BaseError::internal(std::make_shared<ArchiveError>(why ? why : "read failed"),
                                        extract_origin(name, archive_path, destination)));
            }
            if (n == 0) {
                break;
            }
            auto written = fsys::write_all(*out, std::string_view(buffer.data(), n));
            if (!written) {
                return std::unexpected(BaseError::platform(
                    written.error(), extract_origin(name, archive_path, destination)));
            }
        }
    }
}

}  // namespace

// Hashes the 16 namespace bytes and then the name with SHA-1, keeps the first 16 of the 20 digest
// bytes, and sets the version and variant bits of a name-based version 5 UUID.
std::string name_uuid_v5(std::string_view name) {
    std::array<std::uint8_t, 20> digest{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, sha1_md(), nullptr);
    EVP_DigestUpdate(ctx, kNamespace.data(), kNamespace.size());
    EVP_DigestUpdate(ctx, name.data(), name.size());
    EVP_DigestFinal_ex(ctx, digest.data(), &len);
    EVP_MD_CTX_free(ctx);
    // Byte 6 keeps its low nibble under a high nibble of 5; byte 8 keeps its low six bits under
    // the bits 10.
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0f) | 0x50);
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two lowercase hex digits, with '-' before bytes 4, 6, 8 and 10: groups of
    // 8-4-4-4-12 digits, 36 characters in all.
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::expected<std::filesystem::path, BaseError> extract_natives(const BaseInstaller& installer,
                                                                BaseHandler& handler,
                                                                LibraryFiles& files) {
    std::string name;
    // Paths in files are replaced by their canonical forms, so the caller's lists change too; one
    // path that cannot be canonicalized fails the whole call.
    for (auto* list : {&files.class_files, &files.natives_files}) {
        for (auto& file : *list) {
            auto canonical = canonicalize_path(file);
            if (!canonical) {
                return std::unexpected(std::move(canonical.error()));
            }
            file = std::move(*canonical);
        }
    }
    // Class files then natives files, joined with no separator, form the hashed name; any change
    // to either list gives another folder.
    for (const auto& file : files.class_files) {
        name += file.native();
    }
    for (const auto& file : files.natives_files) {
        name += file.native();
    }
    // The version becomes part of the folder name, so it must be a single plain name.
    if (!is_safe_file_name(installer.version)) {
        return std::unexpected(BaseError::custom("InvalidInput",
                                                 "version id is not a plain folder name",
                                                 "create dir: " + path_text(installer.bin_dir)));
    }
    std::filesystem::path dir_path =
        installer.bin_dir / (installer.version + "-" + name_uuid_v5(name));
    if (auto made = create_dirs(dir_path); !made) {
        return std::unexpected(std::move(made.error()));
    }
    auto canonical_dir = canonicalize_path(dir_path);
    if (!canonical_dir) {
        return std::unexpected(std::move(canonical_dir.error()));
    }
    // Files are written through this opened canonical folder; dir_path is kept for messages and
    // the returned path.
    auto dir = fsys::Dir::open(*canonical_dir);
    if (!dir) {
        return std::unexpected(create_dir_error(dir_path, dir.error().code()));
    }
    for (const auto& file : files.natives_files) {
        std::string file_name = file.filename().native();
        // A path with no file name is passed over.
        if (file_name.empty()) {
            continue;
        }
        std::string_view ext = extension_of(file_name);
        // Jar and zip files are unpacked rather than copied.
        if (ext == "jar" || ext == "zip") {
            if (auto done = extract_archive(file, dir_path, *dir); !done) {
                return std::unexpected(std::move(done.error()));
            }
            continue;
        }
        std::string copy_name = natives_copy_name(file_name);
        // A nonzero code from copy_into is reported as an I/O error naming both paths.
        if (int err = detail::copy_into(file, *dir, copy_name); err != 0) {
            return std::unexpected(BaseError::io(
                err,
                fmt::format("copy: {}, to: {}", path_text(file), path_text(dir_path / copy_name))));
        }
    }
    Event event{BaseEvent::NativesExtracted{dir_path}};
    handler.on_event(event);
    return dir_path;
}

}  // namespace tessarine
