#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zolvantia::launcher {

// How one run of the executable serves: one of the three windowless update modes,
// or the launcher with its window.
enum class StartMode {
    ApplyUpdate,    // first argument exactly --apply-launcher-update
    RestoreUpdate,  // running as a transaction's helper.exe, whatever the arguments
    UpdateCli,      // first argument exactly --update-launcher-cli
    Window,
};

// The modes are tried in this order: apply, helper copy, command-line update,
// window. Only the first argument counts, compared whole and case-sensitively.
// `executable` is the running file's path when it could be had.
StartMode choose_start_mode(std::optional<std::string_view> first_argument,
                            const std::optional<std::filesystem::path>& executable);

}  // namespace zolvantia::launcher
