#pragma once

#include <cstdint>

namespace zolvantia::platform {

// Wall-clock time in whole seconds since 1970-01-01 UTC (CLOCK_REALTIME).
std::int64_t unix_now();

}  // namespace zolvantia::platform
