/*
 * Reads the page's files out of an archive linked into the program and serves them by path.
 * from_archive walks the archive once with a bounds-checked Cursor, checks each entry's name,
 * type, sizes and uniqueness, and refuses the whole archive at the first fault. read decompresses
 * one file with Brotli when it is asked for. serve_asset turns a request path into a status, a
 * type and a body, with the same two security headers on every answer.
 */
#include "shell/asset_store.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <cstring>

#include "mime_type.hpp"

// These symbols bracket the archive's bytes; embedded takes the archive's length as the distance
// between them.
extern "C" const unsigned char zv_web_assets[];
extern "C" const unsigned char zv_web_assets_end[];

namespace zolvantia::shell {

namespace {

// Every archive starts with these eight bytes; anything else is refused before the file count is
// read.
constexpr std::string_view archive_magic = "ZVWEB001";
// Far above any file of the page; a larger size can only be a damaged entry.
constexpr std::uint64_t max_file_size = 256u << 20;

// Reads the archive front to back; every length is checked against what is left.
class Cursor {
  public:
    explicit Cursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool take(std::size_t count, std::span<const unsigned char>& out) {
        // Compares with what is left rather than computing at_ + count, so a huge count from a
        // damaged entry cannot wrap round and pass.
        if (count > bytes_.size() - at_)
            return false;
        out = bytes_.subspan(at_, count);
        at_ += count;
        return true;
    }
    bool u32(std::uint32_t& out) { return integer(4, out); }
    bool u64(std::uint64_t& out) { return integer(8, out); }
    bool done() const { return at_ == bytes_.size(); }

  private:
    template <class T>
    bool integer(std::size_t width, T& out) {
        std::span<const unsigned char> raw;
        if (!take(width, raw))
            return false;
        out = 0;
        // Little-endian: the bytes 01 02 00 00 give 1 + 2 * 256 = 513. A short read returns false
        // before out is touched.
        for (std::size_t i = 0; i < width; ++i)
            out |= static_cast<T>(raw[i]) << (8 * i);
        return true;
    }

    std::span<const unsigned char> bytes_;
    std::size_t at_ = 0;
};

std::string_view as_text(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<AssetStore, std::string> AssetStore::embedded() {
    return from_archive(std::span<const unsigned char>(
        zv_web_assets, static_cast<std::size_t>(zv_web_assets_end - zv_web_assets)));
}

std::expected<AssetStore, std::string> AssetStore::from_archive(
    std::span<const unsigned char> archive) {
    // Every refusal carries the same prefix, so the caller gets one message that names the fault.
    const auto damaged = [](std::string_view why) {
        return std::unexpected("the embedded page is damaged: " + std::string(why));
    };
    Cursor cursor(archive);
    std::span<const unsigned char> magic;
    if (!cursor.take(archive_magic.size(), magic) || as_text(magic) != archive_magic) {
        return damaged("no archive header");
    }
    std::uint32_t count = 0;
    if (!cursor.u32(count))
        return damaged("no file count");
    AssetStore store;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t path_size = 0;
        std::uint64_t size = 0;
        std::uint64_t packed_size = 0;
        std::span<const unsigned char> path;
        std::span<const unsigned char> packed;
        // Sizes are checked before the compressed bytes are taken. A packed_size above SIZE_MAX
        // would be cut by the cast where size_t is 32 bits. A size over max_file_size (256 << 20 =
        // 268435456 bytes) would make read allocate that much.
        if (!cursor.u32(path_size) || !cursor.take(path_size, path) || !cursor.u64(size) ||
            !cursor.u64(packed_size) || packed_size > SIZE_MAX || size > max_file_size ||
            !cursor.take(static_cast<std::size_t>(packed_size), packed)) {
            return damaged("a file entry is cut short");
        }
        const std::string_view name = as_text(path);
        const auto type = mime_type_for(name);
        // A name must start with '/' and have a type mime_type_for knows, so serve_asset can send
        // it; an entry named "index.html" without the slash is refused.
        if (name.empty() || name.front() != '/' || !type) {
            return damaged("a file has no usable name: " + std::string(name));
        }
        // Paths are unique, so find, which returns the first match, always finds the only entry of
        // a path.
        if (store.find(name))
            return damaged("a file is listed twice: " + std::string(name));
        store.assets_.push_back({name, *type, static_cast<std::size_t>(size), packed});
    }
    // The count must cover every byte; data after the last entry means the header and the entries
    // disagree.
    if (!cursor.done())
        return damaged("bytes after the last file");
    // serve_asset sends /index.html for an empty path or "/", so a store without it is refused
    // here.
    if (!store.find("/index.html"))
        return damaged("no /index.html");
    return store;
}

const Asset* AssetStore::find(std::string_view path) const {
    for (const auto& asset : assets_) {
        if (asset.path == path)
            return &asset;
    }
    return nullptr;
}

std::expected<std::string, std::string> AssetStore::read(const Asset& asset) const {
    // The buffer is sized from the recorded size. A stream that decodes to fewer bytes is caught
    // by the decoded check, and one that needs more makes Brotli fail for lack of room.
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                                &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
        return std::unexpected("the embedded file " + std::string(asset.path) +
                               " cannot be decompressed");
    }
    return out;
}

ServedFile serve_asset(const AssetStore& store, std::string_view path) {
    ServedFile served;
    served.headers = {
        {"Content-Security-Policy", std::string(content_security_policy)},
        {"X-Content-Type-Options", "nosniff"},
    };
    // An empty path and "/" both mean the start page; any other path must equal an entry's path
    // exactly.
    const Asset* asset = store.find(path.empty() || path == "/" ? "/index.html" : path);
    if (!asset) {
        served.status = 404;
        served.mime_type = "text/plain; charset=utf-8";
        served.body = "Not found";
        return served;
    }
    auto bytes = store.read(*asset);
    if (!bytes) {
        // A stream that will not decompress is answered as a 500 with the reason as its text, not
        // as a missing file.
        served.status = 500;
        served.mime_type = "text/plain; charset=utf-8";
        served.body = bytes.error();
        return served;
    }
    served.status = 200;
    served.mime_type = std::string(asset->mime_type);
    served.body = std::move(*bytes);
    return served;
}

}  // namespace zolvantia::shell
