// pack_web DIST_DIR ARCHIVE: compresses every file of the built page with
// brotli into one archive that the host links into the executable.
//
// Archive: "ZVWEB001", a u32 entry count, then per entry a u32 path length,
// the path ("/index.html", "/assets/..."), the u64 size, the u64 compressed
// size and the compressed bytes. Integers are little-endian.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mime_type.hpp"

namespace fs = std::filesystem;

namespace {

// Writes the least significant byte first, so 0x01020304 becomes the bytes 04 03 02 01, the
// little-endian order the archive layout requires.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The same low-byte-first order over eight bytes, used for both size fields of an entry.
void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Returns false only when the file cannot be opened or the stream reports bad; reaching end of
// file sets eof and fail but not bad, so a complete read, including of an empty file, returns
// true.
bool read_file(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

// Exits with 2 for wrong usage and 1 for every other failure; the archive is built wholly in
// memory before anything is written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pack_web DIST_DIR ARCHIVE\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path archive = argv[2];

    std::vector<fs::path> files;
    std::error_code error;
    // The error_code overloads make an unreadable directory end the loop and be reported below
    // instead of throwing.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        // A link anywhere under the root aborts the whole run rather than being skipped.
        if (it->is_symlink()) {
            std::fprintf(stderr, "pack_web: refusing the link %s\n", it->path().c_str());
            return 1;
        }
        // Directories are still descended into, but only regular files are packed; other kinds of
        // entry are passed over.
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "pack_web: cannot list %s: %s\n", root.c_str(),
                     error.message().c_str());
        return 1;
    }
    // Sorting fixes the entry order regardless of listing order, so the same files always give the
    // same archive bytes.
    std::sort(files.begin(), files.end());
    // Only a top-level index.html counts; the path is built the same way the iterator builds its
    // paths, so an exact comparison works.
    if (std::find(files.begin(), files.end(), root / "index.html") == files.end()) {
        std::fprintf(stderr, "pack_web: %s has no index.html\n", root.c_str());
        return 1;
    }

    std::string out = "ZVWEB001";
    put_u32(out, static_cast<std::uint32_t>(files.size()));
    for (const auto& file : files) {
        // Entry paths are rooted and use forward slashes: DIST_DIR/assets/app.js becomes
        // "/assets/app.js".
        std::string path(1, '/');
        path += file.lexically_relative(root).generic_string();
        // A file the host has no media type for is refused here, at build time, instead of being
        // packed.
        if (!zolvantia::shell::mime_type_for(path)) {
            std::fprintf(stderr, "pack_web: no media type for %s\n", path.c_str());
            return 1;
        }
        std::string bytes;
        if (!read_file(file, bytes)) {
            std::fprintf(stderr, "pack_web: cannot read %s\n", file.c_str());
            return 1;
        }
        // The buffer is sized to Brotli's worst-case bound plus some slack; packed_size goes in as
        // the capacity and comes back as the bytes actually written.
        std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
        size_t packed_size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                   bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                   &packed_size, reinterpret_cast<uint8_t*>(packed.data()))) {
            std::fprintf(stderr, "pack_web: cannot compress %s\n", file.c_str());
            return 1;
        }
        // Trimmed to the real compressed length, which is the length recorded in the entry.
        packed.resize(packed_size);
        put_u32(out, static_cast<std::uint32_t>(path.size()));
        out += path;
        put_u64(out, bytes.size());
        put_u64(out, packed.size());
        out += packed;
    }

    // Written aside and renamed so that a failed run never leaves half an archive.
    const fs::path temporary = archive.string() + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream.write(out.data(), static_cast<std::streamsize>(out.size()));
        // Flushing surfaces write errors such as a full disk before the rename can publish the
        // file.
        if (!stream.flush()) {
            std::fprintf(stderr, "pack_web: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    // On success the rename replaces any archive already at that path.
    fs::rename(temporary, archive, error);
    if (error) {
        std::fprintf(stderr, "pack_web: cannot write %s: %s\n", archive.c_str(),
                     error.message().c_str());
        return 1;
    }
    return 0;
}
