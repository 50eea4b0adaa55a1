/*
 * Checks that release_idle_memory drops resident pages only from unchanged read-only file
 * mappings. One 64-page file is mapped three times; resident_kb reads each mapping's resident size
 * from /proc/self/smaps, and Mapping owns one mmap region, unmapping it on destruction. The test
 * faults in every page, changes one page of a private mapping and then makes it read-only, and
 * expects only the untouched read-only mapping to fall to zero while all three still read their
 * content.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::platform {
namespace {

// The resident kilobytes of the mapping that starts at `start`, from smaps.
long resident_kb(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    std::ostringstream prefix;
    // Each mapping's header line in smaps begins with its start address in lowercase hex without
    // "0x", then '-', for example "7f0000000000-".
    prefix << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind(prefix.str(), 0) == 0) {
            inside = true;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            // The first Rss line after the header belongs to that mapping; stol skips the leading
            // spaces and stops at " kB".
            return std::stol(line.substr(4));
        }
    }
    // -1 means no mapping starts at that address, which no expectation accepts.
    return -1;
}

struct Mapping {
    void* at = MAP_FAILED;
    std::size_t size = 0;
    // MAP_PRIVATE makes a write go to a private copy of the page, never to the file.
    Mapping(int fd, std::size_t bytes, int protection) : size(bytes) {
        at = ::mmap(nullptr, bytes, protection, MAP_PRIVATE, fd, 0);
    }
    ~Mapping() {
        if (at != MAP_FAILED)
            ::munmap(at, size);
    }
    const char* bytes() const { return static_cast<const char*>(at); }
};

// Only the pages that are the file's own bytes go; a page this process changed
// (as the loader changes a library's relocated data) and writable mappings stay.
TEST(IdleMemory, DropsOnlyUnchangedPagesOfReadOnlyFileMappings) {
    testsupport::TempDir temp;
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t size = static_cast<std::size_t>(page) * 64;
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>('a' + i % 26);
    const auto path = temp / "library.bin";
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    Mapping read_only(fd, size, PROT_READ);
    Mapping changed(fd, size, PROT_READ | PROT_WRITE);
    Mapping writable(fd, size, PROT_READ | PROT_WRITE);
    ::close(fd);
    ASSERT_NE(read_only.at, MAP_FAILED);
    ASSERT_NE(changed.at, MAP_FAILED);
    ASSERT_NE(writable.at, MAP_FAILED);
    long sum = 0;
    // Reading one byte per page faults every page in; the sum is checked so the reads take effect.
    for (std::size_t i = 0; i < size; i += static_cast<std::size_t>(page))
        sum += read_only.bytes()[i] + changed.bytes()[i] + writable.bytes()[i];
    EXPECT_GT(sum, 0);
    // This write gives the mapping one private copy of a page, and mprotect then makes it
    // read-only like a library's relocated data.
    static_cast<char*>(changed.at)[0] = 'X';
    ASSERT_EQ(::mprotect(changed.at, size, PROT_READ), 0);
    // With 4096-byte pages the file is 64 × 4096 = 262144 bytes, so all pages resident reads as
    // 256 kB.
    ASSERT_EQ(resident_kb(read_only.at), static_cast<long>(size / 1024));

    const auto released = release_idle_memory();
    ASSERT_TRUE(released.has_value()) << released.error().message();
    // The returned byte count must at least cover the whole read-only mapping.
    EXPECT_GE(*released, size);

    EXPECT_EQ(resident_kb(read_only.at), 0);
    EXPECT_EQ(resident_kb(changed.at), static_cast<long>(size / 1024));
    EXPECT_EQ(resident_kb(writable.at), static_cast<long>(size / 1024));
    // Read again, each holds what it held.
    EXPECT_EQ(std::string(read_only.bytes(), size), content);
    EXPECT_EQ(changed.bytes()[0], 'X');
    EXPECT_EQ(std::string(changed.bytes() + 1, size - 1), content.substr(1));
    EXPECT_EQ(std::string(writable.bytes(), size), content);
}

}  // namespace
}  // namespace zolvantia::platform
