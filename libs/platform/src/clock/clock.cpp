#include "platform/clock.hpp"

#include <time.h>

namespace zolvantia::platform {

std::int64_t unix_now() {
    timespec now{};
    // CLOCK_REALTIME cannot fail with a valid pointer.
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace zolvantia::platform
