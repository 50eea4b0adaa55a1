#include "tessarine/cache_meta.hpp"

#include "download/digest.hpp"
#include "download/hash_buffer.hpp"
#include "download/read_to_end.hpp"
#include "download/write_all.hpp"
#include "json/document.hpp"
#include "json/record.hpp"
#include "tessarine/download_engine.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

namespace tessarine {

namespace {

zolvantia::json::Sha1 to_json(const Sha1& digest) {
    return zolvantia::json::Sha1{digest};
}

Sha1 read_digest(zolvantia::json::Reader& r) {
    return zolvantia::json::read_sha1(r);
}

void write_digest(zolvantia::json::Writer& w, const Sha1& digest) {
    zolvantia::json::write_sha1_hex(w, to_json(digest));
}

bool missing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

}  // namespace

// The sidecar's record: keys in the order they are written; unknown keys are read over,
// and the array of the five values in this order is accepted too.
const zolvantia::json::Record<CacheMeta>& json_record(zolvantia::json::tag<CacheMeta>) {
    using zolvantia::json::field;
    using zolvantia::json::Presence;
    static const zolvantia::json::Record<CacheMeta> record(
        "CacheMeta", {
                         field<&CacheMeta::url>("url"),
                         field<&CacheMeta::size>("size"),
                         field<&CacheMeta::sha1, &read_digest, &write_digest>("sha1"),
                         field<&CacheMeta::etag>("etag", Presence::Optional),
                         field<&CacheMeta::last_modified>("last_modified", Presence::Optional),
                     });
    return record;
}

std::filesystem::path cache_file_path(const std::filesystem::path& file) {
    std::filesystem::path out = file;
    out += ".cache";
    return out;
}

std::string cache_meta_text(const CacheMeta& meta) {
    return zolvantia::json::write_document(meta);
}

// Real validators are a quoted hash or a few numbers (rarely past 100 bytes) and an
// HTTP date (29 bytes), while servers refuse request heads of a few KiB: 8 KiB a header
// line for nginx and Apache, 16 KiB the whole head for IIS and Node.js. A validator far
// longer than real ones would go back on every request of its entry, and a server that
// refuses the head for its size would fail that entry on every run; at 1 KiB, both
// validators together stay far below every such limit.
std::optional<std::string> cache_validator(std::optional<std::string_view> value) {
    if (value && value->size() > kMaxValidatorBytes) {
        return std::nullopt;
    }
    return header_to_string(value);
}

std::optional<CacheMeta> parse_cache_meta(std::string_view text) {
    auto meta = zolvantia::json::read_document<CacheMeta>(text);
    if (!meta) {
        return std::nullopt;
    }
    // The validators go back out as request headers. A value no response could have
    // given (a line break, a NUL), or one this engine never keeps, was put there by
    // hand or by an older engine: the sidecar is damaged.
    for (const auto* validator : {&meta->etag, &meta->last_modified}) {
        if (*validator && !cache_validator(**validator)) {
            return std::nullopt;
        }
    }
    return std::move(*meta);
}

std::expected<void, IoError> write_cache_meta(FileHandle file, const CacheMeta& meta) {
    // The text goes out in 8 KiB pieces, as a buffered writer of that size would.
    std::string text = cache_meta_text(meta);
    constexpr std::size_t kBuffer = 8192;
    for (std::size_t at = 0; at < text.size(); at += kBuffer) {
        int error = 0;
        if (!write_all(file.get(), text.data() + at, std::min(kBuffer, text.size() - at), error)) {
            return std::unexpected(IoError(error));
        }
    }
    return {};
}

std::expected<std::optional<ValidatedCopy>, IoError> check_cached_file(
    const std::filesystem::path& file, const std::filesystem::path& cache_file) {
    FileHandle sidecar(::open(cache_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!sidecar.valid()) {
        if (missing(errno)) {
            return std::nullopt;
        }
        return std::unexpected(IoError(errno));
    }
    // A sidecar is a few hundred bytes; one that cannot be read is as good as none.
    std::optional<std::string> text = read_to_end(sidecar.get(), 1024);
    if (!text) {
        return std::nullopt;
    }
    sidecar.reset();
    std::optional<CacheMeta> meta = parse_cache_meta(*text);
    if (!meta) {
        return std::nullopt;
    }

    FileHandle dest(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!dest.valid()) {
        if (missing(errno)) {
            return std::nullopt;
        }
        return std::unexpected(IoError(errno));
    }
    // A regular file's length is its size, and positioned reads leave the handle at its
    // start: three seeks a copy saved. Anything else is measured by seeking.
    struct stat st {};
    if (::fstat(dest.get(), &st) != 0) {
        return std::unexpected(IoError(errno));
    }
    bool regular = S_ISREG(st.st_mode);
    std::uint64_t length = 0;
    if (regular) {
        length = static_cast<std::uint64_t>(st.st_size);
    } else {
        off_t end = ::lseek(dest.get(), 0, SEEK_END);
        if (end < 0) {
            return std::unexpected(IoError(errno));
        }
        length = static_cast<std::uint64_t>(end);
    }
    // The length decides before the content is read.
    if (length != meta->size) {
        return std::nullopt;
    }
    if (!regular && ::lseek(dest.get(), 0, SEEK_SET) < 0) {
        return std::unexpected(IoError(errno));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), sha1_md(), nullptr);
    char* buf = hash_buffer();
    off_t at = 0;
    while (true) {
        ssize_t n = regular ? ::pread(dest.get(), buf, kHashBuffer, at)
                            : ::read(dest.get(), buf, kHashBuffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(IoError(errno));
        }
        if (n == 0) {
            break;
        }
        at += n;
        EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n));
    }
    Sha1 digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    if (digest != meta->sha1) {
        return std::nullopt;
    }
    if (!regular && ::lseek(dest.get(), 0, SEEK_SET) < 0) {
        return std::unexpected(IoError(errno));
    }
    return ValidatedCopy{std::move(dest), std::move(*meta)};
}

}  // namespace tessarine
