/*
 * Builds an in-memory ZIP archive from a list of entries, each either stored as-is or compressed
 * as a single zstd frame through libarchive. make_zip writes each entry's local header and data
 * into the output, and builds the matching central directory record in a second buffer at the same
 * time. It then appends that directory and the end-of-central-directory record. All multi-byte
 * fields go out little-endian through put16 and put32, and the CRC is always taken over the
 * uncompressed data, as ZIP requires.
 */
#include "testnet/zip.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace zolvantia::testnet {

namespace {

// Table-driven CRC-32 with the reflected polynomial 0xEDB88320, the checksum ZIP stores per entry;
// the table is built once, on the first call, by the static lambda.
std::uint32_t crc32(const std::string& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    // The register starts at all ones and is inverted at the end, so the CRC of an empty string
    // comes out as 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// A zstd frame of `data`, made with libarchive's raw writer and its zstd filter.
std::string zstd_frame(const std::string& data) {
    // Ensures archive_write_free runs on every exit, including the throws below.
    struct Deleter {
        void operator()(struct archive* a) const { archive_write_free(a); }
    };
    std::unique_ptr<struct archive, Deleter> writer(archive_write_new());
    // The output buffer is fixed at the input size plus 1024 bytes; if the frame does not fit, one
    // of the checked writes fails and the function throws.
    std::string out(data.size() + 1024, '\0');
    size_t used = 0;
    // The raw format writes only the filtered bytes of a single entry, and a last block of 1 byte
    // stops padding, so `used` ends up as the exact frame length.
    if (archive_write_set_format_raw(writer.get()) != ARCHIVE_OK ||
        archive_write_add_filter_zstd(writer.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
        archive_write_open_memory(writer.get(), out.data(), out.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error("zstd writer");
    }
    struct archive_entry* entry = archive_entry_new();
    // The raw writer still wants a header, so it gets a regular-file entry whose size matches the
    // data exactly.
    archive_entry_set_filetype(entry, 0100000);
    archive_entry_set_pathname(entry, "data");
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK ||
        archive_write_data(writer.get(), data.data(), data.size()) !=
            static_cast<la_ssize_t>(data.size()) ||
        archive_write_close(writer.get()) != ARCHIVE_OK) {
        archive_entry_free(entry);
        throw std::runtime_error("zstd compression failed");
    }
    archive_entry_free(entry);
    // `used` is filled in by libarchive as it writes, so trimming to it drops the unused tail of
    // the buffer.
    out.resize(used);
    return out;
}

// Writes the low 16 bits least significant byte first; put32 calls it twice, so put32(out,
// 0x04034b50) appends the bytes 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

// For one stored entry "a" holding "hi", the local record is 30 + 1 + 2 = 33 bytes, the central
// record (46 + 1 bytes) starts at offset 33, and the 22-byte end record brings the archive to 102
// bytes.
std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string out;
    std::string central;
    for (const ZipEntry& entry : entries) {
        const bool zstd = entry.method == ZipEntry::Method::zstd;
        const std::string body = zstd ? zstd_frame(entry.data) : entry.data;
        const std::uint32_t crc = crc32(entry.data);
        // Method 93 is zstd in the ZIP method table, and 0 is stored; zstd entries declare version
        // 6.3 as needed to extract, stored ones 2.0.
        const std::uint32_t method = zstd ? 93 : 0;
        const std::uint32_t needed = zstd ? 63 : 20;
        // This is taken before the local header is written, so the central record can point back
        // at the header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, needed);
        put16(out, 0);
        put16(out, method);
        put16(out, 0);     // time
        put16(out, 0x21);  // date: 1980-01-01
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, static_cast<std::uint32_t>(entry.data.size()));
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += body;

        put32(central, 0x02014b50);
        // The high byte 3 marks the host as Unix, so readers take the high 16 bits of the external
        // attributes below as a Unix mode.
        put16(central, 0x0300 | needed);  // made on Unix
        put16(central, needed);
        put16(central, 0);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(body.size()));
        put32(central, static_cast<std::uint32_t>(entry.data.size()));
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        // A name ending in '/' is given directory mode 040755; every other name gets regular-file
        // mode 0100644, placed in the upper half of the field.
        const bool dir = !entry.name.empty() && entry.name.back() == '/';
        put32(central, (dir ? 040755u : 0100644u) << 16);
        put32(central, offset);
        central += entry.name;
    }
    // The directory follows the last entry's data, so its offset is the output size before it is
    // appended.
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    // The disk number and the disk holding the directory are both 0; the entry count is written
    // twice, once for this disk and once in total.
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

}  // namespace zolvantia::testnet
