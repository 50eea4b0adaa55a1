#pragma once

#include <cstddef>

#include <string_view>

namespace zolvantia::core {

// What this build's updater takes for "its own" platform. Everything that
// differs between the home platform and this one lives here and nowhere else.

// The `platform` value of the releases meant for this build.
inline constexpr std::string_view kReleasePlatform = "linux-x86_64";

// The texts that name the platform the launcher is built for: the update check
// outside an installed launcher, and a staged file that cannot run here.
inline constexpr std::string_view kUpdateNeedsInstalledText =
    "Автообновление доступно в установленном лаунчере Linux";
inline constexpr std::string_view kNotNativeUpdateText =
    "Обновление не является Linux x86-64 лаунчером";

// The suffix the launcher executable's own file name must carry, compared
// without regard to ASCII case; empty when the system names executables
// without one. File names inside the update folder (helper.exe, candidate.exe)
// and the release address keep their fixed names on every system.
inline constexpr std::string_view kLauncherNameSuffix = "";
// The most the updater reads of a launcher executable (the running one, its
// backup, a candidate): far above any real build, and bounded all the same.
inline constexpr std::size_t kMaxLauncherFileBytes = 536'870'912;

// Whether `bytes` form an executable this build can run: an ELF64
// little-endian image for x86-64.
bool is_native_launcher_image(std::string_view bytes);

}  // namespace zolvantia::core
