#pragma once

#include <filesystem>

#include "launcher-core/error.hpp"
#include "platform/dir.hpp"
#include "platform/lock_file.hpp"

namespace zolvantia::core {

// The exclusive lock of one instance folder: its root handle and the open
// ".zolvantia/instance.lock" that holds the flock. The lock lasts while `file`
// stays open; `root` may be dropped earlier.
struct InstanceLock {
    platform::Dir root;
    platform::LockFile file;
};

// Takes the instance lock without waiting. Another holder, in this process or
// another, gives "Эта сборка уже запущена или обновляется".
Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& folder);

}  // namespace zolvantia::core
