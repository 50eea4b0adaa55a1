#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolvantia::shell {

// One file of the page as it is stored: brotli-compressed under its path.
struct Asset {
    std::string_view path;       // "/index.html", "/assets/index-....js"
    std::string_view mime_type;  // by the file's extension
    std::size_t size;            // decompressed
    std::span<const unsigned char> compressed;
};

// The page's files, read from an archive that the build packs (zv_pack_web).
// The store refers to the archive's bytes; they must outlive it.
class AssetStore {
  public:
    // The archive linked into the executable.
    static std::expected<AssetStore, std::string> embedded();
    static std::expected<AssetStore, std::string> from_archive(
        std::span<const unsigned char> archive);

    const Asset* find(std::string_view path) const;
    const std::vector<Asset>& assets() const { return assets_; }
    // The file's bytes, decompressed; an error text when they are damaged.
    std::expected<std::string, std::string> read(const Asset& asset) const;

  private:
    std::vector<Asset> assets_;
};

// The content-security policy the page is served under. The page talks to the
// back end only through the script message channel, so it may connect nowhere.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'none'; font-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-src 'none'";

// A response of the page's own scheme.
struct ServedFile {
    int status;  // 200, 404 or 500
    std::string mime_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request for `path` of the page's origin: "/" is index.html, an
// unknown path is 404. Every response carries the content-security policy.
ServedFile serve_asset(const AssetStore& store, std::string_view path);

}  // namespace zolvantia::shell
