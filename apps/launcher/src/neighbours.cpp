/*
 * Gives the app one set of calls for the account and self-update parts, whether or not the build
 * includes them. When ZV_APP_HAS_ACCOUNT or ZV_APP_HAS_UPDATER is set, each call forwards to its
 * core function; otherwise it does a reduced version here. Without the account code, a profile is
 * written as just id and name, no stored session is ever found, and account addresses are built
 * locally. Without the updater, the installation lock is taken directly, and start-up confirmation
 * and rollback notices report nothing.
 */
#include "launcher/neighbours.hpp"

#include "json/writer.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/trust.hpp"

#if ZV_APP_HAS_ACCOUNT
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/account/sign_in.hpp"
#endif
#if ZV_APP_HAS_UPDATER
#include "launcher-core/updater/confirmation.hpp"
#include "launcher-core/updater/installation.hpp"
#endif

namespace zolvantia::app {

std::string profile_json(const Profile& profile) {
#if ZV_APP_HAS_ACCOUNT
    return core::write_profile(profile);
#else
    // Just an object with the two keys id and name.
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("id");
    w.string(profile.id);
    w.key("name");
    w.string(profile.name);
    w.end_object();
    return out;
#endif
}

core::Result<std::optional<Session>> load_session_from_store(
    [[maybe_unused]] platform::CredentialStore& store,
    [[maybe_unused]] const core::LauncherConfig& config) {
#if ZV_APP_HAS_ACCOUNT
    return core::load_stored_session(store, config.auth_base_url.href());
#else
    // Without the account code nothing can have been signed in.
    return std::optional<Session>();
#endif
}

core::Result<url::Url> account_address(const core::LauncherConfig& config,
                                       std::string_view relative) {
#if ZV_APP_HAS_ACCOUNT
    return core::auth_endpoint_url(config.auth_base_url, relative);
#else
    const url::Url& base = config.auth_base_url;
    const auto bad = [] {
        return std::unexpected(core::CoreError::invalid("Неверный адрес авторизации"));
    };
    // An opaque path has no segments to join onto.
    if (base.has_opaque_path()) {
        return bad();
    }
    std::string path = base.pathname();
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    auto directory = base.join(path + "/");
    if (!directory) {
        return bad();
    }
    auto address = directory->join(relative);
    if (!address) {
        return bad();
    }
    // Checked after joining, because an absolute relative value can replace the base's scheme and
    // host.
    if (auto https = core::require_https(*address); !https) {
        return std::unexpected(https.error());
    }
    return std::move(*address);
#endif
}

core::Result<platform::LockFile> take_installation_lock(
    const std::filesystem::path& launcher_folder) {
#if ZV_APP_HAS_UPDATER
    return core::acquire_installation_lock(launcher_folder);
#else
    auto root = core::open_instance_root(launcher_folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    constexpr std::string_view path = ".launcher-updates/installation.lock";
    // The path is checked before any folder is made under the instance root.
    if (auto checked = core::check_managed_path(*root, path); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto made = root->create_dirs(".launcher-updates"); !made) {
        return std::unexpected(core::CoreError::io_text(made.error().message()));
    }
    // Any failure to take the lock is reported with one fixed message, whatever its cause.
    auto lock = platform::lock_file(*root, path);
    if (!lock) {
        return std::unexpected(
            core::CoreError::invalid("Лаунчер уже открыт. Переключись в его окно"));
    }
    return std::move(*lock);
#endif
}

core::Result<void> confirm_started([[maybe_unused]] const core::UpdaterTrust& trust,
                                   [[maybe_unused]] const std::filesystem::path& executable,
                                   [[maybe_unused]] std::string_view running_version) {
#if ZV_APP_HAS_UPDATER
    return core::confirm_started_update(trust, executable, running_version);
#else
    // A build without self-update cannot have been started as one.
    return {};
#endif
}

// Without the updater there is never a rollback notice: always an empty optional.
core::Result<std::optional<std::string>> take_rollback(
    [[maybe_unused]] const std::filesystem::path& launcher_folder,
    [[maybe_unused]] std::string_view running_version) {
#if ZV_APP_HAS_UPDATER
    return core::take_rollback_notice(launcher_folder, running_version);
#else
    return std::optional<std::string>();
#endif
}

}  // namespace zolvantia::app
