/*
 * Tests the page archive store. The embedded archive must hold exactly the page build's files,
 * byte for byte, and serve each with its type and the policy header. Any other path must give 404,
 * and damaged archives must be refused. ArchiveBuilder writes the store's format so that each kind
 * of damage can be made on purpose: a header, a u32 entry count, then per entry a u32 name length,
 * the name, the u64 unpacked and packed sizes and the brotli bytes.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "shell/asset_store.hpp"

namespace zolvantia::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An archive in the packer's format, written here so that each fault can be made.
struct ArchiveBuilder {
    // The header the store checks; the "wrong header" case swaps exactly these eight bytes.
    std::string bytes = "ZVWEB001";
    std::uint32_t count = 0;
    std::string entries;

    // Least significant byte first: u32(out, 0x0102) appends 02 01 00 00.
    static void u32(std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    }
    static void u64(std::string& out, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    }
    // Compresses at quality 5 into a buffer of Brotli's worst-case size plus slack. size goes in
    // as the room and comes back as the number of bytes written.
    static std::string compress(const std::string& text) {
        std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
        size_t size = out.size();
        EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          text.size(),
                                          reinterpret_cast<const uint8_t*>(text.data()), &size,
                                          reinterpret_cast<uint8_t*>(out.data())));
        out.resize(size);
        return out;
    }
    // packed_override stands in for the compressed bytes and size_override for the declared
    // unpacked size, so a case can write contents and sizes that disagree. UINT64_MAX means no
    // override, so that value cannot itself be declared.
    ArchiveBuilder& add(const std::string& path, const std::string& text,
                        const std::string* packed_override = nullptr,
                        std::uint64_t size_override = UINT64_MAX) {
        const std::string packed = packed_override ? *packed_override : compress(text);
        u32(entries, static_cast<std::uint32_t>(path.size()));
        entries += path;
        u64(entries, size_override == UINT64_MAX ? text.size() : size_override);
        u64(entries, packed.size());
        entries += packed;
        ++count;
        return *this;
    }
    // The count is known only once all files are added, so it is written here, between the header
    // and the entries.
    std::string build() const {
        std::string out = bytes;
        u32(out, count);
        return out + entries;
    }
};

std::span<const unsigned char> as_span(const std::string& bytes) {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

TEST(AssetStore, EmbedsEveryFileOfThePageBuild) {
    const auto store = AssetStore::embedded();
    ASSERT_TRUE(store) << store.error();
    const fs::path dist = ZV_WEB_DIST_DIR;
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) {
            // Paths are relative to the build, with a leading slash and forward slashes, as the
            // store names them: dist/assets/app.js becomes /assets/app.js.
            on_disk.insert("/" + entry.path().lexically_relative(dist).generic_string());
        }
    }
    ASSERT_FALSE(on_disk.empty());
    std::set<std::string> embedded;
    for (const auto& asset : store->assets())
        embedded.insert(std::string(asset.path));
    EXPECT_EQ(embedded, on_disk);

    for (const auto& asset : store->assets()) {
        const auto bytes = store->read(asset);
        ASSERT_TRUE(bytes) << bytes.error();
        // substr(1) drops the leading slash, because appending an absolute path to dist would
        // replace dist instead of going under it.
        EXPECT_EQ(*bytes, read_file(dist / std::string(asset.path).substr(1))) << asset.path;
        // Compressed for real, not just wrapped (fonts are brotli inside already).
        if (asset.path.ends_with(".js") || asset.path.ends_with(".css")) {
            EXPECT_LT(asset.compressed.size(), asset.size) << asset.path;
        }
    }
}

// Every stored file must answer 200 with its extension's type, its whole unpacked body and the
// policy header. An extension missing from the table fails the test.
TEST(AssetStore, ServesEachFileWithItsTypeAndThePolicy) {
    const auto store = AssetStore::embedded();
    ASSERT_TRUE(store) << store.error();
    const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
    };
    std::set<std::string> kinds;
    for (const auto& asset : store->assets()) {
        const auto served = serve_asset(*store, asset.path);
        const std::string extension = fs::path(std::string(asset.path)).extension();
        kinds.insert(extension);
        EXPECT_EQ(served.status, 200) << asset.path;
        ASSERT_TRUE(types.contains(extension)) << asset.path;
        EXPECT_EQ(served.mime_type, types.at(extension)) << asset.path;
        EXPECT_EQ(served.body.size(), asset.size);
        bool has_policy = false;
        for (const auto& [name, value] : served.headers) {
            if (name == "Content-Security-Policy") {
                EXPECT_EQ(value, content_security_policy);
                has_policy = true;
            }
        }
        EXPECT_TRUE(has_policy) << asset.path;
    }
    for (const char* kind : {".html", ".js", ".css", ".png"})
        EXPECT_TRUE(kinds.contains(kind));

    const auto root = serve_asset(*store, "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.mime_type, "text/html; charset=utf-8");
    EXPECT_NE(root.body.find("<div id=\"app\"></div>"), std::string::npos);
}

TEST(AssetStore, UnknownPathsAre404WithThePolicy) {
    const auto store = AssetStore::embedded();
    ASSERT_TRUE(store) << store.error();
    // Each path differs from a stored name only in form: a trailing slash, case, a dot-dot step,
    // percent-encoding or no leading slash. None may be normalised into a match.
    for (const char* path : {"/nope.html", "/assets/", "/assets", "/index.html/", "/INDEX.HTML",
                             "/../index.html", "/%69ndex.html", "index.html"}) {
        const auto served = serve_asset(*store, path);
        EXPECT_EQ(served.status, 404) << path;
        ASSERT_FALSE(served.headers.empty());
        EXPECT_EQ(served.headers.front().second, content_security_policy);
    }
}

// Damage to the archive's structure must make from_archive fail with the common message prefix.
// Damage inside one file's contents is only found when that file is read.
TEST(AssetStore, RefusesDamagedArchives) {
    const std::string good = ArchiveBuilder().add("/index.html", "<!doctype html>").build();
    ASSERT_TRUE(AssetStore::from_archive(as_span(good)));

    // Used as packed bytes that cannot be decoded into the entry's text.
    const std::string broken_stream = "\x1b\x03\x00\x00\xff\xff";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // "cut short" drops the last 3 bytes of the good archive, and "absurd size" declares 2^40
    // bytes unpacked for a one-byte file.
    const Case cases[] = {
        {"empty", ""},
        {"wrong header", "ZVWEB002" + good.substr(8)},
        {"cut short", good.substr(0, good.size() - 3)},
        {"bytes after the last file", good + "x"},
        {"no index.html", ArchiveBuilder().add("/a.js", "1").build()},
        {"listed twice", ArchiveBuilder().add("/index.html", "a").add("/index.html", "b").build()},
        {"relative name", ArchiveBuilder().add("index.html", "a").build()},
        {"unknown kind", ArchiveBuilder().add("/index.html", "a").add("/x.exe", "b").build()},
        {"absurd size",
         ArchiveBuilder().add("/index.html", "a", nullptr, std::uint64_t{1} << 40).build()},
    };
    for (const auto& c : cases) {
        const auto store = AssetStore::from_archive(as_span(c.bytes));
        ASSERT_FALSE(store) << c.name;
        EXPECT_TRUE(store.error().starts_with("the embedded page is damaged: ")) << store.error();
    }

    // Damaged contents are found when the file is read: the request fails, not the page.
    const std::string lying_size =
        ArchiveBuilder().add("/index.html", "<!doctype html>", nullptr, 3).build();
    const std::string garbage =
        ArchiveBuilder().add("/index.html", "<!doctype html>", &broken_stream).build();
    // lying_size declares 3 bytes for the 15-byte text, and garbage holds undecodable bytes. Both
    // archives load, but the read fails and serving the file gives 500.
    for (const std::string* bytes : {&lying_size, &garbage}) {
        const auto store = AssetStore::from_archive(as_span(*bytes));
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->read(*store->find("/index.html")));
        EXPECT_EQ(serve_asset(*store, "/index.html").status, 500);
    }
}

}  // namespace
}  // namespace zolvantia::shell
