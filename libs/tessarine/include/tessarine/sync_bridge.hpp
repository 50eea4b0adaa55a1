#pragma once

// Runs asynchronous download operations to completion on the calling thread: one
// curl multi loop per blocking call, so every transfer of a batch interleaves on it.

#include <functional>

namespace tessarine {

class Runtime;

// Builds a new runtime, lets `start` put its operations on it, drives them until none
// is left and drops the runtime. Throws std::logic_error when called from a thread that
// is already driving a runtime, std::runtime_error when the runtime cannot be built.
void run_blocking(const std::function<void(Runtime&)>& start);

}  // namespace tessarine
