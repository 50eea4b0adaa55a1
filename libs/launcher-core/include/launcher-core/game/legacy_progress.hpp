#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher-core/account/session.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/game/uuid_text.hpp"
#include "platform/dir.hpp"

namespace zolvantia::core {

// Who owns an instance folder's offline progress: the first account that
// started the local client there.
struct LegacyOwner {
    std::uint32_t schema = 1;
    std::string owner_uuid;  // lowercase hyphenated

    bool operator==(const LegacyOwner&) const = default;
};

inline constexpr std::string_view kLegacyOwnerPath = ".zolvantia/legacy-player-owner.json";
// The most a progress file or the owner record may hold.
inline constexpr std::uint64_t kProgressFileLimit = 4'194'304;

inline constexpr std::string_view kBadAccountIdText = "Неверный ZOLV ID";
inline constexpr std::string_view kBadOwnerText = "Повреждена привязка локального прогресса";
inline constexpr std::string_view kProgressTooLargeText =
    "Файл старого прогресса слишком велик; он сохранён без изменений";
inline constexpr std::string_view kProgressDamagedText =
    "Старый прогресс повреждён; исходный файл сохранён";

// The UUID the game gives the offline player "Player" (name-based, version 3).
UuidBytes offline_player_uuid();

// Copies each world's statistics and advancements of the offline player to the
// account's file names, for the first account only and never over an existing
// file. Answers how many files were copied.
Result<std::uint32_t> migrate_legacy_progress(const std::filesystem::path& instance_folder,
                                              const Profile& profile);

// The whole file at `path` below `root` (no link on the way), at most
// kProgressFileLimit bytes.
Result<std::string> read_bounded_file(const platform::Dir& root, std::string_view path);

// The owner record: both keys once and no other (or the two values as an
// array). A failure is Json.
Result<LegacyOwner> read_legacy_owner(std::string_view bytes);
std::string write_legacy_owner(const LegacyOwner& owner);

// Whether something is at `path` below `root`, a final link followed.
Result<bool> entry_exists(const platform::Dir& root, std::string_view path);

}  // namespace zolvantia::core
