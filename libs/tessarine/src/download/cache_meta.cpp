#include "tessarine/cache_meta.hpp"

#include "download/digest.hpp"
#include "download/hash_buffer.hpp"
#include "download/read_to_end.hpp"
#include "download/write_all.hpp"
#include "json/document.hpp"
#include "json/record.hpp"
#include "platform/file_io.hpp"
#include "tessarine/download_engine.hpp"

#include <openssl/evp.h>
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

// A sidecar or copy that is not there, or not a regular file: no copy to use.
bool unusable(const zolvantia::platform::Error& error) {
    return error.not_found() || error.wrong_kind();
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
    // Only regular files are opened. Anything else in the place of the sidecar or of
    // the copy (a folder, a pipe, a link) is a damaged cache entry: no copy, so the
    // request goes out unconditionally.
    auto sidecar = zolvantia::platform::open_regular_file(cache_file);
    if (!sidecar) {
        if (unusable(sidecar.error())) {
            return std::nullopt;
        }
        return std::unexpected(IoError(sidecar.error().code()));
    }
    // A sidecar is a few hundred bytes; one that cannot be read is as good as none.
    std::optional<std::string> text = read_to_end(sidecar->fd.get(), 1024);
    if (!text) {
        return std::nullopt;
    }
    sidecar->fd.reset();
    std::optional<CacheMeta> meta = parse_cache_meta(*text);
    if (!meta) {
        return std::nullopt;
    }

    auto dest = zolvantia::platform::open_regular_file(file);
    if (!dest) {
        if (unusable(dest.error())) {
            return std::nullopt;
        }
        return std::unexpected(IoError(dest.error().code()));
    }
    // The length decides before the content is read; positioned reads leave the handle
    // at the file's start.
    if (dest->stat.size != meta->size) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), sha1_md(), nullptr);
    char* buf = hash_buffer();
    off_t at = 0;
    while (true) {
        ssize_t n = ::pread(dest->fd.get(), buf, kHashBuffer, at);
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
    return ValidatedCopy{FileHandle(dest->fd.release()), std::move(*meta)};
}

}  // namespace tessarine
