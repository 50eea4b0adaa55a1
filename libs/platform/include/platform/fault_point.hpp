#pragma once

#include <cstdint>

namespace zolvantia::platform {

// Test hook for crash tests: counts the operations of this layer that change
// the file system (opening a file for writing, each write, creating a folder,
// renaming, linking and removing). While an object of this type lives, the
// `crash_at`-th counted operation ends the process with SIGKILL before it
// happens; 0 only counts. Not for use outside tests.
class MutationCrashPoint {
  public:
    explicit MutationCrashPoint(std::uint64_t crash_at);
    MutationCrashPoint(const MutationCrashPoint&) = delete;
    MutationCrashPoint& operator=(const MutationCrashPoint&) = delete;
    ~MutationCrashPoint();

    // Operations counted since this object was made.
    std::uint64_t count() const;
};

}  // namespace zolvantia::platform
