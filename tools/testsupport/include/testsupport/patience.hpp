#pragma once

#include <chrono>

namespace zolvantia::testsupport {

// How long a test waits for something that must happen when the wait itself is
// not what it tests: a page load, a server's answer, a child's end, an event.
// A sanitizer build beside a full parallel run on two busy cores can take
// minutes for what takes a second when idle, so this only ends a run that is
// stuck; a test never passes or fails by it.
inline constexpr std::chrono::minutes patience{10};

}  // namespace zolvantia::testsupport
