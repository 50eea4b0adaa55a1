#include "launcher/setup.hpp"

#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/installation.hpp"
#include "platform/executable.hpp"
#include "platform/user_folders.hpp"

namespace zolvantia::app {
namespace {

namespace fs = std::filesystem;

platform::Result<fs::path> executable_of(const SetupOptions& options) {
    return options.executable_path ? options.executable_path() : platform::executable_path();
}

// The data folder where it really is. The folders the launcher keeps begin at
// the data folder; the links above it are the system's or the user's own
// arrangement (a /home that links to /var/home, a ~/.local/share moved to
// another disk), resolved here once, so that from the data folder down every
// link is refused. A path that does not resolve stays as it is, and opening
// it says what is wrong.
fs::path located_data_folder(const fs::path& folder) {
    if (!folder.is_absolute() || !folder.has_parent_path()) {
        return folder;
    }
    std::error_code error;
    fs::path parent = fs::weakly_canonical(folder.parent_path(), error);
    if (error) {
        return folder;
    }
    return parent / folder.filename();
}

// The launcher's own part of the data folder's path, below a folder that is not
// its own: "data/stable" beside the executable, "<application>/development/<digest>"
// in the user's folder. Anything of another kind than a folder on it (a file, a
// pipe, a socket), planted or left by accident, is set aside into the data
// folder's quarantine, so that the folder can be made; the folder above is the
// system's or the user's, looked at as it is (its links followed) and never
// changed. Links on the launcher's part stay, for the opening to refuse.
core::Result<void> clear_data_folder_way(const fs::path& data_dir, bool development) {
    const int own = development ? 3 : 2;
    fs::path owner = data_dir;
    std::string relative;
    for (int i = 0; i < own; ++i) {
        if (!owner.has_parent_path() || owner.parent_path() == owner) {
            return {};
        }
        relative = relative.empty() ? owner.filename().string()
                                    : owner.filename().string() + "/" + relative;
        owner = owner.parent_path();
    }
    std::error_code error;
    const fs::path located = fs::weakly_canonical(owner, error);
    if (error) {
        return {};
    }
    // A folder that is missing holds nothing of ours; one that cannot be opened
    // is the data folder's opening to report.
    auto folder = platform::Dir::open(located);
    if (!folder) {
        return {};
    }
    return core::clear_wrong_kind(*folder, relative, platform::EntryKind::directory,
                                  relative + "/" + std::string(core::kQuarantinePath));
}

}  // namespace

std::expected<fs::path, std::string> data_folder_path(const core::LauncherConfig& config,
                                                      const SetupOptions& options) {
    fs::path base;
    if (config.portable_data) {
        auto executable = executable_of(options);
        if (!executable) {
            return std::unexpected(executable.error().message());
        }
        if (!executable->has_relative_path() || !executable->has_parent_path() ||
            executable->parent_path() == *executable) {
            return std::unexpected("Launcher installation directory missing");
        }
        base = executable->parent_path() / "data";
    } else {
        auto user = options.user_data_dir ? options.user_data_dir() : platform::user_data_dir();
        if (!user) {
            return std::unexpected(user.error().message());
        }
        base = *user / std::string(kAppIdentifier);
    }
    if (config.development) {
        return base / "development" / core::sha256_hex(config.public_key).substr(0, 12);
    }
    return base / "stable";
}

std::expected<std::unique_ptr<AppState>, std::string> setup_app(core::UpdaterTrust trust,
                                                                const SetupOptions& options) {
    auto config = core::read_launcher_config(options.launcher_config
                                                 ? std::string_view(*options.launcher_config)
                                                 : core::embedded_launcher_config());
    if (!config) {
        return std::unexpected(config.error().detail());
    }

    auto data_dir = data_folder_path(*config, options);
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    if (auto cleared = clear_data_folder_way(*data_dir, config->development); !cleared) {
        return std::unexpected(core::error_message(cleared.error()));
    }
    *data_dir = located_data_folder(*data_dir);
    auto root = core::open_instance_root(*data_dir);
    if (!root) {
        return std::unexpected(core::error_message(root.error()));
    }

    std::optional<platform::LockFile> installation_lock;
    if (config->installed()) {
        auto executable = executable_of(options);
        if (!executable) {
            return std::unexpected(executable.error().message());
        }
        if (!executable->has_parent_path() || executable->parent_path() == *executable) {
            return std::unexpected("Missing installation");
        }
        auto lock = core::acquire_installation_lock(executable->parent_path());
        if (!lock) {
            return std::unexpected(core::error_message(lock.error()));
        }
        installation_lock.emplace(std::move(*lock));
    }

    // A ".zolvantia" or a preferences file of another kind is set aside unopened:
    // the launcher starts on the defaults, and the next save writes the file anew.
    if (auto cleared = core::clear_wrong_kind(*root, kPreferencesPath, platform::EntryKind::file,
                                              core::kQuarantinePath);
        !cleared) {
        return std::unexpected(core::error_message(cleared.error()));
    }
    if (auto checked = core::check_managed_path(*root, kPreferencesPath); !checked) {
        return std::unexpected(core::error_message(checked.error()));
    }
    // Only a regular file is read: opening a pipe would wait for a writer and
    // the launcher would never start.
    std::expected<std::string, std::string> bytes = std::unexpected(std::string());
    if (auto found = root->stat(kPreferencesPath);
        found && found->kind == platform::EntryKind::file) {
        // A file too long to be preferences is unreadable like any other.
        if (auto read = root->read_file(kPreferencesPath, core::kMaxRecordBytes)) {
            bytes = std::move(*read);
        }
    }
    const Preferences preferences = preferences_at_start(bytes);

    return std::make_unique<AppState>(std::move(*config), std::move(*data_dir), std::move(trust),
                                      std::move(installation_lock), preferences);
}

}  // namespace zolvantia::app
