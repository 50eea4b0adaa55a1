#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/executable.hpp"
#include "platform/file_io.hpp"
#include "platform/memory.hpp"
#include "platform/opener.hpp"
#include "platform/random.hpp"
#include "platform/user_folders.hpp"
#include "platform/uuid.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::platform {
namespace {

bool is_uuid_v4_text(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(Uuid, RandomUuidsAreVersionFourLowercaseAndDistinct) {
    std::string previous;
    for (int i = 0; i < 64; ++i) {
        auto uuid = uuid_v4();
        ASSERT_TRUE(uuid);
        EXPECT_TRUE(is_uuid_v4_text(*uuid)) << *uuid;
        EXPECT_NE(*uuid, previous);
        previous = *uuid;
    }
}

TEST(Uuid, VersionAndVariantBitsAreForced) {
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xff);
    EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(format_uuid_v4({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45,
                              0x67, 0x89, 0xab, 0xcd, 0xef}),
              "01234567-89ab-4def-8123-456789abcdef");
}

TEST(Random, FillsLargeBuffers) {
    std::vector<std::uint8_t> bytes(1 << 20, 0);
    ASSERT_TRUE(random_bytes(bytes));
    EXPECT_GT(std::count_if(bytes.begin(), bytes.end(), [](auto b) { return b != 0; }),
              static_cast<long>(bytes.size() / 2));
}

TEST(Meminfo, ParsesTheKernelText) {
    const char* text =
        "MemTotal:       24576000 kB\n"
        "MemFree:         1000000 kB\n"
        "MemAvailable:   20000000 kB\n"
        "Buffers:           12345 kB\n"
        "SwapTotal:       2097148 kB\n"
        "SwapFree:        2000000 kB\n"
        "HugePages_Total:       0\n";
    auto figures = parse_meminfo(text);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->total, 24576000ull * 1024);
    EXPECT_EQ(figures->available, 20000000ull * 1024);
    EXPECT_EQ(figures->page_file, (20000000ull + 2000000ull) * 1024);
}

TEST(Meminfo, RefusesMissingOrMalformedFields) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"no MemAvailable", "MemTotal: 100 kB\nSwapFree: 0 kB\n"},
        {"no SwapFree", "MemTotal: 100 kB\nMemAvailable: 50 kB\n"},
        {"no number", "MemTotal: kB\nMemAvailable: 50 kB\nSwapFree: 0 kB\n"},
        {"unknown unit", "MemTotal: 100 MB\nMemAvailable: 50 kB\nSwapFree: 0 kB\n"},
        {"prefix only", "MemTotalX: 100 kB\nMemAvailable: 50 kB\nSwapFree: 0 kB\n"},
        {"overflow", "MemTotal: 99999999999999999999 kB\nMemAvailable: 50 kB\nSwapFree: 0 kB\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_meminfo(c.text)) << c.name;
    }
}

TEST(Meminfo, ReadsThisMachine) {
    auto figures = memory_figures();
    ASSERT_TRUE(figures) << figures.error().message();
    EXPECT_GT(figures->total, 0u);
    EXPECT_LE(figures->available, figures->total);
    EXPECT_GE(figures->page_file, figures->available);
}

TEST(PageOut, PicksThePrivateMappingsOfFiles) {
    const std::string maps =
        "55d0c0a00000-55d0c0a21000 r--p 00000000 fe:01 1835 /usr/bin/zolvantia-launcher\n"
        "7f1c2a000000-7f1c2c000000 r-xp 00100000 fe:01 77 /usr/lib/libwebkit2gtk-4.1.so.0\n"
        "7f1c2c000000-7f1c2c010000 rw-p 02100000 fe:01 77 /usr/lib/libwebkit2gtk-4.1.so.0\n"
        "7f1c2d000000-7f1c2d400000 rw-s 00000000 00:01 9 /SYSV00000000 (deleted)\n"
        "7f1c2e000000-7f1c2e001000 rw-s 00000000 00:05 4 /dev/dri/renderD128\n"
        "7f1c2f000000-7f1c2f100000 rw-p 00000000 00:00 0 \n"
        "55d0c1000000-55d0c1200000 rw-p 00000000 00:00 0                          [heap]\n"
        "7f1c30000000-7f1c30002000 r--p 00000000 fe:01 91 /home/a b/font file.ttf\n"
        "damaged line\n"
        "7f1c31000000-7f1c30000000 r--p 00000000 fe:01 92 /backwards\n"
        "7f1c32000000-7f1c32001000 r--p 00000000 fe:01 93 /no-newline-at-the-end";
    const std::vector<std::pair<std::uintptr_t, std::uintptr_t>> expected = {
        {0x55d0c0a00000, 0x55d0c0a21000},
        {0x7f1c2a000000, 0x7f1c2c000000},
        {0x7f1c2c000000, 0x7f1c2c010000},
        {0x7f1c30000000, 0x7f1c30002000},
        {0x7f1c32000000, 0x7f1c32001000}};
    EXPECT_EQ(private_file_mappings(maps), expected);
    EXPECT_TRUE(private_file_mappings("").empty());
}

TEST(PageOut, UnmapsOnlyReadOnlyFileMappingsWithNoWrittenPage) {
    const std::string smaps =
        "55d0c0a00000-55d0c0a21000 r--p 00000000 fe:01 1835 /usr/bin/zolvantia-launcher\n"
        "Rss:                 132 kB\n"
        "Anonymous:             0 kB\n"
        "7f1c2a000000-7f1c2c000000 r-xp 00100000 fe:01 77 /usr/lib/libwebkit2gtk-4.1.so.0\n"
        "Anonymous:             0 kB\n"
        // Relocated data made read-only, and code patched after loading.
        "7f1c2c000000-7f1c2c010000 r--p 02100000 fe:01 77 /usr/lib/libwebkit2gtk-4.1.so.0\n"
        "Anonymous:            64 kB\n"
        "7f1c2c800000-7f1c2c801000 r-xp 00001000 fe:01 78 /usr/lib/libGLdispatch.so.0\n"
        "Anonymous:             4 kB\n"
        "7f1c2d000000-7f1c2d010000 rw-p 02200000 fe:01 77 /usr/lib/libwebkit2gtk-4.1.so.0\n"
        "Anonymous:             0 kB\n"
        "7f1c2d100000-7f1c2d400000 r--s 00000000 00:01 9 /SYSV00000000 (deleted)\n"
        "Anonymous:             0 kB\n"
        "7f1c2e000000-7f1c2e001000 r-xp 00000000 00:00 0                  [vdso]\n"
        "Anonymous:             0 kB\n"
        "7f1c2f000000-7f1c2f002000 r--p 00000000 fe:01 91 /home/a b/font file.ttf\n"
        "Anonymous:             0 kB\n"
        // A head without its fields, then one whose fields end the text.
        "7f1c30000000-7f1c30001000 r--p 00000000 fe:01 92 /cut\n"
        "7f1c31000000-7f1c31001000 r--p 00000000 fe:01 93 /last\n"
        "Anonymous:             0 kB";
    const std::vector<std::pair<std::uintptr_t, std::uintptr_t>> expected = {
        {0x55d0c0a00000, 0x55d0c0a21000},
        {0x7f1c2a000000, 0x7f1c2c000000},
        {0x7f1c2f000000, 0x7f1c2f002000},
        {0x7f1c31000000, 0x7f1c31001000}};
    EXPECT_EQ(unwritten_file_mappings(smaps), expected);
    EXPECT_TRUE(unwritten_file_mappings("").empty());
}

// The resident kilobytes of the mapping that starts at `start`.
long resident_kb(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    std::ostringstream head;
    head << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (line.find('-') != std::string::npos && line.find(':') > line.find(' '))
            inside = line.rfind(head.str(), 0) == 0;
        else if (inside && line.rfind("Rss:", 0) == 0)
            return std::stol(line.substr(4));
    }
    return -1;
}

// A file read through a private mapping leaves its pages resident; paged out, they
// leave, and the mapping still reads the file's bytes.
TEST(PageOut, GivesBackTheReadPagesOfAFileAndKeepsItsContent) {
    testsupport::TempDir dir;
    struct statfs where {};
    ASSERT_EQ(::statfs(dir.path().c_str(), &where), 0);
    if (where.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "the temporary folder is in memory: its pages cannot be paged out";
    constexpr std::size_t size = 8 << 20;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 31 / 7);
    const auto path = dir / "data";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    const auto* data = static_cast<const char*>(map);
    ASSERT_EQ(std::string_view(data, size), bytes);
    ASSERT_GT(resident_kb(map), 7 * 1024);

    EXPECT_GE(page_out_file_mappings(), size);
    EXPECT_LT(resident_kb(map), 1024);
    EXPECT_EQ(std::string_view(data, size), bytes);
    ::munmap(map, size);
}

// How many of the pages of [start, start + size) this process has mapped.
std::size_t mapped_pages(const void* start, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(start) / page;
    const auto last = (reinterpret_cast<std::uintptr_t>(start) + size - 1) / page;
    std::vector<std::uint64_t> entries(last - first + 1);
    int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SIZE_MAX;
    const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
    const bool read = ::pread(fd, entries.data(), static_cast<std::size_t>(bytes),
                              static_cast<off_t>(first * sizeof(std::uint64_t))) == bytes;
    ::close(fd);
    if (!read)
        return SIZE_MAX;
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                  [](std::uint64_t entry) { return entry >> 63; }));
}

// Constants of this program, and a table of pointers the loader relocated.
constexpr std::size_t kTableSize = 1 << 18;
constexpr auto kTable = [] {
    std::array<std::uint32_t, kTableSize> table{};
    for (std::uint32_t i = 0; i < kTableSize; ++i)
        table[i] = i * 2654435761u;
    return table;
}();
const char* const kNames[] = {"first", "second", "third"};

// Read through a volatile view, so that the reads reach the pages.
std::uint64_t sum_of_table() {
    const volatile std::uint32_t* values = kTable.data();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kTableSize; ++i)
        sum += values[i];
    return sum;
}

// Pages of the program's constants that another process maps too (here a child
// of the test, the way every library is mapped by several processes) stay after
// page-out; unmapping gives them back, and they read as before. A page written
// since it was mapped (as a patched stub would be) keeps its written content.
TEST(PageOut, DropsTheSharedPagesOfCodeAndConstantsAndKeepsWhatWasWritten) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto* patched = reinterpret_cast<std::uint32_t*>(
        (reinterpret_cast<std::uintptr_t>(kTable.data()) + sizeof kTable / 2) / page * page);
    ASSERT_EQ(::mprotect(patched, page, PROT_READ | PROT_WRITE), 0);
    const std::uint32_t before_patch = *patched;
    *static_cast<volatile std::uint32_t*>(patched) = before_patch + 1;
    ASSERT_EQ(::mprotect(patched, page, PROT_READ), 0);
    const std::uint64_t sum = sum_of_table();
    const std::size_t table_pages = mapped_pages(kTable.data(), sizeof kTable);
    ASSERT_GE(table_pages, sizeof kTable / 4096 - 1);
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        char byte = sum_of_table() == sum ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');

    page_out_file_mappings();
    EXPECT_GE(mapped_pages(kTable.data(), sizeof kTable), table_pages - 2);
    EXPECT_GT(unmap_idle_code(), 0u);
    // Reads of the constants beside the table may map a few of its pages back.
    EXPECT_LT(mapped_pages(kTable.data(), sizeof kTable), table_pages / 4);
    EXPECT_EQ(mapped_pages(patched, page), 1u);

    EXPECT_EQ(sum_of_table(), sum);
    EXPECT_EQ(*static_cast<volatile std::uint32_t*>(patched), before_patch + 1);
    EXPECT_STREQ(kNames[1], "second");
    int values[] = {3, 1, 2};
    ::qsort(values, 3, sizeof(int), [](const void* a, const void* b) {
        return *static_cast<const int*>(a) - *static_cast<const int*>(b);
    });
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[2], 3);

    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
}

TEST(Clock, UnixNowIsTheWallClock) {
    std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    std::int64_t now = unix_now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}

// A stamp vouches for a read only when both of its times lie far enough before
// the read began; either time being recent is enough to refuse.
TEST(SettledRule, BothTimesMustLieBeforeTheStillPeriod) {
    using namespace std::chrono;
    const std::int64_t now =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t second = 1'000'000'000;
    const struct {
        std::int64_t modified_ago, changed_ago;
        bool settled;
    } cases[] = {
        {10 * second, 10 * second, true},  {10 * second, 1 * second, false},
        {1 * second, 10 * second, false},  {0, 0, false},
        {-5 * second, 10 * second, false},  // a time ahead of the clock
    };
    const SettledRule rule(kSettledFor);
    for (const auto& c : cases) {
        FileStamp stamp;
        stamp.modified_ns = now - c.modified_ago;
        stamp.changed_ns = now - c.changed_ago;
        EXPECT_EQ(rule.settled(stamp), c.settled) << c.modified_ago << " " << c.changed_ago;
    }
    // Nothing to wait for: any time before the read counts.
    FileStamp just_now;
    just_now.modified_ns = just_now.changed_ns = now - 1;
    EXPECT_TRUE(SettledRule(nanoseconds(0)).settled(just_now));
}

TEST(Executable, PathOfThisTestBinary) {
    auto path = executable_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "platform_tests");
}

TEST(UserFolders, XdgRules) {
    using std::nullopt;
    struct Case {
        std::optional<std::string_view> xdg;
        std::optional<std::string_view> home;
        const char* expected;  // nullptr: no answer
    };
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data"},
        {nullopt, "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {nullopt, nullopt, nullptr},
        {nullopt, "relative-home", nullptr},
        {"/x/data", nullopt, "/x/data"},
    };
    for (const auto& c : cases) {
        auto got = resolve_xdg_dir(c.xdg, c.home, ".local/share");
        if (c.expected == nullptr) {
            EXPECT_FALSE(got);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->string(), c.expected);
        }
    }
    EXPECT_TRUE(user_data_dir());
    EXPECT_TRUE(user_cache_dir());
}

// The interface can be put in place of the desktop one.
class RecordingOpener : public Opener {
  public:
    Result<void> open_folder(const std::filesystem::path& folder) override {
        opened.push_back(folder.string());
        return {};
    }
    Result<void> open_address(std::string_view address) override {
        opened.emplace_back(address);
        return {};
    }
    std::vector<std::string> opened;
};

TEST(Opener, CanBeReplaced) {
    RecordingOpener recording;
    Opener& opener = recording;
    ASSERT_TRUE(opener.open_folder("/tmp/instance"));
    ASSERT_TRUE(opener.open_address("https://example.invalid/"));
    EXPECT_EQ(recording.opened,
              (std::vector<std::string>{"/tmp/instance", "https://example.invalid/"}));
}

}  // namespace
}  // namespace zolvantia::platform
