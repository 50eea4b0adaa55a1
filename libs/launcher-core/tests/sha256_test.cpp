#include "launcher-core/sha256.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport/digest_cases.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, FileFormReadsFromItsPositionAcrossBufferBoundaries) {
    testsupport::TempDir temp;
    // Longer than two 128 KiB buffers and not a multiple of one.
    std::string bytes;
    for (std::size_t i = 0; i < 300'001; ++i) {
        bytes += static_cast<char>((i * 131) % 251);
    }
    std::ofstream(temp / "file", std::ios::binary) << bytes;

    platform::UniqueFd whole(::open((temp / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(whole);
    EXPECT_EQ(sha256_hex(std::move(whole)).value(), sha256_hex(bytes));

    platform::UniqueFd tail(::open((temp / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(tail);
    ASSERT_EQ(::lseek(tail.get(), 131'072, SEEK_SET), 131'072);
    EXPECT_EQ(sha256_hex(std::move(tail)).value(),
              sha256_hex(std::string_view(bytes).substr(131'072)));
}

TEST(Sha256, ReadFailureIsIo) {
    testsupport::TempDir temp;
    // A folder cannot be read as a file: EISDIR.
    platform::UniqueFd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    auto digest = sha256_hex(std::move(folder));
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error(), CoreError::io_os(EISDIR));
}

// Each thread keeps its digest state between files: what one file left behind, a
// failed read included, must not reach the next.
TEST(Sha256, EveryFileIsHashedFromAFreshStartOnEveryThread) {
    testsupport::TempDir temp;
    const std::vector<std::string> bodies = testsupport::write_buffer_edge_files(temp.path());
    const auto failures = testsupport::failures_on_threads(4, [&](std::vector<std::string>& out) {
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < bodies.size(); ++i) {
                // A read that fails part-way through a digest, then a whole file.
                platform::UniqueFd folder(
                    ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (sha256_hex(std::move(folder))) {
                    out.push_back("a folder was read");
                }
                platform::UniqueFd file(
                    ::open((temp / std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC));
                auto digest = sha256_hex(std::move(file));
                if (!digest || *digest != sha256_hex(bodies[i])) {
                    out.push_back("file " + std::to_string(i));
                }
            }
        }
    });
    EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
}  // namespace zolvantia::core
