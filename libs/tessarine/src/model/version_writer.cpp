#include "tessarine/version_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/temporary_file.hpp"
#include "tessarine/codec.hpp"

namespace tessarine {

namespace json = zolvantia::json;
namespace fs = std::filesystem;

namespace {

std::system_error last_error() {
    return std::system_error(errno, std::generic_category());
}

VersionWriteError failure(const std::system_error& error, const fs::path& origin) {
    return VersionWriteError{error.code().message(), origin.string(), error.code()};
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            throw last_error();
        }
    }
}

// Creates `folder` and every missing folder above it; a failure names the
// folder that could not be created.
std::expected<void, VersionWriteError> create_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    fs::path existing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            existing = p;
            if (!S_ISDIR(st.st_mode) && missing.empty()) {
                return std::unexpected(
                    failure(std::system_error(ENOTDIR, std::generic_category()), p));
            }
            break;
        }
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
            return std::unexpected(failure(last_error(), *it));
        }
    }
    return {};
}

// Where the first library path that is no valid UTF-8 stands in the document.
}  // namespace

std::string VersionWriteError::text() const {
    return origin + ": " + message;
}

void write_version_document(json::Writer& writer, const VersionMetadata& metadata) {
    json::Codec<VersionMetadata>::write(writer, metadata);
}

std::expected<void, VersionWriteError> write_version_metadata(const fs::path& version_file,
                                                              const VersionMetadata& metadata) {
    const fs::path folder =
        version_file.has_parent_path() ? version_file.parent_path() : fs::path(".");
    if (auto created = create_folders(folder); !created) {
        return created;
    }

    // A random name: no other writer in the folder picks the same one. What a writer
    // killed mid-way left here goes first.
    constexpr zolvantia::platform::TemporaryNames kNames{"", ".tmp"};
    zolvantia::platform::remove_leftover_temporaries(AT_FDCWD, folder.native(), kNames);
    auto created =
        zolvantia::platform::create_temporary(AT_FDCWD, folder.native(), kNames, false, 0666);
    if (!created) {
        return std::unexpected(failure(
            std::system_error(created.error().code(), std::generic_category()), version_file));
    }
    const fs::path temporary = created->path;
    Descriptor file(created->fd.release());
    // Until the rename, the target is untouched; a failure only removes the
    // temporary file.
    struct RemoveUnlessKept {
        const fs::path& path;
        bool keep = false;
        ~RemoveUnlessKept() {
            if (!keep) {
                ::unlink(path.c_str());
            }
        }
    } temporary_guard{temporary};

    try {
        // A replaced document keeps the permissions it had.
        struct stat target {};
        if (::stat(version_file.c_str(), &target) == 0) {
            if (S_ISREG(target.st_mode) && ::fchmod(file.get(), target.st_mode & 07777) != 0) {
                throw last_error();
            }
        } else if (errno != ENOENT) {
            throw last_error();
        }
        json::Writer writer([&](std::string_view bytes) { write_all(file.get(), bytes); });
        write_version_document(writer, metadata);
        writer.flush();
        // Every write error has shown by now; the file stays open, so held.
        sync(file.get());
    } catch (const json::DocumentError& e) {
        // A member that cannot be written (a path that is not UTF-8, a failed
        // write of the output) comes with the position of that member.
        return std::unexpected(VersionWriteError{e.text(), version_file.string(), {}});
    } catch (const std::system_error& e) {
        return std::unexpected(failure(e, version_file));
    }

    // Renamed while still held: a sweep of leftovers by another writer of this
    // folder takes only files nobody holds.
    if (::rename(temporary.c_str(), version_file.c_str()) != 0) {
        return std::unexpected(failure(last_error(), version_file));
    }
    temporary_guard.keep = true;
    file.close();

    // The rename itself is only durable once the folder is flushed.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    try {
        if (directory.get() < 0) {
            throw last_error();
        }
        sync(directory.get());
    } catch (const std::system_error& e) {
        return std::unexpected(failure(e, folder));
    }
    return {};
}

}  // namespace tessarine
