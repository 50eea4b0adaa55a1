#include "tessarine/install/base/installer.hpp"

#include "platform/user_folders.hpp"

namespace tessarine {

std::expected<std::filesystem::path, BaseError> default_main_dir() {
    // Looked up once per process; a failed look-up is remembered too, so that every
    // installer of the process agrees.
    static const std::expected<std::filesystem::path, zolvantia::platform::Error> found =
        zolvantia::platform::user_data_dir();
    if (!found) {
        return std::unexpected(BaseError::platform(found.error(), "user data folder"));
    }
    return *found / ".minecraft";
}

BaseInstaller base_installer_in(const std::filesystem::path& main_dir) {
    BaseInstaller installer;
    installer.versions_dir = main_dir / "versions";
    installer.libraries_dir = main_dir / "libraries";
    installer.assets_dir = main_dir / "assets";
    installer.jvm_dir = main_dir / "jvm";
    installer.bin_dir = main_dir / "bin";
    installer.mc_dir = main_dir;
    return installer;
}

}  // namespace tessarine
