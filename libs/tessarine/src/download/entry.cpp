/*
 * Builds download entries and renders their errors as text. new_entry pairs a URL with a target
 * path. new_cached_entry names that path by the hex SHA-1 of the URL, in the user's cache folder
 * when one exists, or else in a folder owned by this process and removed at exit. Each error type
 * gives a message for people and a debug form, and the debug_text overloads nest these into one
 * string for a whole batch. FileHandle owns one descriptor and closes it when reset or destroyed.
 */
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "digest.hpp"
#include "json/debug_text.hpp"
#include "platform/user_folders.hpp"
#include "tessarine/download.hpp"

namespace tessarine {

// Taking the other handle's descriptor through release and reset closes whatever this handle held
// before. The self check keeps a handle moved onto itself from passing its descriptor back into
// its own reset.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

FileHandle::~FileHandle() {
    reset();
}

// A negative value means no descriptor, so only a real one is closed. The destructor calls this
// with no argument to close and clear the handle.
void FileHandle::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

using zolvantia::json::debug_bytes;
using zolvantia::json::debug_quote;

namespace {

// Other has no case of its own; it falls through to the shared return, so any value outside the
// listed ones also reads "Other".
const char* class_name(TransportClass cls) {
    switch (cls) {
        case TransportClass::Timeout:
            return "Timeout";
        case TransportClass::Connect:
            return "Connect";
        case TransportClass::Request:
            return "Request";
        case TransportClass::Body:
            return "Body";
        case TransportClass::Other:
            break;
    }
    return "Other";
}

}  // namespace

// An errno of 13, for example, gives strerror's text followed by "(os error 13)".
std::string IoError::message() const {
    return fmt::format("{} (os error {})", std::strerror(errno_), errno_);
}

std::string IoError::debug() const {
    return fmt::format("Os {{ code: {}, message: {} }}", errno_,
                       debug_quote(std::strerror(errno_)));
}

// Other, and any unlisted value, returns the detail alone with no prefix.
std::string TransportError::message() const {
    switch (class_) {
        case TransportClass::Timeout:
            return fmt::format("operation timed out: {}", detail_);
        case TransportClass::Connect:
            return fmt::format("error trying to connect: {}", detail_);
        case TransportClass::Request:
            return fmt::format("error sending request: {}", detail_);
        case TransportClass::Body:
            return fmt::format("error decoding response body: {}", detail_);
        case TransportClass::Other:
            break;
    }
    return detail_;
}

std::string TransportError::debug() const {
    return fmt::format("Transport {{ kind: {}, code: {}, detail: {} }}", class_name(class_), code_,
                       debug_quote(detail_));
}

std::string ClientBuildError::message() const {
    return fmt::format("the HTTP client could not be built: {}", detail_);
}

std::string ClientBuildError::debug() const {
    return fmt::format("ClientBuild {{ detail: {} }}", debug_quote(detail_));
}

// Only an InvalidStatus kind carries an HTTP status; every other kind gives none.
std::optional<std::uint16_t> EntryErrorKind::status() const {
    if (auto* s = std::get_if<InvalidStatus>(&value)) {
        return s->status;
    }
    return std::nullopt;
}

// The pointer is borrowed from the error the variant owns, so it lives only as long as this kind.
// It is null for other kinds or when Internal holds no error.
const BoxedError* EntryErrorKind::internal_error() const {
    if (auto* s = std::get_if<Internal>(&value)) {
        return s->error.get();
    }
    return nullptr;
}

Entry new_entry(std::string url, std::filesystem::path file) {
    Entry entry;
    entry.url = std::move(url);
    entry.file = std::move(file);
    return entry;
}

std::optional<std::filesystem::path> download_cache_dir() {
    if (auto user = zolvantia::platform::user_cache_dir()) {
        return *user / "tessarine-cache";
    }
    // No home folder: the temporary folder, which every local user may write. A copy
    // and sidecar planted there would be taken for this user's own, and the version
    // manifest, fetched without a digest, decides which documents are trusted next:
    // only a folder of this user's alone is used.
    auto own =
        zolvantia::platform::private_temp_dir("tessarine-cache-" + std::to_string(::geteuid()));
    // With no private folder available there is no cache folder, and new_cached_entry falls back
    // to the process folder.
    if (!own) {
        return std::nullopt;
    }
    return *own;
}

namespace {

// A folder of this process's own, made afresh when it is missing, for the downloads
// that go without the cache; removed when the process ends.
class ProcessFolder {
  public:
    ProcessFolder() = default;
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;
    ~ProcessFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }

    // The folder, or none when no folder can be made in the temporary folder.
    std::optional<std::filesystem::path> get() {
        std::lock_guard lock(mutex_);
        struct stat st {};
        // The stored folder is reused only while it is still a directory owned by this effective
        // user. lstat means a link planted at the path does not pass, so any other case makes a
        // fresh folder.
        if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid()) {
            return path_;
        }
        std::error_code error;
        std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        if (error) {
            // If the system temporary folder cannot be found, /tmp is assumed.
            temp = "/tmp";
        }
        std::string pattern = (temp / "tessarine-downloads-XXXXXX").native();
        // mkdtemp replaces the six X's in place and creates the folder with owner-only
        // permissions.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::nullopt;
        }
        // The earlier path, if any, is replaced; the destructor removes only the latest folder.
        path_ = std::move(pattern);
        return path_;
    }

  private:
    std::mutex mutex_;
    std::filesystem::path path_;
};

}  // namespace

Entry new_cached_entry(std::string url) {
    // The name is 40 hex digits, so the same URL always maps to the same file name.
    std::string name = sha1_hex(sha1_of(url));
    if (auto cache = download_cache_dir()) {
        Entry entry = new_entry(std::move(url), *cache / name);
        // Only entries placed in the cache folder are marked to use the cache.
        entry.use_cache = true;
        return entry;
    }
    // Without a cache folder of the user's own the download goes without the cache,
    // into a folder of this process's own. When not even that can be made, it goes
    // below /dev/null, where nothing can be created: it fails with that I/O error.
    static ProcessFolder uncached;
    auto folder = uncached.get();
    return new_entry(std::move(url),
                     (folder ? *folder : std::filesystem::path("/dev/null")) / name);
}

Entry& push_entry(Batch& batch, std::string url, std::filesystem::path file) {
    batch.push_back(new_entry(std::move(url), std::move(file)));
    // Returns the entry just added so the caller can set further fields on it.
    return batch.back();
}

Entry& push_url_entry(Batch& batch, std::string_view url) {
    batch.push_back(new_cached_entry(std::string(url)));
    return batch.back();
}

// errors records 0, the position of this single failed entry in entries.
BatchResult batch_result_of_one(EntryError error) {
    BatchResult result;
    result.entries.emplace_back(std::move(error));
    result.errors.push_back(0);
    return result;
}

// Writes the 20-byte digest into a zero-initialised array; the length reported by the call is not
// used.
Sha1 sha1_of(std::string_view bytes) {
    Sha1 out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha1_md(), nullptr);
    return out;
}

std::string debug_text(const EntryErrorKind& kind) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, EntryErrorKind::InvalidSize>) {
                return "InvalidSize";
            } else if constexpr (std::is_same_v<T, EntryErrorKind::InvalidSha1>) {
                return "InvalidSha1";
            } else if constexpr (std::is_same_v<T, EntryErrorKind::InvalidStatus>) {
                return fmt::format("InvalidStatus({})", v.status);
            } else {
                // Only Internal reaches this branch; an Internal that holds no error prints as
                // Internal(None).
                return fmt::format("Internal({})", v.error ? v.error->debug() : "None");
            }
        },
        kind.value);
}

std::string debug_text(const EntryCore& core) {
    return fmt::format("EntryCore {{ url: {}, file: {} }}", debug_quote(core.url),
                       debug_quote(core.file.native()));
}

std::string debug_text(const EntrySuccessInner& inner) {
    // The handle is shown by its descriptor number, or None when the entry has no open file.
    return fmt::format("EntrySuccessInner {{ size: {}, sha1: {}, handle: {} }}", inner.size,
                       debug_bytes(inner.sha1),
                       inner.handle ? fmt::format("Some(File {{ fd: {} }})", inner.handle->get())
                                    : std::string("None"));
}

std::string debug_text(const EntrySuccess& success) {
    return fmt::format("EntrySuccess {{ core: {}, inner: {} }}", debug_text(success.core),
                       debug_text(success.inner));
}

std::string debug_text(const EntryError& error) {
    return fmt::format("EntryError {{ core: {}, kind: {} }}", debug_text(error.core),
                       debug_text(error.kind));
}

// Entries are printed in order as Ok(...) or Err(...), joined by ", ". One failed entry gives
// "BatchResult { entries: [Err(...)], errors: [0] }".
std::string debug_text(const BatchResult& result) {
    std::string entries;
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
        if (i != 0) {
            entries += ", ";
        }
        if (auto* ok = std::get_if<EntrySuccess>(&result.entries[i])) {
            entries += "Ok(" + debug_text(*ok) + ")";
        } else {
            entries += "Err(" + debug_text(std::get<EntryError>(result.entries[i])) + ")";
        }
    }
    std::string errors;
    for (std::size_t i = 0; i < result.errors.size(); ++i) {
        if (i != 0) {
            errors += ", ";
        }
        errors += std::to_string(result.errors[i]);
    }
    return fmt::format("BatchResult {{ entries: [{}], errors: [{}] }}", entries, errors);
}

}  // namespace tessarine
