#pragma once

// What the back end takes from the account and self-update code. Both are
// being finished beside this frame; until their headers are in the tree this
// file stands in for them with the smallest honest behaviour (no stored
// session, no pending update, no rollback notice), so the frame builds and runs
// either way. Once both are in, everything below resolves to their code.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"
#include "platform/credential_store.hpp"
#include "platform/lock_file.hpp"
#include "url/url.hpp"

#if __has_include("launcher-core/account/session_slot.hpp")
#define ZV_APP_HAS_ACCOUNT 1
#include "launcher-core/account/session.hpp"
#include "launcher-core/account/session_slot.hpp"
#else
#define ZV_APP_HAS_ACCOUNT 0
#include <mutex>
#endif

#if __has_include("launcher-core/updater/confirmation.hpp")
#define ZV_APP_HAS_UPDATER 1
#else
#define ZV_APP_HAS_UPDATER 0
#endif

namespace zolvantia::app {

inline constexpr bool kHasAccount = ZV_APP_HAS_ACCOUNT != 0;
inline constexpr bool kHasUpdater = ZV_APP_HAS_UPDATER != 0;

#if ZV_APP_HAS_ACCOUNT
using core::Profile;
using core::Session;
using core::SessionSlot;
#else
struct Profile {
    std::string id;
    std::string name;
};
struct Session {
    std::string access_token;
    std::string client_token;
    Profile selected_profile;
};
// The session slot: one holder at a time, others wait.
class SessionSlot {
  public:
    class Guard {
      public:
        std::optional<Session>& operator*() { return *value_; }
        std::optional<Session>* operator->() { return value_; }

      private:
        friend class SessionSlot;
        Guard(std::mutex& mutex, std::optional<Session>& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        std::optional<Session>* value_;
    };
    Guard lock() { return Guard(mutex_, session_); }

  private:
    std::mutex mutex_;
    std::optional<Session> session_;
};
#endif

// {"id":..,"name":..}
std::string profile_json(const Profile& profile);

// The stored session of the configured account service, or none. Failures are
// the texts bootstrap answers.
core::Result<std::optional<Session>> load_session_from_store(platform::CredentialStore& store,
                                                             const core::LauncherConfig& config);

// An address below the account service's base (its path with exactly one
// trailing "/", then `relative`), required to be plain https.
core::Result<url::Url> account_address(const core::LauncherConfig& config,
                                       std::string_view relative);

// ".launcher-updates/installation.lock" next to the launcher, taken without waiting.
core::Result<platform::LockFile> take_installation_lock(
    const std::filesystem::path& launcher_folder);

// Confirms that this executable started as a pending update expects.
core::Result<void> confirm_started(const core::UpdaterTrust& trust,
                                   const std::filesystem::path& executable,
                                   std::string_view running_version);

// The one-time rollback notice kept next to the launcher, taken.
core::Result<std::optional<std::string>> take_rollback(const std::filesystem::path& launcher_folder,
                                                       std::string_view running_version);

}  // namespace zolvantia::app
