#include "tessarine/install/base/file_check.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "../../download/digest.hpp"
#include "file_sha1.hpp"
#include "platform/unique_fd.hpp"
#include "tessarine/install/base/read_ahead.hpp"

namespace tessarine {

namespace {

std::string check_origin(const std::filesystem::path& file) {
    return "check file: " + path_text(file);
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

namespace base_detail {

int sha1_of(int fd, Sha1& digest, std::uint64_t& bytes) {
    bytes = 0;
    // One context and one buffer per thread: a check of thousands of small files would
    // otherwise make and clear them for each of them.
    thread_local const std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), sha1_md(), nullptr) != 1) {
        return ENOMEM;
    }
    constexpr std::size_t kBufferBytes = 128 * 1024;
    thread_local const std::unique_ptr<unsigned char[]> buffer =
        std::make_unique_for_overwrite<unsigned char[]>(kBufferBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kBufferBytes);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
        bytes += static_cast<std::uint64_t>(n);
    }
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    return 0;
}

}  // namespace base_detail

std::expected<bool, BaseError> check_file(const std::filesystem::path& file,
                                          std::optional<std::uint32_t> size,
                                          const std::optional<Sha1>& sha1, bool missing_ok,
                                          ReadAhead* read_ahead) {
    if (sha1 && read_ahead != nullptr) {
        // Read moments ago and unchanged since: what was read is the content now.
        if (auto known = read_ahead->known(file)) {
            return (!size || known->size == *size) && known->sha1 == *sha1;
        }
    }
    if (!sha1) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return missing_ok;
            }
            return std::unexpected(BaseError::io(errno, check_origin(file)));
        }
        return !size || static_cast<std::uint64_t>(st.st_size) == *size;
    }
    zolvantia::platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return missing_ok;
        }
        return std::unexpected(BaseError::io(errno, check_origin(file)));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(BaseError::io(errno, check_origin(file)));
    }
    if (S_ISDIR(st.st_mode)) {
        return std::unexpected(BaseError::io(EISDIR, check_origin(file)));
    }
    if (size && static_cast<std::uint64_t>(st.st_size) != *size) {
        return false;
    }
    Sha1 digest{};
    std::uint64_t bytes = 0;
    if (const int failed = base_detail::sha1_of(fd.get(), digest, bytes); failed != 0) {
        return std::unexpected(BaseError::io(failed, check_origin(file)));
    }
    return digest == *sha1;
}

std::expected<std::filesystem::path, BaseError> canonicalize_path(
    const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::unexpected(BaseError::io(errno, "canonicalize: " + path_text(path)));
    }
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

BaseError create_dir_error(const std::filesystem::path& dir, int error_number) {
    return BaseError::io(error_number, "create dir: " + path_text(dir));
}

std::expected<void, BaseError> create_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return std::unexpected(create_dir_error(dir, ec.value()));
    }
    return {};
}

bool is_safe_relative_path(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    while (!name.empty()) {
        std::size_t slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        // A NUL would end the name early, so the file used would not be the one named.
        if (part == ".." || part.find('\0') != std::string_view::npos) {
            return false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        name.remove_prefix(slash + 1);
    }
    return true;
}

bool is_safe_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace tessarine
