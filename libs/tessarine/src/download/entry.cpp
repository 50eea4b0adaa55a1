#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "digest.hpp"
#include "json/debug_text.hpp"
#include "platform/user_folders.hpp"
#include "tessarine/download.hpp"

namespace tessarine {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

FileHandle::~FileHandle() {
    reset();
}

void FileHandle::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

using zolvantia::json::debug_bytes;
using zolvantia::json::debug_quote;

namespace {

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

std::string IoError::message() const {
    return fmt::format("{} (os error {})", std::strerror(errno_), errno_);
}

std::string IoError::debug() const {
    return fmt::format("Os {{ code: {}, message: {} }}", errno_,
                       debug_quote(std::strerror(errno_)));
}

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

std::optional<std::uint16_t> EntryErrorKind::status() const {
    if (auto* s = std::get_if<InvalidStatus>(&value)) {
        return s->status;
    }
    return std::nullopt;
}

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

std::filesystem::path download_cache_dir() {
    std::filesystem::path base;
    if (auto user = zolvantia::platform::user_cache_dir()) {
        base = *user;
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) {
            base = "/tmp";
        }
    }
    return base / "tessarine-cache";
}

Entry new_cached_entry(std::string url) {
    std::filesystem::path file = download_cache_dir() / sha1_hex(sha1_of(url));
    Entry entry = new_entry(std::move(url), std::move(file));
    entry.use_cache = true;
    return entry;
}

Entry& push_entry(Batch& batch, std::string url, std::filesystem::path file) {
    batch.push_back(new_entry(std::move(url), std::move(file)));
    return batch.back();
}

Entry& push_url_entry(Batch& batch, std::string_view url) {
    batch.push_back(new_cached_entry(std::string(url)));
    return batch.back();
}

BatchResult batch_result_of_one(EntryError error) {
    BatchResult result;
    result.entries.emplace_back(std::move(error));
    result.errors.push_back(0);
    return result;
}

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
