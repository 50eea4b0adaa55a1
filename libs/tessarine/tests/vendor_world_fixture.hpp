#pragma once

// What the installer tests share: whole-file helpers, a count of diagnostic lines
// and a fixture with a vendor world on a loopback server and one fresh folder for
// everything the install writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "download/test_env.hpp"
#include "tessarine/download_client.hpp"
#include "tessarine/install/base/installer.hpp"
#include "testnet/server.hpp"
#include "testnet/vendor_world.hpp"
#include "testsupport/temp_dir.hpp"

namespace tessarine::test {

inline void write(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The diagnostic lines of `phase` for `url`'s path in `text`.
inline long verify_http_lines(const std::string& text, std::string_view phase,
                              std::string_view url) {
    const std::string path(url.substr(url.find('/', url.find("://") + 3)));
    const std::string head = "ZOLVANTIA_VERIFY_HTTP phase=" + std::string(phase) + " ";
    long count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line(text.data() + at, end - at);
        if (line.starts_with(head) && line.find(" path=" + path + " ") != std::string_view::npos) {
            ++count;
        }
        at = end + 1;
    }
    return count;
}

// The world's server is trusted, the download cache lies in the folder and "game" in
// it is the game's folder.
class VendorWorldTest : public ::testing::Test {
  protected:
    explicit VendorWorldTest(zolvantia::testnet::VendorWorldOptions options = {})
        : world_(server_, std::move(options)),
          cache_env_("XDG_CACHE_HOME", (root_ / "cache").c_str()) {
        testing::trust_extra_ca(server_.ca().ca_pem());
        std::filesystem::create_directories(root_ / "game");
    }

    // Points `base` at the world's hosts and the game folder, with Mojang's runtimes.
    void use_world(BaseInstaller& base) const {
        base.mc_dir = root_ / "game";
        base.jvm_policy = JvmPolicy{JvmPolicy::Mojang{}};
        base.hosts.metadata = world_.metadata_host();
        base.hosts.libraries = world_.libraries_base();
        base.hosts.resources = world_.resources_base();
    }

    // An installer of the world's version below "runtime" in the folder, with every
    // check by SHA-1.
    BaseInstaller strict_installer() const {
        BaseInstaller settings = base_installer_in(root_ / "runtime");
        use_world(settings);
        settings.version = world_.options().version_id;
        settings.strict_assets_check = true;
        settings.strict_libraries_check = true;
        settings.strict_jvm_check = true;
        return settings;
    }

    zolvantia::testsupport::TempDir root_;
    zolvantia::testnet::Server server_;
    zolvantia::testnet::VendorWorld world_;
    ScopedEnv cache_env_;
};

}  // namespace tessarine::test
