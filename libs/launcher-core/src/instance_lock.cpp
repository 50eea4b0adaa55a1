#include "launcher-core/instance_lock.hpp"

#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "platform_errors.hpp"

namespace zolvantia::core {

Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& folder) {
    auto root = open_instance_root(folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    constexpr std::string_view kLockPath = ".zolvantia/instance.lock";
    // A lock file that is no file (a folder, a pipe, a device), or a ".zolvantia"
    // that is no folder, is set aside unopened and made again.
    if (auto cleared =
            clear_wrong_kind(*root, kLockPath, platform::EntryKind::file, kQuarantinePath);
        !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto checked = check_managed_path(*root, kLockPath); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto made = root->create_dirs(".zolvantia"); !made) {
        return std::unexpected(io_error(made.error()));
    }
    if (auto checked = check_managed_path(*root, kLockPath); !checked) {
        return std::unexpected(checked.error());
    }
    // Read and write, created when missing, never truncated or written.
    auto file = root->open_file(kLockPath, platform::OpenMode::read | platform::OpenMode::write |
                                               platform::OpenMode::create);
    if (!file) {
        return std::unexpected(io_error(file.error()));
    }
    auto lock = platform::LockFile::try_lock(std::move(*file));
    if (!lock) {
        // Whatever the reason, the folder is not ours now; both handles close here.
        return std::unexpected(CoreError::invalid("Эта сборка уже запущена или обновляется"));
    }
    return InstanceLock{std::move(*root), std::move(*lock)};
}

}  // namespace zolvantia::core
