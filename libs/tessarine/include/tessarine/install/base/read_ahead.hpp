#pragma once

// Files an install will check, read ahead by other threads (while the launcher checks a
// build, for one), so that the install's own checks need not read them again. A file's
// SHA-1 answers a check only under platform::SettledRule: its entry is still the one
// that was read, and it had been still before the read. Anything else is read by the
// check itself, as without read-ahead.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_io.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/sha1.hpp"

namespace tessarine {

class ReadAhead {
  public:
    explicit ReadAhead(std::chrono::nanoseconds settled = zolvantia::platform::kSettledFor);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    // Files to read, in this order after those given before; a file given before is
    // left as it is.
    void expect(const std::vector<std::filesystem::path>& files);

    // Reads the next expected file that nobody has taken; false when none is left.
    bool read_next();

    // What a check of `file` may take instead of reading it: its size and SHA-1, while
    // its entry stays as it was read. An expected file nobody has taken yet is read now
    // by the caller; one another thread is reading is waited for. Nothing when the file
    // was not expected, could not be read, was not settled, or has changed since.
    struct Known {
        std::uint64_t size = 0;
        Sha1 sha1{};
        // The entry the digest was taken from.
        zolvantia::platform::FileStamp stamp{};
    };
    std::optional<Known> known(const std::filesystem::path& file);

    // How many expected files were read, and how many bytes (read-ahead and on demand);
    // how many files checks asked about, and how many of them they could take.
    std::size_t files_read() const;
    std::uint64_t bytes_read() const;
    std::size_t asked() const;
    std::size_t answered() const;

  private:
    enum class State { waiting, reading, read, unusable };
    struct Entry {
        std::string path;
        State state = State::waiting;
        zolvantia::platform::FileStamp stamp;
        Sha1 sha1{};
        // Checks waiting for this entry's reading: only they are woken when it ends.
        std::size_t waiters = 0;
        std::condition_variable done;
    };

    // Reads `entry`, which the caller has taken (state reading).
    void read(Entry& entry);
    static std::string key(const std::filesystem::path& file);

    const std::chrono::nanoseconds settled_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
    std::vector<Entry*> order_;
    std::size_t next_ = 0;
    std::size_t files_read_ = 0;
    std::uint64_t bytes_read_ = 0;
    std::size_t asked_ = 0;
    std::size_t answered_ = 0;
};

// The files an install of `installer.version` would check by SHA-1, as far as the
// documents already on disk tell: the version documents the hierarchy inherits from,
// the client jar, the libraries, the logging configuration, the asset index and its
// objects, and the Java runtime's manifest and files. It only reads: a document that is
// missing or unreadable ends the list there (the install itself then decides).
std::vector<std::filesystem::path> files_to_check(const BaseInstaller& installer);

}  // namespace tessarine
