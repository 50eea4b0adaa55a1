#pragma once

// The buffers cached copies are read into for hashing: one per thread that hashes,
// its pages mapped in one call, and kept for the next thread when its own ends. Private
// to the library.

#include <cstddef>

namespace tessarine {

// Large reads: a batch checks thousands of copies, and small ones cost a system call
// every few microseconds of hashing.
inline constexpr std::size_t kHashBuffer = 256 * 1024;

// The calling thread's buffer of kHashBuffer bytes.
char* hash_buffer();

// Unmaps the buffers no thread holds. Unmapping costs every other running thread of
// the process an interruption, so the runtime does it once its threads are gone rather
// than each thread as it ends.
void release_idle_hash_buffers();

}  // namespace tessarine
