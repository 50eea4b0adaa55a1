#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace zolvantia::platform {

// The names a writer gives its temporary files: `prefix`, a fresh version-4 UUID,
// `suffix` ("state." + uuid + ".tmp", uuid + ".tmp"). Only a name of exactly this
// shape is ever taken for a leftover, so a file of anyone else's is never touched.
struct TemporaryNames {
    std::string_view prefix;
    std::string_view suffix;

    std::string with(std::string_view uuid) const;
    bool matches(std::string_view name) const;
};

// A temporary file of a write that must not be torn, written and then renamed over
// its target. While its descriptor is open it is held (an exclusive flock), so that
// another writer's sweep of the folder, in this process or another, leaves it alone;
// closing it (or the end of the process) lets it go.
struct TemporaryFile {
    UniqueFd fd;
    std::string path;  // `folder` joined with the file's name
};

// Creates a new temporary file in the folder `folder` relative to `at` (a folder's
// descriptor or AT_FDCWD; "" is `at` itself), opened for writing, and for reading
// too when `readable`, with `mode` less the umask. A final link is never followed.
Result<TemporaryFile> create_temporary(int at, std::string_view folder, const TemporaryNames& names,
                                       bool readable = false, unsigned mode = 0644);

// Removes from the folder the files of `names` that nobody holds: what writers that
// ended without cleaning up (a killed process) left behind. Writers call it before
// they write there, so no leftover outlives the next write to the same place. It
// never fails: a file it cannot look at or remove waits for the next sweep.
void remove_leftover_temporaries(int at, std::string_view folder, const TemporaryNames& names);

}  // namespace zolvantia::platform
