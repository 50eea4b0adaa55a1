#pragma once

#include <spawn.h>

namespace zolvantia::platform {

// Sets the spawn attributes every child of ours starts with: a session of its
// own (no terminal), every signal at its default action and none blocked. What
// the launcher ignores or blocks (SIGPIPE for its sockets, signals its threads
// wait for) is none of a child's business: a game that inherited an ignored
// SIGPIPE, for one, would go on writing into a closed pipe. Answers 0 or the
// error number.
int set_child_attributes(posix_spawnattr_t& attributes);

}  // namespace zolvantia::platform
