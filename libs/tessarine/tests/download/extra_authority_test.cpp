#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "tessarine/download_client.hpp"
#include "tessarine/download_engine.hpp"
#include "test_env.hpp"
#include "testnet/server.hpp"
#include "testnet/test_ca.hpp"
#include "testsupport/temp_dir.hpp"

#ifdef ZV_TEST_HOOKS
namespace tessarine {
namespace {

using zolvantia::testnet::Reply;
using zolvantia::testnet::Scheme;
using zolvantia::testnet::Server;
using zolvantia::testnet::TestCa;
using zolvantia::testsupport::TempDir;

class Silent final : public DownloadHandler {
  public:
    void progress(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
};

bool downloads(const Server& server, const std::filesystem::path& file) {
    Silent handler;
    return std::holds_alternative<EntrySuccess>(
        run_entry_blocking(new_entry(server.url("/file"), file), handler));
}

// A test process may be killed at any moment: the authority it trusts lives in memory
// only, and the newest one given is the one trusted.
TEST(ExtraAuthority, IsTrustedFromMemoryAndLeavesNothingInTheTemporaryFolder) {
    TempDir dir;
    TempDir temporary;
    ScopedEnv tmpdir("TMPDIR", temporary.path().c_str());

    auto first_ca = std::make_shared<TestCa>();
    Server first(Scheme::https, first_ca);
    Server second(Scheme::https, std::make_shared<TestCa>());
    // Another server of the first authority: a connection to it is new and must be
    // verified, where one to the first could be reused.
    Server third(Scheme::https, first_ca);
    for (Server* server : {&first, &second, &third}) {
        server->route("GET", "/file", Reply{.body = "content"});
    }

    testing::trust_extra_ca(first_ca->ca_pem());
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
    EXPECT_TRUE(downloads(first, dir / "a"));

    testing::trust_extra_ca(second.ca().ca_pem());
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
    EXPECT_TRUE(downloads(second, dir / "b"));
    EXPECT_FALSE(downloads(third, dir / "c"));

    // The other tests of this binary trust the shared authority.
    testing::trust_extra_ca(TestCa::shared()->ca_pem());
}

}  // namespace
}  // namespace tessarine
#endif
