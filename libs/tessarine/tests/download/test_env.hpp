#pragma once

#include "testsupport/scoped_env.hpp"

namespace tessarine {

using zolvantia::testsupport::ScopedEnv;

}  // namespace tessarine
