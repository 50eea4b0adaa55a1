/*
 * Decides whether files on disk match an expected size and SHA-1, and clears away entries of the
 * wrong kind found where the installer's files belong. check is the single path behind both
 * check_file forms. A result known to the read-ahead answers at once; a size-only check stats the
 * entry without opening it; a hash check opens the file as a regular file and hashes it through a
 * per-thread OpenSSL context. When an installer is given, a wrong-kind entry inside one of its
 * folders is renamed into the quarantine folder and then counts as missing. Name checks at the end
 * vet names before they are joined into paths.
 */
#include "tessarine/install/base/file_check.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "../../download/digest.hpp"
#include "file_sha1.hpp"
#include "own_file.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"
#include "platform/uuid.hpp"
#include "tessarine/install/base/read_ahead.hpp"

namespace tessarine {

namespace fsys = zolvantia::platform;

namespace {

std::string check_origin(const std::filesystem::path& file) {
    return "check file: " + path_text(file);
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

namespace base_detail {

// Digests everything from the fd's current position to end of file. A read interrupted by a signal
// is retried. Any other read error returns its errno, and `bytes` then counts only what was hashed
// before the failure.
int sha1_of(int fd, Sha1& digest, std::uint64_t& bytes) {
    bytes = 0;
    // One context and one buffer per thread: a check of thousands of small files would
    // otherwise make and clear them for each of them.
    thread_local const std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    // The context is initialised again on each call, so nothing from an earlier file on this
    // thread enters this digest. A context that could not be made, or an init that fails, is
    // reported as ENOMEM.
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

namespace {

// A failure of the platform's look or open, as the install reports file errors: by
// the system's errno where it has one.
BaseError file_error(const fsys::Error& error, const std::string& origin) {
    // A system failure is reduced to its errno as an io error. Link, escape and other kinds are
    // boxed whole as a platform error.
    if (error.kind() == fsys::ErrorKind::system) {
        return BaseError::io(error.code(), origin);
    }
    return BaseError::platform(error, origin);
}

// The check of both check_file forms: `installer`, when given, sets aside a wrong kind.
std::expected<bool, BaseError> check(const BaseInstaller* installer,
                                     const std::filesystem::path& file,
                                     std::optional<std::uint32_t> size,
                                     const std::optional<Sha1>& sha1, bool missing_ok,
                                     ReadAhead* read_ahead) {
    // The read-ahead is consulted only for hash checks. Its answer needs both the digest and, when
    // a size is expected, the size to match.
    if (sha1 && read_ahead != nullptr) {
        // Read moments ago and unchanged since: what was read is the content now.
        if (auto known = read_ahead->known(file)) {
            return (!size || known->size == *size) && known->sha1 == *sha1;
        }
    }
    if (!sha1) {
        // The size alone needs no open: the entry is only looked at.
        auto st = fsys::stat_regular_file(file);
        if (st) {
            return !size || st->size == *size;
        }
        // A missing file is not an error; it answers missing_ok. A caller that needs the file
        // therefore sees false, and one that can do without it sees true.
        if (st.error().not_found()) {
            return missing_ok;
        }
        // Without an installer there is nowhere to set an entry aside, so a wrong kind is reported
        // like any other failure.
        if (installer == nullptr || !st.error().wrong_kind()) {
            return std::unexpected(file_error(st.error(), check_origin(file)));
        }
        if (auto aside = set_aside_wrong_kind(*installer, st.error(), check_origin(file)); !aside) {
            return std::unexpected(std::move(aside.error()));
        }
        return missing_ok;
    }
    auto opened = base_detail::open_own_file(installer, file, check_origin(file));
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    // An empty optional means open_own_file found nothing there, or set a wrong-kind entry aside.
    if (!*opened) {
        return missing_ok;
    }
    if (size && (*opened)->stat.size != *size) {
        return false;
    }
    Sha1 digest{};
    std::uint64_t bytes = 0;
    if (const int failed = base_detail::sha1_of((*opened)->fd.get(), digest, bytes); failed != 0) {
        return std::unexpected(BaseError::io(failed, check_origin(file)));
    }
    return digest == *sha1;
}

// Whether `path` lies strictly below `folder`, comparing their lexically normal forms.
bool lies_below(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const auto normal_folder = folder.lexically_normal();
    const auto normal = path.lexically_normal();
    auto f = normal_folder.begin();
    auto p = normal.begin();
    for (; f != normal_folder.end(); ++f, ++p) {
        if (f->empty()) {
            continue;  // the trailing "" of "a/b/"
        }
        if (p == normal.end() || *p != *f) {
            return false;
        }
    }
    // At least one non-empty component must follow the folder, so the folder itself, or "a/b/"
    // against "a/b", is not below it. For example, folder "a/b" and path "a/b/../c" normalise to
    // "a/b" and "a/c", which fail when "c" is compared with "b".
    return p != normal.end() && !p->empty();
}

// Whether `entry` lies inside one of the folders the installer fills, as they are
// named or as the system resolves them (the loader's steps join the canonical
// libraries folder).
bool inside_an_area(const BaseInstaller& installer, const std::filesystem::path& entry) {
    for (const auto* area : {&installer.versions_dir, &installer.libraries_dir,
                             &installer.assets_dir, &installer.jvm_dir, &installer.bin_dir}) {
        // An unset folder is skipped, because an empty path has no components and lies_below would
        // find every non-empty path below it.
        if (area->empty()) {
            continue;
        }
        if (lies_below(*area, entry)) {
            return true;
        }
        std::error_code ec;
        const auto resolved = std::filesystem::canonical(*area, ec);
        if (!ec && lies_below(resolved, entry)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::expected<bool, BaseError> check_file(const std::filesystem::path& file,
                                          std::optional<std::uint32_t> size,
                                          const std::optional<Sha1>& sha1, bool missing_ok,
                                          ReadAhead* read_ahead) {
    // This form has no installer, so it never sets anything aside; a wrong kind comes back as an
    // error.
    return check(nullptr, file, size, sha1, missing_ok, read_ahead);
}

std::expected<bool, BaseError> check_file(const BaseInstaller& installer,
                                          const std::filesystem::path& file,
                                          std::optional<std::uint32_t> size,
                                          const std::optional<Sha1>& sha1, bool missing_ok) {
    return check(&installer, file, size, sha1, missing_ok, installer.read_ahead.get());
}

std::expected<void, BaseError> set_aside_wrong_kind(const BaseInstaller& installer,
                                                    const fsys::Error& wrong,
                                                    const std::string& origin) {
    const std::filesystem::path entry(wrong.entry());
    // Nothing is moved unless the error is a wrong kind, a quarantine folder is set, and the entry
    // lies in one of the installer's folders. Otherwise the original failure is returned as the
    // error.
    if (!wrong.wrong_kind() || !installer.quarantine_dir || !inside_an_area(installer, entry)) {
        return std::unexpected(file_error(wrong, origin));
    }
    auto uuid = fsys::uuid_v4();
    if (!uuid) {
        return std::unexpected(BaseError::platform(uuid.error(), origin));
    }
    const std::filesystem::path& quarantine = *installer.quarantine_dir;
    const std::filesystem::path kept =
        quarantine / fsys::aside_name(entry.filename().native(), *uuid);
    if (auto made = create_dirs(quarantine); !made) {
        return std::unexpected(std::move(made.error()));
    }
    // rename(2) moves the entry itself: a link is not followed, a pipe not opened.
    if (::rename(entry.c_str(), kept.c_str()) != 0) {
        // ENOENT is taken to mean the entry vanished after it was looked at, and it counts as
        // success.
        if (errno == ENOENT) {
            return {};
        }
        return std::unexpected(BaseError::io(
            errno, fmt::format("set aside: {}, to: {}", path_text(entry), path_text(kept))));
    }
    // Each move is reported on stderr as one line. The line names the old and new paths, the kind
    // that was found, and whether a folder or a file was expected there.
    const std::string line =
        fmt::format("ZOLVANTIA_SET_ASIDE path={} kept={} reason={} where {} belongs\n",
                    path_text(entry), path_text(kept), fsys::entry_kind_text(wrong.found_mode()),
                    wrong.wrong_kind_at() == fsys::WrongKindAt::on_the_way ? "a folder" : "a file");
    std::fputs(line.c_str(), stderr);
    return {};
}

namespace base_detail {

std::expected<std::optional<fsys::RegularFile>, BaseError> open_own_file(
    const BaseInstaller* installer, const std::filesystem::path& file, const std::string& origin) {
    auto opened = fsys::open_regular_file(file);
    if (opened) {
        return std::optional<fsys::RegularFile>(std::move(*opened));
    }
    if (opened.error().not_found()) {
        return std::optional<fsys::RegularFile>();
    }
    if (installer == nullptr || !opened.error().wrong_kind()) {
        return std::unexpected(file_error(opened.error(), origin));
    }
    if (auto aside = set_aside_wrong_kind(*installer, opened.error(), origin); !aside) {
        return std::unexpected(std::move(aside.error()));
    }
    return std::optional<fsys::RegularFile>();
}

// Clears the way for a file to be written at `file`. A regular file, or nothing, needs no action;
// a wrong kind is set aside; any other failure is returned.
std::expected<void, BaseError> make_room_for_file(const BaseInstaller& installer,
                                                  const std::filesystem::path& file,
                                                  const std::string& origin) {
    auto st = fsys::stat_regular_file(file);
    if (st || st.error().not_found()) {
        return {};
    }
    if (!st.error().wrong_kind()) {
        return std::unexpected(file_error(st.error(), origin));
    }
    return set_aside_wrong_kind(installer, st.error(), origin);
}

// Clears the way for a folder at `dir`. A folder already there, or nothing, needs no action, and a
// wrong kind found on the way is set aside as it was found. A regular file at the path itself
// (found stays S_IFREG), or a non-folder of another kind there, is recast as a wrong kind on the
// way, so the set-aside line says a folder belongs there.
std::expected<void, BaseError> make_room_for_folder(const BaseInstaller& installer,
                                                    const std::filesystem::path& dir,
                                                    const std::string& origin) {
    auto st = fsys::stat_regular_file(dir);
    unsigned found = S_IFREG;
    if (!st) {
        const fsys::Error& error = st.error();
        if (error.not_found() ||
            (error.wrong_kind() && error.wrong_kind_at() == fsys::WrongKindAt::path &&
             S_ISDIR(error.found_mode()))) {
            return {};
        }
        if (!error.wrong_kind()) {
            return std::unexpected(file_error(error, origin));
        }
        if (error.wrong_kind_at() == fsys::WrongKindAt::on_the_way) {
            return set_aside_wrong_kind(installer, error, origin);
        }
        found = error.found_mode();
    }
    // Whatever stands where the folder belongs is, like a file on the way to one, no
    // folder where a folder belongs.
    const std::string text = dir.native();
    return set_aside_wrong_kind(
        installer, fsys::Error::wrong_kind(text, text, found, fsys::WrongKindAt::on_the_way),
        origin);
}

}  // namespace base_detail

std::expected<std::filesystem::path, BaseError> canonicalize_path(
    const std::filesystem::path& path) {
    // realpath with a null buffer allocates its result with malloc, so the result is freed once it
    // has been copied into a path.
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

// Accepts a name only if it is non-empty, does not start with a slash, and has no slash-separated
// part that is ".." or holds a NUL. Empty and "." parts pass, so "a//./b" is accepted and "a/../b"
// is not.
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

// Accepts a single component with no slash and no NUL, other than "." and "..". "x.json" passes;
// "a/b" and ".." do not.
bool is_safe_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace tessarine
