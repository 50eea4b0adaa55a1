#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "json/utf8.hpp"
#include "tessarine/install/loader/processors.hpp"
#include "testnet/zip.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using zolvantia::testnet::make_zip;
using zolvantia::testsupport::TempDir;

void write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string repeat(std::string_view text, std::size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

struct NotHandled final : ForgeHandler {
    void on_event(Event&) override {}
    ProcessorAnswer run_processor(const std::vector<std::string>&) override {
        return ProcessorAnswer{ProcessorAnswer::NotHandled{}};
    }
};

// The manifest's main class, read from a jar made of `manifest`.
std::expected<std::optional<std::string>, ForgeError> main_class_of(const TempDir& dir,
                                                                    const std::string& manifest) {
    write(dir / "proc.jar", make_zip({{"META-INF/MANIFEST.MF", manifest}}));
    return read_main_class(dir / "proc.jar");
}

TEST(ProcessorManifest, TheFirstMainClassLineCounts) {
    const std::string past_buffer(9000, 'a');
    const struct {
        std::string manifest;
        std::optional<std::string> main_class;
    } cases[] = {
        {"Manifest-Version: 1.0\r\nMain-Class: net.example.Main\r\n", "net.example.Main"},
        {"Main-Class:net.example.Main\n", std::nullopt},
        {"main-class: net.example.Main\n", std::nullopt},
        {"Main-Class: A\nMain-Class: B\n", "A"},
        {"Main-Class: A", "A"},
        // Continuation lines are not joined.
        {"Main-Class: net.example.Ma\n in\n", "net.example.Ma"},
        // Trailing Unicode white space goes: tab, no-break space, ideographic space.
        {"Main-Class: A \t\xc2\xa0\xe3\x80\x80\n", "A"},
        {"Main-Class: \n", std::nullopt},
        {"Main-Class: \t\r\n", std::nullopt},
        {"Manifest-Version: 1.0\n", std::nullopt},
        {"", std::nullopt},
        // Lines up to the main class must be text; what follows it is never looked at.
        {"X: \xff\nMain-Class: A\n", std::nullopt},
        {"X: \xd0\nMain-Class: A\n", std::nullopt},
        {"Main-Class: A\nX: \xff\n", "A"},
        // Long lines, characters and the key itself cut by the 8 KiB read buffer.
        {"X: " + past_buffer + "\nMain-Class: A\n", "A"},
        {"X: " + std::string(8188, 'a') + "\xd0\x96\nMain-Class: A\n", "A"},
        {"X: " + std::string(8188, 'a') + "\xd0\nMain-Class: A\n", std::nullopt},
        {std::string(8185, 'a') + "\nMain-Class: A\n", "A"},
        {"Main-Class: " + past_buffer + "\n", past_buffer},
        {"Main-Class: " + std::string(8179, 'a') + "\xd0\x96\n",
         std::string(8179, 'a') + "\xd0\x96"},
        {"Main-Class: A\xd0\n", std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto main_class = main_class_of(dir, c.manifest);
        ASSERT_TRUE(main_class) << main_class.error().debug();
        EXPECT_EQ(*main_class, c.main_class) << testing::PrintToString(c.manifest.substr(0, 80));
    }
}

TEST(ProcessorManifest, AJarWithoutManifestOrNoArchive) {
    TempDir dir;
    write(dir / "bare.jar", make_zip({{"Proc.class", "x"}}));
    auto bare = read_main_class(dir / "bare.jar");
    ASSERT_TRUE(bare) << bare.error().debug();
    EXPECT_EQ(*bare, std::nullopt);
    write(dir / "broken.jar", "not a zip");
    auto broken = read_main_class(dir / "broken.jar");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().debug().find((dir / "broken.jar").native()), std::string::npos)
        << broken.error().debug();
}

// Reading stops at the main class: the rest of the entry is never read, so a manifest
// whose checksum is wrong (which the archive reader finds only once it has read the
// whole entry) still gives its main class.
TEST(ProcessorManifest, ReadingStopsAtTheMainClassLine) {
    TempDir dir;
    std::string jar =
        make_zip({{"META-INF/MANIFEST.MF", "Main-Class: net.example.Main\n" +
                                               repeat("X-Filler: abcdefghijklmnop\n", 2000)}});
    // The CRC-32 of the one entry, in its local header and in the central directory.
    const std::size_t central = jar.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (std::size_t at : {std::size_t{14}, central + 16}) {
        jar[at] = static_cast<char>(jar[at] ^ 0x5a);
    }
    write(dir / "damaged.jar", jar);
    auto main_class = read_main_class(dir / "damaged.jar");
    ASSERT_TRUE(main_class) << main_class.error().debug();
    EXPECT_EQ(*main_class, "net.example.Main");
}

// A processor that fails after printing much text: each stream keeps its last 64 KiB
// at most, cut where a character begins, so the error shows it as text.
TEST(ProcessorOutput, TheKeptTailOfALongTextIsText) {
    const std::string cases[] = {
        "x" + repeat("\xd0\x96", 50000),  // Ж
        repeat("\xd0\x96", 50000) + "x",
        repeat("\xe2\x82\xac", 50000),  // €
        "ab" + repeat("\xe2\x82\xac", 50000),
        repeat("\xf0\x9f\x98\x80", 30000) + "y",  // a four-byte character
        repeat("a", 200000),
    };
    for (const std::string& whole : cases) {
        TempDir dir;
        write(dir / "proc.jar", make_zip({{"META-INF/MANIFEST.MF", "Main-Class: Proc\n"}}));
        // Java's stand-in prints the text on both streams and fails.
        write(dir / "text", whole);
        write(dir / "java", "#!/bin/sh\ncat '" + (dir / "text").native() + "'\ncat '" +
                                (dir / "text").native() + "' >&2\nexit 1\n");
        fs::permissions(dir / "java", fs::perms::owner_all);

        const LibraryFileMap libraries = {{"g:proc:1", dir / "proc.jar"}};
        const DataMap data;
        const fs::path libraries_dir = dir.path();
        const fs::path java = dir / "java";
        const ProcessorRun run{libraries, libraries_dir, data, java, false};
        NotHandled handler;
        auto done = run_processors({InstallProcessor{*parse_gav("g:proc:1"), {}, {}, {}, {}}}, run,
                                   handler);
        ASSERT_FALSE(done);
        const auto* failed = std::get_if<ForgeError::InstallerProcessorFailed>(&done.error().value);
        ASSERT_NE(failed, nullptr) << done.error().debug().substr(0, 200);
        EXPECT_EQ(failed->output.exit_code, 1u);
        for (const std::string* stream : {&failed->output.out, &failed->output.err}) {
            EXPECT_TRUE(zolvantia::json::is_valid_utf8(*stream)) << whole.substr(0, 6);
            EXPECT_LE(stream->size(), 64u * 1024);
            EXPECT_GT(stream->size(), 64u * 1024 - 4);
            EXPECT_TRUE(whole.ends_with(*stream)) << whole.substr(0, 6);
        }
        // Shown as text, not as a list of byte values.
        const std::string debug = failed->output.debug();
        EXPECT_NE(debug.find("stdout: \""), std::string::npos) << debug.substr(0, 100);
        EXPECT_NE(debug.find("stderr: \""), std::string::npos) << debug.substr(0, 100);
    }
}

}  // namespace
}  // namespace tessarine
