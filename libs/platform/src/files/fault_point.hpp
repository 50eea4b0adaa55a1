#pragma once

namespace zolvantia::platform::detail {

// Called before every operation that changes the file system; see
// MutationCrashPoint.
void mutation_point();

}  // namespace zolvantia::platform::detail
