#pragma once

#include <cstddef>

#include "json/reader.hpp"

struct archive;

namespace tessarine {

// The decompressed bytes of the current entry of a libarchive reader, for the
// streaming JSON reader. The archive stays the caller's and must stay on the
// entry while the stream is read. A failure of the archive (a corrupt or
// truncated entry) is thrown with libarchive's description; the JSON reader
// turns it into its DocumentError.
class ArchiveEntryStream final : public zolvantia::json::ByteStream {
  public:
    explicit ArchiveEntryStream(struct archive* archive) : archive_(archive) {}
    std::size_t read(char* buffer, std::size_t size) override;

  private:
    struct archive* archive_;
};

}  // namespace tessarine
