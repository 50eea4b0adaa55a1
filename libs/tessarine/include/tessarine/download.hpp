#pragma once

// The vocabulary of the download engine: what one download is, how downloads are
// collected, what they report, and how a caller follows their progress.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessarine/sha1.hpp"

namespace tessarine {

// An open file descriptor owned by the holder; closed when it goes away.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// A lower-level failure carried unchanged inside EntryErrorKind::Internal: a transport
// error of the HTTP client, a file-system error or the failure to build the client.
class BoxedError {
  public:
    virtual ~BoxedError() = default;
    // Display text.
    virtual std::string message() const = 0;
    // Debug text.
    virtual std::string debug() const = 0;
};

using BoxedErrorPtr = std::shared_ptr<const BoxedError>;

// An operating-system I/O error.
class IoError final : public BoxedError {
  public:
    explicit IoError(int error_number) : errno_(error_number) {}
    int error_number() const { return errno_; }
    std::string message() const override;
    std::string debug() const override;

  private:
    int errno_;
};

// How a transport failure is classed; the entry download decides on retries and on
// the fallback to a cached copy by this class.
enum class TransportClass : std::uint8_t {
    Timeout,
    Connect,
    Request,  // sending the request failed
    Body,     // reading or decoding the response body failed
    Other,
};

// A failure of the HTTP client.
class TransportError final : public BoxedError {
  public:
    TransportError(TransportClass cls, int curl_code, std::string detail)
        : class_(cls), code_(curl_code), detail_(std::move(detail)) {}
    TransportClass transport_class() const { return class_; }
    int curl_code() const { return code_; }
    const std::string& detail() const { return detail_; }
    std::string message() const override;
    std::string debug() const override;

  private:
    TransportClass class_;
    int code_;
    std::string detail_;
};

// The shared HTTP client could not be built.
class ClientBuildError final : public BoxedError {
  public:
    explicit ClientBuildError(std::string detail) : detail_(std::move(detail)) {}
    std::string message() const override;
    std::string debug() const override;

  private:
    std::string detail_;
};

// One file to download.
struct Entry {
    std::string url;
    std::filesystem::path file;
    std::optional<std::uint32_t> expected_size;
    std::optional<Sha1> expected_sha1;
    bool use_cache = false;
    bool keep_open = false;
    std::uint8_t retries = 2;
};

using Batch = std::vector<Entry>;

struct EntryCore {
    std::string url;
    std::filesystem::path file;
};

struct EntrySuccessInner {
    std::uint32_t size = 0;
    Sha1 sha1{};
    // Present only for entries with keep_open: positioned at the start of the file.
    std::optional<FileHandle> handle;
};

struct EntrySuccess {
    EntryCore core;
    EntrySuccessInner inner;
};

struct EntryErrorKind {
    struct InvalidSize {};
    struct InvalidSha1 {};
    struct InvalidStatus {
        std::uint16_t status;
    };
    struct Internal {
        BoxedErrorPtr error;
    };
    std::variant<InvalidSize, InvalidSha1, InvalidStatus, Internal> value;

    static EntryErrorKind invalid_size() { return {InvalidSize{}}; }
    static EntryErrorKind invalid_sha1() { return {InvalidSha1{}}; }
    static EntryErrorKind invalid_status(std::uint16_t status) { return {InvalidStatus{status}}; }
    static EntryErrorKind internal(BoxedErrorPtr error) { return {Internal{std::move(error)}}; }

    bool is_invalid_size() const { return std::holds_alternative<InvalidSize>(value); }
    bool is_invalid_sha1() const { return std::holds_alternative<InvalidSha1>(value); }
    // The status of InvalidStatus, nothing for the other kinds.
    std::optional<std::uint16_t> status() const;
    // The boxed error of Internal, null for the other kinds.
    const BoxedError* internal_error() const;
};

struct EntryError {
    EntryCore core;
    EntryErrorKind kind;
};

using EntryResult = std::variant<EntrySuccess, EntryError>;

struct BatchResult {
    std::vector<EntryResult> entries;
    std::vector<std::size_t> errors;
};

// The caller's progress interface. Called by the code that drives the download, one
// call at a time.
class DownloadHandler {
  public:
    virtual ~DownloadHandler() = default;
    virtual void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                          std::uint32_t total_size) = 0;
};

class NoopDownloadHandler final : public DownloadHandler {
  public:
    void progress(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
};

// Forwards every call unchanged to a borrowed handler.
class ForwardingDownloadHandler final : public DownloadHandler {
  public:
    explicit ForwardingDownloadHandler(DownloadHandler& inner) : inner_(inner) {}
    void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                  std::uint32_t total_size) override {
        inner_.progress(count, total_count, size, total_size);
    }

  private:
    DownloadHandler& inner_;
};

// The per-chunk sink of one entry download: told the length of every body chunk
// after it was written and hashed.
class EntryProgress {
  public:
    virtual ~EntryProgress() = default;
    virtual void on_chunk(std::uint32_t length) = 0;
};

Entry new_entry(std::string url, std::filesystem::path file);
// An entry whose destination lies in the per-user download cache, named by the SHA-1
// of the URL. Without a cache folder (download_cache_dir) the entry does not use the
// cache, and its destination lies in a folder of this process's own.
Entry new_cached_entry(std::string url);
Entry& push_entry(Batch& batch, std::string url, std::filesystem::path file);
Entry& push_url_entry(Batch& batch, std::string_view url);
BatchResult batch_result_of_one(EntryError error);

// The folder "tessarine-cache" in the per-user cache folder ($XDG_CACHE_HOME, else
// ~/.cache). Without either, "tessarine-cache-<euid>" in the temporary folder, made
// private and used only while it is the user's alone (platform::private_temp_dir);
// none when it is not.
std::optional<std::filesystem::path> download_cache_dir();

// SHA-1 as 40 lower-case hexadecimal characters, and back (either case accepted):
// sha1_hex and parse_sha1_hex of the shared digest type.
Sha1 sha1_of(std::string_view bytes);

// Debug texts, as carried into the installers' diagnostics.
std::string debug_text(const EntryErrorKind& kind);
std::string debug_text(const EntryCore& core);
std::string debug_text(const EntrySuccessInner& inner);
std::string debug_text(const EntrySuccess& success);
std::string debug_text(const EntryError& error);
std::string debug_text(const BatchResult& result);

}  // namespace tessarine
