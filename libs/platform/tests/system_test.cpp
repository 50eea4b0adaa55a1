/*
 * Exercises the platform helpers one at a time, each test standing alone. It covers UUID making
 * and formatting, random bytes, parsing and live reading of the kernel's memory figures, and the
 * wall clock. It also checks the settled rule for file stamps, the running binary's path, XDG
 * folder resolution and the private temporary folder. The last test swaps in a recording Opener.
 * Only the temporary-folder test changes the environment: it points TMPDIR at a fresh folder for
 * its own lifetime, so what it makes lands there.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "testsupport/scoped_env.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::platform {
namespace {

// Accepts only the 8-4-4-4-12 text: 36 characters, hyphens at 8, 13, 18 and 23, and lowercase hex
// everywhere else, so uppercase digits are refused.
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
    // Index 14 is the first digit of the third group, which version 4 fixes to '4'. Index 19
    // starts the fourth group, whose top two bits are 10, which leaves only 8, 9, a or b.
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(Uuid, RandomUuidsAreVersionFourLowercaseAndDistinct) {
    std::string previous;
    // Each draw is compared only with the one before, so only back-to-back repeats would be
    // caught; the first is compared with an empty string.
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
    // All-ones input shows the masking: byte 6, 0xff, becomes 0x4f ("4fff"), and byte 8, 0xff,
    // becomes 0xbf ("bfff"). All-zero input gains 0x40 and 0x80. In the mixed case, 0xcd becomes
    // 0x4d ("4def") and 0x01 becomes 0x81 ("8123").
    EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(format_uuid_v4({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45,
                              0x67, 0x89, 0xab, 0xcd, 0xef}),
              "01234567-89ab-4def-8123-456789abcdef");
}

TEST(Random, FillsLargeBuffers) {
    // One MiB starts zeroed. Uniform bytes would leave about 1 in 256 at zero, so the half bound
    // is loose but fails a call that left the buffer untouched.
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
    // kB counts as 1024 bytes: 24576000 kB gives 25165824000 bytes.
    EXPECT_EQ(figures->total, 24576000ull * 1024);
    EXPECT_EQ(figures->available, 20000000ull * 1024);
    // page_file is MemAvailable plus SwapFree: (20000000 + 2000000) × 1024 = 22528000000 bytes.
    // MemFree, Buffers, SwapTotal and the unitless HugePages line play no part.
    EXPECT_EQ(figures->page_file, (20000000ull + 2000000ull) * 1024);
}

TEST(Meminfo, RefusesMissingOrMalformedFields) {
    struct Case {
        const char* name;
        const char* text;
    };
    // Each case drops or spoils one of the fields MemTotal, MemAvailable or SwapFree. "prefix
    // only" shows a key must match exactly. "overflow" shows a 20-digit count, above the 64-bit
    // range, is refused rather than wrapped.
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
    // On a live machine the available figure cannot exceed the total, and page_file adds swap on
    // top of it.
    EXPECT_LE(figures->available, figures->total);
    EXPECT_GE(figures->page_file, figures->available);
}

TEST(Clock, UnixNowIsTheWallClock) {
    // std::time is read first and truncates to whole seconds, so unix_now may not be earlier; the
    // two-second allowance covers a tick between the calls.
    std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    std::int64_t now = unix_now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}

// A stamp vouches for a read only when both of its times lie far enough before
// the read began; either time being recent is enough to refuse.
TEST(SettledRule, BothTimesMustLieBeforeTheStillPeriod) {
    using namespace std::chrono;
    // Nanoseconds since the epoch, the unit of FileStamp's fields.
    const std::int64_t now =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t second = 1'000'000'000;
    // Each "ago" is subtracted from now, so a negative one puts that time in the future.
    const struct {
        std::int64_t modified_ago, changed_ago;
        bool settled;
    } cases[] = {
        {10 * second, 10 * second, true},  {10 * second, 1 * second, false},
        {1 * second, 10 * second, false},  {0, 0, false},
        {-5 * second, 10 * second, false},  // a time ahead of the clock
    };
    // Per the cases, ten seconds back counts as settled and one second does not.
    const SettledRule rule(kSettledFor);
    for (const auto& c : cases) {
        FileStamp stamp;
        stamp.modified_ns = now - c.modified_ago;
        stamp.changed_ns = now - c.changed_ago;
        EXPECT_EQ(rule.settled(stamp), c.settled) << c.modified_ago << " " << c.changed_ago;
    }
    // Nothing to wait for: any time before the read counts.
    FileStamp just_now;
    // One nanosecond before now, which itself was read before settled() looks at the clock; with a
    // zero period that is still old enough.
    just_now.modified_ns = just_now.changed_ns = now - 1;
    EXPECT_TRUE(SettledRule(nanoseconds(0)).settled(just_now));
}

TEST(Executable, PathOfThisTestBinary) {
    auto path = executable_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // The name is fixed, so this test passes only inside the binary called platform_tests.
    EXPECT_EQ(path->filename(), "platform_tests");
}

TEST(UserFolders, XdgRules) {
    using std::nullopt;
    struct Case {
        std::optional<std::string_view> xdg;
        std::optional<std::string_view> home;
        const char* expected;  // nullptr: no answer
    };
    // An absolute XDG value wins even with no home. An empty or relative one falls back to home
    // plus the suffix. With no usable XDG value and no absolute home there is no answer.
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
    // The real environment of the run must yield both folders.
    EXPECT_TRUE(user_data_dir());
    EXPECT_TRUE(user_cache_dir());
}

// What would lie below a missing home goes to a folder of the user's own in the
// temporary folder: made private when it is missing, and refused, as it stands, when
// it is a link, no folder, another user's, or open to the writes of others.
TEST(UserFolders, APrivateTemporaryFolderIsTheUsersAlone) {
    namespace fs = std::filesystem;
    testsupport::TempDir temp;
    testsupport::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    // lstat reports a link as itself; the pair holds the type-and-permission mode and the owner.
    const auto looks = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return std::pair(st.st_mode, st.st_uid);
    };

    auto made = private_temp_dir("mine");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, temp / "mine");
    // A new folder is a directory with exactly 0700, owned by the effective user.
    EXPECT_EQ(looks(*made), std::pair(mode_t{S_IFDIR | 0700}, ::geteuid()));
    // A second call accepts the folder it made and gives the same path.
    auto again = private_temp_dir("mine");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, *made);

    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool needs_root;
    } refused[] = {
        {"open to its group",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0770);
         },
         false},
        {"open to others",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0703);
         },
         false},
        {"another user's",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0700);
             // Handing ownership to ids other than the caller's needs root, hence needs_root
             // below.
             EXPECT_EQ(::chown(p.c_str(), 54321, 54321), 0);
         },
         true},
        {"a link to a folder of the user's",
         [&](const fs::path& p) { fs::create_directory_symlink(*made, p); }, false},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
    };
    for (const auto& c : refused) {
        if (c.needs_root && !root) {
            continue;  // only root can hand a folder to another user
        }
        SCOPED_TRACE(c.name);
        const fs::path path = temp / c.name;
        c.make(path);
        // Mode and owner are compared after the refusal, so private_temp_dir may neither chmod,
        // chown nor replace what it finds.
        const auto before = looks(path);
        EXPECT_FALSE(private_temp_dir(c.name));
        EXPECT_EQ(looks(path), before);
    }
}

// The interface can be put in place of the desktop one.
class RecordingOpener : public Opener {
  public:
    // Records the request and reports success without reaching any desktop.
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
    // Calls go through a base reference, so the overrides are reached by virtual dispatch.
    Opener& opener = recording;
    ASSERT_TRUE(opener.open_folder("/tmp/instance"));
    ASSERT_TRUE(opener.open_address("https://example.invalid/"));
    // Both kinds of request land in one list, in call order.
    EXPECT_EQ(recording.opened,
              (std::vector<std::string>{"/tmp/instance", "https://example.invalid/"}));
}

}  // namespace
}  // namespace zolvantia::platform
