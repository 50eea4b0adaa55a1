/*
 * Reads and writes whole buffers over UniqueFd descriptors, retrying on EINTR. read_all caps what
 * it returns at max_bytes and fails with EFBIG beyond that; write_all loops until every byte is
 * written. While a WriteFaultInjection lives, write_all may write only its byte budget in total,
 * then fails each later write with the chosen code. Each write also passes mutation_point, so a
 * crash point can stop it between chunks. Errors carry no path, so callers add it.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "files/fault_point.hpp"
#include "files/resolve.hpp"

namespace zolvantia::platform {
namespace {

// -1 when no fault is armed, otherwise the bytes write_all may still write.
std::atomic<std::int64_t> g_fault_budget{-1};
// The errno that write_all returns once the budget is used up.
std::atomic<int> g_fault_code{ENOSPC};

}  // namespace

Result<Stat> stat_fd(const UniqueFd& fd) {
    struct statx st {};
    if (int code = detail::read_statx(fd.get(), "", AT_EMPTY_PATH, st); code != 0) {
        return std::unexpected(Error::system(code, "fstat", ""));
    }
    return detail::to_stat(st);
}

Result<std::string> read_all(const UniqueFd& fd, std::size_t max_bytes) {
    const auto too_large = [] { return std::unexpected(Error::system(EFBIG, "read", "")); };
    // A regular file says its size: a larger one is refused before any read. The
    // count of bytes read decides all the same, for files that grow or lie.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t position = ::lseek(fd.get(), 0, SEEK_CUR);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // A failed lseek (-1) or the start of the file counts as position 0.
        const auto from = position > 0 ? static_cast<std::uint64_t>(position) : 0;
        // Only the bytes after the current position count: a 100-byte file read from position 40
        // has 60 left.
        if (size > from && size - from > max_bytes) {
            return too_large();
        }
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        // One byte past the limit at most, to tell a full file from a longer one.
        const std::size_t left = max_bytes - out.size();
        // With max_bytes 10 and a 10-byte file: ask for 11, get 10 and keep them; then ask for 1,
        // get 0, and return the 10 bytes. An 11-byte file gives 11 on the first read and fails
        // with EFBIG.
        const std::size_t want = left < sizeof buffer ? left + 1 : sizeof buffer;
        ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error("read", ""));
        }
        if (n == 0) {
            return out;
        }
        if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
            return too_large();
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> write_all(const UniqueFd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t chunk = bytes.size();
        // With a budget of 5 and 8 bytes: write 5, the budget drops to 0, and the next pass fails
        // with g_fault_code without writing.
        std::int64_t budget = g_fault_budget.load();
        if (budget >= 0) {
            if (budget == 0) {
                return std::unexpected(Error::system(g_fault_code.load(), "write", ""));
            }
            chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(budget));
        }
        detail::mutation_point();
        ssize_t n = ::write(fd.get(), bytes.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error("write", ""));
        }
        if (budget >= 0) {
            // Only the bytes actually written are charged, so a short write leaves the rest of the
            // budget.
            g_fault_budget.fetch_sub(n);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> sync_fd(const UniqueFd& fd) {
    if (::fsync(fd.get()) != 0) {
        return std::unexpected(last_error("fsync", ""));
    }
    return {};
}

// Arms the fault for the whole process; the destructor disarms it.
WriteFaultInjection::WriteFaultInjection(std::uint64_t bytes_allowed, int code) {
    g_fault_code.store(code);
    g_fault_budget.store(static_cast<std::int64_t>(bytes_allowed));
}

WriteFaultInjection::~WriteFaultInjection() {
    g_fault_budget.store(-1);
}

}  // namespace zolvantia::platform
