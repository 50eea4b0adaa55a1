#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "download/digest.hpp"
#include "download/http_client.hpp"
#include "download/write_all.hpp"
#include "platform/file_io.hpp"
#include "platform/temporary_file.hpp"
#include "sync_bridge/runtime.hpp"
#include "tessarine/cache_meta.hpp"
#include "tessarine/download_engine.hpp"

namespace tessarine {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t millis_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// What became of a transfer that failed before its final response head was in.
struct SendFailure {
    CURLcode rc = CURLE_OK;
    // The request never went out: it could not be built, or its scheme is not a web one.
    bool not_sent = false;
    // A redirect's head was the last thing received and following it failed.
    bool follow_failed = false;
};

// Classed by what happened: a request that went out and got no final head back is of
// the request-sending class whatever the transport's code (a reply that is not HTTP, a
// head too large, a broken status line), while a request that never went out, and a
// redirect that cannot be followed, are the server's or the caller's final word.
TransportClass classify_send_failure(const SendFailure& f) {
    switch (f.rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return TransportClass::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
            return TransportClass::Connect;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_FAILED_INIT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_NOT_BUILT_IN:
            return TransportClass::Other;
        default:
            break;
    }
    if (f.not_sent || f.follow_failed) {
        return TransportClass::Other;
    }
    return TransportClass::Request;
}

bool https_scheme(std::string_view url) {
    return url.size() >= 6 && ascii_iequals(url.substr(0, 6), "https:");
}

bool web_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view scheme = url.substr(0, colon);
    return ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https");
}

BoxedErrorPtr transport_error(TransportClass cls, CURLcode rc, const char* errbuf) {
    std::string detail = errbuf != nullptr && errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return std::make_shared<TransportError>(cls, static_cast<int>(rc), std::move(detail));
}

// What servers answer a request head too large for them: 431, made for it (Node.js,
// Jetty), 400 (nginx, Apache, IIS), 413 (Google's front ends) and 494 (CloudFront).
bool refuses_head_size(long status) {
    return status == 400 || status == 413 || status == 431 || status == 494;
}

BoxedErrorPtr io_error(int error_number) {
    return std::make_shared<IoError>(error_number);
}

// Made on the first body: a download that ends with its cached copy never needs one.
struct DigestCtx {
    DigestCtx() = default;
    ~DigestCtx() { EVP_MD_CTX_free(ctx); }
    DigestCtx(const DigestCtx&) = delete;
    DigestCtx& operator=(const DigestCtx&) = delete;
    void reset() {
        if (ctx == nullptr) {
            ctx = EVP_MD_CTX_new();
        }
        EVP_DigestInit_ex(ctx, sha1_md(), nullptr);
    }
    void update(const char* data, std::size_t size) { EVP_DigestUpdate(ctx, data, size); }
    Sha1 finish() {
        if (ctx == nullptr) {
            reset();
        }
        Sha1 out{};
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, out.data(), &len);
        return out;
    }
    EVP_MD_CTX* ctx = nullptr;
};

// Chunk lengths on their way from a transfer loop to the driver on the main loop: one
// message a chunk, taken in order. A transfer whose lengths pile up because the driver
// is slow to take them is paused until it has caught up.
struct ProgressBox {
    std::mutex mutex;
    std::vector<std::uint32_t> lengths;
    bool posted = false;  // a delivery is queued on the main loop
    bool paused = false;  // the transfer waits for that delivery
};

// Lengths a transfer may have waiting for the driver before it is paused: enough that a
// busy machine's late turns of the driver do not stall the transfers, little memory.
constexpr std::size_t kMaxUndelivered = 1024;

// Bytes a transfer writes before it wakes the driver for their lengths (its first chunk
// and its end always do): a wake-up for every chunk costs the driver's thread more than
// the chunk's own decryption, while a progress bar does not see a quarter of a megabyte.
constexpr std::uint64_t kDeliveryBytes = 256 * 1024;

// A body's chunks (a TLS record each, 16 KiB at most) are gathered and written together:
// one write for many chunks costs the kernel far less than one each. What a pass over a
// loop's transfers gathered is written at its end, so a slow body reaches the file (and
// the progress) as soon as before.
constexpr std::size_t kGatherBytes = 128 * 1024;
// Chunk lengths waiting with the gathered bytes before they are written anyway.
constexpr std::size_t kMaxGatheredChunks = 256;

// The buffers bodies are gathered in, kept by the thread that gave them back for its
// next downloads: buffers of this size are mapped and unmapped by the allocator, which
// costs every thread of the process an interruption.
class GatherBuffers {
  public:
    static std::unique_ptr<char[]> take() {
        std::vector<std::unique_ptr<char[]>>& spare = pool();
        if (spare.empty()) {
            return std::make_unique_for_overwrite<char[]>(kGatherBytes);
        }
        std::unique_ptr<char[]> buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }
    static void give(std::unique_ptr<char[]> buffer) {
        std::vector<std::unique_ptr<char[]>>& spare = pool();
        if (buffer && spare.size() < kMaxSpare) {
            spare.push_back(std::move(buffer));
        }
    }

  private:
    // A loop's downloads in flight at once, and a few more.
    static constexpr std::size_t kMaxSpare = 8;
    static std::vector<std::unique_ptr<char[]>>& pool() {
        thread_local std::vector<std::unique_ptr<char[]>> spare;
        return spare;
    }
};

struct CurlUrl {
    CurlUrl() : h(curl_url()) {}
    ~CurlUrl() { curl_url_cleanup(h); }
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;
    CURLU* h;
};

bool url_parses(std::string_view url) {
    CurlUrl u;
    return curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK;
}

// The names of the engine's temporary files: a UUID and ".tmp".
constexpr zolvantia::platform::TemporaryNames kTemporaryNames{"", ".tmp"};

// The folders a run has written in so far, shared by the downloads of one batch.
class WrittenFolders {
  public:
    // True the first time a folder is named.
    bool first_write_in(const std::filesystem::path& folder) {
        std::lock_guard lock(mutex_);
        return folders_.insert(folder.native()).second;
    }

  private:
    std::mutex mutex_;
    std::unordered_set<std::string> folders_;
};

// One download of one entry: a heap object kept alive by the callbacks of its transfers.
class EntryDownload final : public std::enable_shared_from_this<EntryDownload>, PassEnd {
  public:
    // Made on the main loop; start() then runs on `loop`, where the download lives.
    EntryDownload(Runtime& runtime, Loop& loop, const DownloadLimits& limits, HttpClientPtr client,
                  const Entry& entry, EntryProgress& sink, std::shared_ptr<WrittenFolders> swept,
                  std::function<void(EntryOutcome)> done)
        : runtime_(runtime),
          loop_(loop),
          limits_(limits),
          client_(std::move(client)),
          entry_(entry),
          sink_(sink),
          swept_(std::move(swept)),
          done_(std::move(done)) {
        ++loop_.downloads;
    }

    ~EntryDownload() {
        free_transfer();
        if (tmp_.valid()) {
            tmp_.reset();
            ::unlink(tmp_path_.c_str());
        }
    }

    // Runs on the download's loop once its outcome is on its way to the main loop.
    void then_on_loop(std::function<void()> next) { then_ = std::move(next); }

    void start() {
        verify_lines_ = entry_.use_cache && verify_http_enabled();
        started_ = Clock::now();
        if (!entry_.use_cache) {
            begin_request();
            return;
        }
        cache_file_ = cache_file_path(entry_.file);
        // The copy is hashed here, on the download's own loop: a hand-off to another
        // thread and back would cost more than hashing a typical file.
        auto checked = check_cached_file(entry_.file, *cache_file_);
        if (!checked) {
            finish(EntryErrorKind::internal(std::make_shared<IoError>(checked.error())));
            return;
        }
        copy_ = std::move(*checked);
        line("cache_checked", copy_.has_value(), millis_since(started_));
        begin_request();
    }

  private:
    void begin_request() {
        request_started_ = Clock::now();
        line("request_start", copy_.has_value(), 0);
        send(false);
    }

    void line(std::string_view phase, bool validated, std::uint64_t elapsed) {
        if (verify_lines_) {
            print_verify_http_line(entry_, phase, validated, elapsed);
        }
    }

    // On the loop the handle goes back to it for the next transfer; elsewhere (a run
    // left by an exception) it is freed.
    void free_transfer(bool on_loop = false) {
        if (easy_ != nullptr) {
            if (on_loop) {
                loop_.give_easy(easy_);
            } else {
                curl_easy_cleanup(easy_);
            }
            easy_ = nullptr;
        }
        if (headers_ != nullptr) {
            curl_slist_free_all(headers_);
            headers_ = nullptr;
        }
    }

    void send(bool refetch) {
        refetch_ = refetch;
        headers_done_ = false;
        status_ = 0;
        etag_.reset();
        last_modified_.reset();
        location_seen_ = false;
        decided_.reset();
        redirect_pending_ = false;
        request_built_ = false;
        errbuf_[0] = '\0';
        if (!url_parses(entry_.url)) {
            // The request cannot even be built: a failure of no particular class.
            on_done(CURLE_URL_MALFORMAT);
            return;
        }
        easy_ = loop_.take_easy();
        if (easy_ == nullptr) {
            on_done(CURLE_OUT_OF_MEMORY);
            return;
        }
        client_->configure(easy_);
        curl_easy_setopt(easy_, CURLOPT_URL, entry_.url.c_str());
        if (resent_) {
            curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
        }
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &EntryDownload::header_cb);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &EntryDownload::write_cb);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        // A proxy's answer to CONNECT must not be taken for the server's response.
        curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits_.connect_timeout.count()));
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(limits_.low_speed_bytes));
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits_.low_speed_time.count()));
        if (!refetch && copy_) {
            curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(limits_.cached_request_timeout.count()));
            // libcurl drops a header given as "Name:"; "Name;" sends it with an empty value.
            if (copy_->meta.etag) {
                std::string h = copy_->meta.etag->empty() ? "If-None-Match;"
                                                          : "If-None-Match: " + *copy_->meta.etag;
                headers_ = curl_slist_append(headers_, h.c_str());
            }
            if (copy_->meta.last_modified) {
                std::string h = copy_->meta.last_modified->empty()
                                    ? "If-Modified-Since;"
                                    : "If-Modified-Since: " + *copy_->meta.last_modified;
                headers_ = curl_slist_append(headers_, h.c_str());
            }
            if (headers_ != nullptr) {
                curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
            }
        }
        request_built_ = true;
        loop_.start(easy_, [self = shared_from_this()](CURLcode rc) { self->on_done(rc); });
    }

    static std::size_t header_cb(char* data, std::size_t, std::size_t n, void* user) {
        return static_cast<EntryDownload*>(user)->on_header(std::string_view(data, n));
    }

    static std::size_t write_cb(char* data, std::size_t, std::size_t n, void* user) {
        return static_cast<EntryDownload*>(user)->on_body(data, n);
    }

    std::size_t on_header(std::string_view line) {
        std::size_t size = line.size();
        if (headers_done_) {
            return size;  // trailers after a chunked body are no response headers
        }
        if (line.starts_with("HTTP/")) {
            etag_.reset();
            last_modified_.reset();
            location_seen_ = false;
            redirect_pending_ = false;
            return size;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            long code = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 100 && code < 200) {
                return size;
            }
            bool redirect = code == 300 || code == 301 || code == 302 || code == 303 ||
                            code == 307 || code == 308;
            if (redirect && location_seen_) {
                // The transport follows it; a failure before the next head is then a
                // failure to follow.
                status_ = code;
                redirect_pending_ = true;
                return size;
            }
            return on_headers_complete(code) ? size : 0;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return size;
        }
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        // The first value of each header counts.
        if (ascii_iequals(name, "etag") && !etag_) {
            etag_ = std::string(value);
        } else if (ascii_iequals(name, "last-modified") && !last_modified_) {
            last_modified_ = std::string(value);
        } else if (ascii_iequals(name, "location") && !value.empty()) {
            // An empty target is not followed: that answer is the final one.
            location_seen_ = true;
        }
        return size;
    }

    // The final response's headers are in. False aborts the transfer.
    bool on_headers_complete(long code) {
        status_ = code;
        headers_done_ = true;
        if (!refetch_) {
            line("response_headers", copy_.has_value(), millis_since(request_started_));
        }
        if (code == 200) {
            if (!refetch_) {
                copy_.reset();
                if (!open_temporary()) {
                    return false;
                }
            }
            body_size_ = 0;
            digest_.reset();
            return true;
        }
        if (code == 304 && copy_ && !refetch_) {
            decided_copy_ = true;
            // No body follows; the connection stays for reuse, unless a Location would
            // make the transport follow it: this answer is final.
            return !location_seen_;
        }
        if (!refetch_ && copy_ && (copy_->meta.etag || copy_->meta.last_modified) &&
            refuses_head_size(code)) {
            // The validators may be what made the head too large for this server: they
            // are dropped, so that the next run asks without them instead of failing
            // the same way on every run. The copy itself stays validated.
            CacheMeta meta = copy_->meta;
            meta.etag.reset();
            meta.last_modified.reset();
            (void)write_sidecar(meta);
        }
        decided_ = EntryErrorKind::invalid_status(static_cast<std::uint16_t>(code));
        return false;
    }

    // The body goes to a temporary file beside the destination, renamed into place only
    // once it passed its checks, so that a failed re-fetch keeps the previous copy. The
    // first write of a run in a folder clears what a killed run left there.
    bool open_temporary() {
        namespace fsys = zolvantia::platform;
        const std::filesystem::path parent = entry_.file.parent_path();
        if (swept_->first_write_in(parent)) {
            fsys::remove_leftover_temporaries(AT_FDCWD, parent.native(), kTemporaryNames);
        }
        auto created = fsys::create_temporary(AT_FDCWD, parent.native(), kTemporaryNames,
                                              entry_.keep_open, 0666);
        if (!created && created.error().not_found() && !parent.empty()) {
            // The folders are made only when they are missing.
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec) {
                decided_ = EntryErrorKind::internal(io_error(ec.value()));
                return false;
            }
            created = fsys::create_temporary(AT_FDCWD, parent.native(), kTemporaryNames,
                                             entry_.keep_open, 0666);
        }
        if (!created) {
            decided_ = EntryErrorKind::internal(io_error(created.error().code()));
            return false;
        }
        tmp_.reset(created->fd.release());
        tmp_path_ = std::move(created->path);
        return true;
    }

    // The chunk is hashed here, on the loop, and gathered with the chunks before it; they
    // are written at the end of the loop's pass (or when the buffer is full), and only
    // then do their lengths go to the driver.
    std::size_t on_body(const char* data, std::size_t n) {
        if (!headers_done_ || status_ != 200 || decided_ || decided_copy_) {
            return 0;
        }
        // A body already longer than the entry may have can only fail its size check:
        // stop it here, so that an endless body cannot fill the disk.
        std::uint64_t limit = entry_.expected_size.value_or(0xffffffffU);
        if (body_size_ + n > limit) {
            decided_ = EntryErrorKind::invalid_size();
            return 0;
        }
        {
            bool pause = false;
            {
                std::lock_guard lock(progress_->mutex);
                pause = progress_->lengths.size() >= kMaxUndelivered;
            }
            if (pause) {
                // The driver is behind: wait until it caught up, as a full channel
                // would, with what was gathered written first.
                if (!flush_gathered()) {
                    return 0;
                }
                bool post = false;
                {
                    // Its delivery, which resumes the transfer, must be on its way.
                    std::lock_guard lock(progress_->mutex);
                    progress_->paused = true;
                    post = !std::exchange(progress_->posted, true);
                }
                paused_ = true;
                if (post) {
                    undelivered_ = 0;
                    runtime_.post([self = shared_from_this()] { self->deliver_progress(); });
                }
                return CURL_WRITEFUNC_PAUSE;
            }
        }
        body_size_ += n;
        digest_.update(data, n);
        if (gathered_ + n > kGatherBytes || gathered_lengths_.size() >= kMaxGatheredChunks) {
            if (!flush_gathered()) {
                return 0;
            }
        }
        if (n >= kGatherBytes) {
            // Nothing to gather it with: written as it is.
            int failure = 0;
            if (write_all(tmp_.get(), data, n, failure)) {
                auto length = static_cast<std::uint32_t>(n);
                report_written(std::span<const std::uint32_t>(&length, 1));
                return n;
            }
            decided_ = EntryErrorKind::internal(io_error(failure));
            return 0;
        }
        if (!gather_) {
            gather_ = GatherBuffers::take();
        }
        std::memcpy(gather_.get() + gathered_, data, n);
        gathered_ += n;
        gathered_lengths_.push_back(static_cast<std::uint32_t>(n));
        if (!flush_asked_) {
            flush_asked_ = true;
            loop_.at_pass_end(*this);
        }
        return n;
    }

    void pass_ended() override {
        flush_asked_ = false;
        flush_gathered();
    }

    // Writes what was gathered; the chunks that reached the file whole then go to the
    // driver. False, with the download decided, when the write failed.
    bool flush_gathered() {
        if (gathered_ == 0) {
            return !write_failed_;
        }
        std::size_t written = 0;
        int failure = 0;
        bool ok = write_all(tmp_.get(), gather_.get(), gathered_, failure, &written);
        std::size_t whole = 0;
        std::uint64_t bytes = 0;
        while (whole < gathered_lengths_.size() && bytes + gathered_lengths_[whole] <= written) {
            bytes += gathered_lengths_[whole];
            ++whole;
        }
        if (whole > 0) {
            report_written(std::span<const std::uint32_t>(gathered_lengths_.data(), whole));
        }
        gathered_ = 0;
        gathered_lengths_.clear();
        if (!ok) {
            // Written at arrival, this failure would have come before any later decision.
            write_failed_ = true;
            decided_ = EntryErrorKind::internal(io_error(failure));
        }
        return ok;
    }

    // The lengths of chunks now in the file go to the driver.
    void report_written(std::span<const std::uint32_t> lengths) {
        std::uint64_t n = 0;
        for (std::uint32_t length : lengths) {
            n += length;
        }
        bool post = false;
        bool due = !delivered_once_ || undelivered_ + n >= kDeliveryBytes;
        undelivered_ += n;
        {
            std::lock_guard lock(progress_->mutex);
            progress_->lengths.insert(progress_->lengths.end(), lengths.begin(), lengths.end());
            if (due) {
                post = !std::exchange(progress_->posted, true);
            }
        }
        if (due) {
            // The lengths up to here go with this delivery or with the one already queued.
            delivered_once_ = true;
            undelivered_ = 0;
        }
        if (post) {
            runtime_.main().post_lazily([self = shared_from_this()] { self->deliver_progress(); });
        }
    }

    // On the main loop: the lengths written so far go to the sink, one call each.
    void deliver_progress() {
        std::vector<std::uint32_t> lengths;
        bool resume = false;
        {
            std::lock_guard lock(progress_->mutex);
            lengths.swap(progress_->lengths);
            progress_->posted = false;
            resume = std::exchange(progress_->paused, false);
        }
        for (std::uint32_t length : lengths) {
            sink_.on_chunk(length);
        }
        if (resume) {
            loop_.post([self = shared_from_this()] { self->resume(); });
        }
    }

    void resume() {
        if (paused_ && easy_ != nullptr) {
            paused_ = false;
            // Unpausing may hand over the chunks the transfer held; they are written at
            // the end of the loop's next pass like any others.
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
    }

    void on_done(CURLcode rc) {
        // What was gathered reaches the file, and its lengths the driver, before the
        // transfer's end is looked at: a failure, a retry or the checks.
        flush_gathered();
        long new_connections = 1;
        send_failure_ = SendFailure{rc, !request_built_, false};
        if (easy_ != nullptr) {
            curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &new_connections);
            char* effective = nullptr;
            if (rc == CURLE_UNSUPPORTED_PROTOCOL &&
                curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
                effective != nullptr && !web_scheme(effective)) {
                // The transport refused the scheme: of the entry's URL, or of a redirect.
                send_failure_.not_sent = !redirect_pending_;
                send_failure_.follow_failed = redirect_pending_;
            }
            if (redirect_pending_ && rc == CURLE_URL_MALFORMAT) {
                send_failure_.follow_failed = true;
            }
        }
        free_transfer(true);
        paused_ = false;
        after_transfer(rc, new_connections);
    }

    void after_transfer(CURLcode rc, long new_connections) {
        // A kept-alive connection that the server closed meanwhile fails before any answer:
        // the request never reached the server, so it goes once more on a fresh connection,
        // as the transport would do itself.
        if (!headers_done_ && !decided_ && !decided_copy_ && new_connections == 0 && !resent_ &&
            (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING)) {
            resent_ = true;
            send(refetch_);
            return;
        }
        if (decided_copy_) {
            finish_with_copy();
            return;
        }
        if (decided_) {
            fail(std::move(*decided_));
            return;
        }
        if (rc == CURLE_OK && !headers_done_) {
            // A redirect that was not followed was the response.
            if (!refetch_) {
                line("response_headers", copy_.has_value(), millis_since(request_started_));
            }
            fail(EntryErrorKind::invalid_status(static_cast<std::uint16_t>(status_)));
            return;
        }
        if (rc == CURLE_OK) {
            complete();
            return;
        }
        if (!headers_done_) {
            TransportClass cls = classify_send_failure(send_failure_);
            BoxedErrorPtr error = transport_error(cls, rc, errbuf_);
            if (refetch_) {
                fail(EntryErrorKind::internal(std::move(error)));
                return;
            }
            if (copy_ && (cls == TransportClass::Timeout || cls == TransportClass::Connect ||
                          cls == TransportClass::Request)) {
                line("verified_cache_fallback", true, millis_since(request_started_));
                finish_with_copy();
                return;
            }
            line("request_failed", copy_.has_value(), millis_since(request_started_));
            copy_.reset();
            finish(EntryErrorKind::internal(std::move(error)));
            return;
        }
        // The body broke off: a time-out or a failure while reading it.
        TransportClass cls =
            rc == CURLE_OPERATION_TIMEDOUT ? TransportClass::Timeout : TransportClass::Body;
        BoxedErrorPtr error = transport_error(cls, rc, errbuf_);
        if (attempts_ < entry_.retries) {
            ++attempts_;
            if (::lseek(tmp_.get(), 0, SEEK_SET) < 0 || ::ftruncate(tmp_.get(), 0) < 0) {
                fail(EntryErrorKind::internal(io_error(errno)));
                return;
            }
            body_size_ = 0;
            digest_.reset();
            send(true);
            return;
        }
        fail(EntryErrorKind::internal(std::move(error)));
    }

    void complete() {
        if (body_size_ > 0xffffffffULL) {
            fail(EntryErrorKind::invalid_size());
            return;
        }
        if (entry_.expected_size && *entry_.expected_size != body_size_) {
            fail(EntryErrorKind::invalid_size());
            return;
        }
        Sha1 digest = digest_.finish();
        if (entry_.expected_sha1 && *entry_.expected_sha1 != digest) {
            fail(EntryErrorKind::invalid_sha1());
            return;
        }
        bool in_place = true;
        if (::rename(tmp_path_.c_str(), entry_.file.c_str()) != 0) {
            // A folder in the place of a cached copy cannot be replaced; the download
            // is whole all the same and reaches its caller through the open file,
            // and the next run finds no copy to trust and fetches it again.
            if (errno != EISDIR || !entry_.use_cache || !entry_.keep_open) {
                fail(EntryErrorKind::internal(io_error(errno)));
                return;
            }
            ::unlink(tmp_path_.c_str());
            in_place = false;
        }
        FileHandle file = std::move(tmp_);
        auto size = static_cast<std::uint32_t>(body_size_);
        if (cache_file_ && in_place) {
            std::optional<std::string> etag = cache_validator(etag_);
            std::optional<std::string> modified = cache_validator(last_modified_);
            if (etag || modified) {
                CacheMeta meta{entry_.url, size, digest, std::move(etag), std::move(modified)};
                if (int error = write_sidecar(meta); error != 0) {
                    finish(EntryErrorKind::internal(io_error(error)));
                    return;
                }
            }
        }
        EntrySuccessInner inner;
        inner.size = size;
        inner.sha1 = digest;
        if (entry_.keep_open) {
            if (::lseek(file.get(), 0, SEEK_SET) < 0) {
                finish(EntryErrorKind::internal(io_error(errno)));
                return;
            }
            inner.handle = std::move(file);
        }
        finish(std::move(inner));
    }

    // Writes the entry's sidecar; the errno when it cannot be created, else 0. One that
    // cannot be written whole is removed, as a part of it would be damaged anyway.
    int write_sidecar(const CacheMeta& meta) {
        // Something other than a file in the sidecar's place (a folder, a pipe) is never
        // opened: the copy then simply has no sidecar to be trusted by.
        auto sidecar = zolvantia::platform::create_regular_file(*cache_file_, 0666);
        if (!sidecar) {
            return sidecar.error().wrong_kind() ? 0 : sidecar.error().code();
        }
        if (!write_cache_meta(FileHandle(sidecar->release()), meta)) {
            ::unlink(cache_file_->c_str());
        }
        return 0;
    }

    void finish_with_copy() {
        EntrySuccessInner inner;
        inner.size = copy_->meta.size;
        inner.sha1 = copy_->meta.sha1;
        if (entry_.keep_open) {
            inner.handle = std::move(copy_->handle);
        }
        copy_.reset();
        finish(std::move(inner));
    }

    // After the temporary file was opened: it goes, and the previous destination and
    // sidecar stay as they were.
    void fail(EntryErrorKind kind) {
        if (tmp_.valid()) {
            tmp_.reset();
            ::unlink(tmp_path_.c_str());
        }
        copy_.reset();
        finish(std::move(kind));
    }

    void finish(EntryOutcome outcome) {
        copy_.reset();
        GatherBuffers::give(std::move(gather_));
        // Delivered on the main loop, after every length this download reported: the
        // lengths not yet handed over go first. A loop with other downloads still going
        // starts its next one itself, so the end waits for the main loop's next look;
        // the last one of a loop wakes it, as it may be the last of all.
        bool last = --loop_.downloads == 0;
        auto deliver = [progress = progress_, &sink = sink_, done = std::move(done_),
                        outcome = std::make_shared<EntryOutcome>(std::move(outcome))]() mutable {
            std::vector<std::uint32_t> lengths;
            {
                std::lock_guard lock(progress->mutex);
                lengths.swap(progress->lengths);
            }
            for (std::uint32_t length : lengths) {
                sink.on_chunk(length);
            }
            done(std::move(*outcome));
        };
        if (last) {
            runtime_.post(std::move(deliver));
        } else {
            runtime_.main().post_lazily(std::move(deliver));
        }
        if (then_) {
            std::exchange(then_, nullptr)();
        }
    }

    Runtime& runtime_;
    Loop& loop_;
    DownloadLimits limits_;
    HttpClientPtr client_;
    const Entry& entry_;
    EntryProgress& sink_;
    std::shared_ptr<WrittenFolders> swept_;
    std::function<void(EntryOutcome)> done_;
    std::function<void()> then_;

    bool verify_lines_ = false;
    Clock::time_point started_;
    Clock::time_point request_started_;
    std::optional<std::filesystem::path> cache_file_;
    std::optional<ValidatedCopy> copy_;
    std::uint8_t attempts_ = 0;
    std::uint64_t body_size_ = 0;
    DigestCtx digest_;
    // The body's chunks not yet written: their bytes and their lengths.
    std::unique_ptr<char[]> gather_;
    std::size_t gathered_ = 0;
    std::vector<std::uint32_t> gathered_lengths_;
    // Whether the end of the loop's pass will write them.
    bool flush_asked_ = false;
    bool write_failed_ = false;
    std::shared_ptr<ProgressBox> progress_ = std::make_shared<ProgressBox>();
    bool paused_ = false;
    // On the loop: whether a delivery was ever asked for, and the bytes written since
    // the last one.
    bool delivered_once_ = false;
    std::uint64_t undelivered_ = 0;

    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
    bool refetch_ = false;
    bool resent_ = false;
    bool headers_done_ = false;
    long status_ = 0;
    std::optional<std::string> etag_;
    std::optional<std::string> last_modified_;
    bool location_seen_ = false;
    bool redirect_pending_ = false;
    bool request_built_ = false;
    SendFailure send_failure_;
    std::optional<EntryErrorKind> decided_;
    bool decided_copy_ = false;

    std::filesystem::path tmp_path_;
    FileHandle tmp_;
};

class DirectProgress final : public EntryProgress {
  public:
    DirectProgress(DownloadHandler& handler, std::uint32_t expected)
        : handler_(handler), expected_(expected) {}
    void on_chunk(std::uint32_t length) override {
        received_ += length;
        handler_.progress(0, 1, received_, expected_);
    }
    std::uint32_t received() const { return received_; }

  private:
    DownloadHandler& handler_;
    std::uint32_t received_ = 0;
    std::uint32_t expected_;
};

EntryResult make_result(EntryCore core, EntryOutcome outcome) {
    if (auto* ok = std::get_if<EntrySuccessInner>(&outcome)) {
        return EntrySuccess{std::move(core), std::move(*ok)};
    }
    return EntryError{std::move(core), std::move(std::get<EntryErrorKind>(outcome))};
}

// The driver of one batch.
class BatchDriver : public std::enable_shared_from_this<BatchDriver> {
  public:
    BatchDriver(Runtime& runtime, std::vector<Entry> entries, HttpClientPtr client,
                DownloadHandler& handler, std::size_t concurrency, const DownloadLimits& limits,
                std::function<void(BatchResult)> done)
        : runtime_(runtime),
          entries_(std::move(entries)),
          client_(std::move(client)),
          handler_(handler),
          concurrency_(concurrency),
          limits_(limits),
          done_(std::move(done)) {}

    void start() {
        std::size_t n = entries_.size();
        order_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            order_[i] = i;
        }
        if (n > 1) {
            sort_entries_by_size(order_, entries_);
        }
        for (const Entry& e : entries_) {
            total_size_ += e.expected_size.value_or(0);
        }
        report_step_ = total_size_ / 1000;
        handler_.progress(0, count32(n), 0, total_size_);
        if (concurrency_ == 0) {
            throw std::logic_error("a batch needs a concurrency of at least 1");
        }
        if (n == 0) {
            runtime_.post([self = shared_from_this()] { self->assemble(); });
            return;
        }
        start_more();
        // The loops check their first copies meanwhile; nothing below is needed before
        // the first download ends, which the caller's loop learns of after this.
        if (std::any_of(entries_.begin(), entries_.end(),
                        [](const Entry& e) { return https_scheme(e.url); })) {
            client_->prepare_trust();
        }
        slots_.resize(n);
        // The results' memory is touched now, while nothing waits for this thread, and
        // not after the last download, when the caller waits for them.
        results_.entries.reserve(n);
        std::memset(static_cast<void*>(results_.entries.data()), 0, n * sizeof(EntryResult));
    }

  private:
    struct Sink final : EntryProgress {
        explicit Sink(BatchDriver& d) : driver(d) {}
        void on_chunk(std::uint32_t length) override { driver.on_chunk(length); }
        BatchDriver& driver;
    };

    static std::uint32_t count32(std::size_t n) { return static_cast<std::uint32_t>(n); }

    // The first downloads go to the least busy loops; from then on, the loop where a
    // download ends starts the next one itself, so that no round trip through the main
    // loop lies between them. Entries are claimed in order, one for each that ended, so
    // the order and the bound hold whichever loop claims.
    void start_more() {
        for (std::size_t i = 0; i < concurrency_; ++i) {
            std::optional<std::size_t> index = claim();
            if (!index) {
                return;
            }
            launch(runtime_.pick(), *index);
        }
    }

    std::optional<std::size_t> claim() {
        std::lock_guard lock(claim_mutex_);
        if (order_.empty()) {
            return std::nullopt;
        }
        std::size_t index = order_.back();
        order_.pop_back();
        return index;
    }

    void launch(Loop& loop, std::size_t index) {
        auto download = std::make_shared<EntryDownload>(
            runtime_, loop, limits_, client_, entries_[index], sink_, swept_,
            [self = shared_from_this(), index](EntryOutcome outcome) {
                self->on_end(index, std::move(outcome));
            });
        download->then_on_loop([self = shared_from_this(), &loop] {
            if (std::optional<std::size_t> next = self->claim()) {
                self->launch(loop, *next);
            }
        });
        // Queued, not started here: a download that ends at once must not start the next
        // one inside itself.
        loop.post([download] { download->start(); });
    }

    void on_chunk(std::uint32_t length) {
        received_ += length;
        if (static_cast<std::uint32_t>(received_ - reported_) >= report_step_) {
            report();
        }
    }

    void report() {
        handler_.progress(count32(finished_), count32(entries_.size()), received_, total_size_);
        reported_ = received_;
    }

    void on_end(std::size_t index, EntryOutcome outcome) {
        ++finished_;
        slots_[index] = std::move(outcome);
        report();
        if (finished_ == entries_.size()) {
            assemble();
        }
    }

    void assemble() {
        BatchResult result = std::move(results_);
        result.entries.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!slots_[i]) {
                throw std::logic_error("all entries should have a result");
            }
            EntryCore core{std::move(entries_[i].url), std::move(entries_[i].file)};
            if (std::holds_alternative<EntryErrorKind>(*slots_[i])) {
                result.errors.push_back(i);
            }
            result.entries.push_back(make_result(std::move(core), std::move(*slots_[i])));
        }
        auto done = std::move(done_);
        done(std::move(result));
    }

    Runtime& runtime_;
    std::vector<Entry> entries_;
    HttpClientPtr client_;
    DownloadHandler& handler_;
    std::size_t concurrency_;
    DownloadLimits limits_;
    std::function<void(BatchResult)> done_;

    // Entries not yet claimed, the next at the back; loops claim from it.
    std::mutex claim_mutex_;
    std::vector<std::size_t> order_;
    std::vector<std::optional<EntryOutcome>> slots_;
    BatchResult results_;
    // Every entry's chunks go the same way: one sink serves them all.
    Sink sink_{*this};
    std::shared_ptr<WrittenFolders> swept_ = std::make_shared<WrittenFolders>();
    std::size_t finished_ = 0;
    std::uint32_t total_size_ = 0;
    std::uint32_t report_step_ = 0;
    std::uint32_t received_ = 0;
    std::uint32_t reported_ = 0;
};

}  // namespace

bool verify_http_enabled() {
    const char* value = std::getenv("ZOLVANTIA_VERIFY_HTTP");
    return value != nullptr && std::string_view(value) == "1";
}

std::optional<std::string> header_to_string(std::optional<std::string_view> value) {
    if (!value) {
        return std::nullopt;
    }
    for (unsigned char c : *value) {
        if (!(c == 0x09 || (c >= 0x20 && c <= 0x7e))) {
            return std::nullopt;
        }
    }
    return std::string(*value);
}

std::optional<std::string> verify_http_line(std::string_view url, std::string_view phase,
                                            bool validated_cache, std::uint64_t elapsed_ms) {
    CurlUrl u;
    if (curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    std::string host = "<missing>";
    char* part = nullptr;
    if (curl_url_get(u.h, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr &&
        part[0] != '\0') {
        host = part;
        // Hosts are written in lower case, as a parsed URL writes them.
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    curl_free(part);
    part = nullptr;
    std::string path = "/";
    if (curl_url_get(u.h, CURLUPART_PATH, &part, 0) == CURLUE_OK && part != nullptr) {
        path = part;
    }
    curl_free(part);
    return fmt::format(
        "ZOLVANTIA_VERIFY_HTTP phase={} host={} path={} validated_cache={} "
        "elapsed_ms={}",
        phase, host, path, validated_cache ? "true" : "false", elapsed_ms);
}

void print_verify_http_line(const Entry& entry, std::string_view phase, bool validated_cache,
                            std::uint64_t elapsed_ms) {
    auto text = verify_http_line(entry.url, phase, validated_cache, elapsed_ms);
    if (!text) {
        return;
    }
    text->push_back('\n');
    // One write, so that lines of parallel downloads do not interleave.
    std::size_t at = 0;
    while (at < text->size()) {
        ssize_t n = ::write(STDERR_FILENO, text->data() + at, text->size() - at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        at += static_cast<std::size_t>(n);
    }
}

void sort_entries_by_size(std::vector<std::size_t>& order, const std::vector<Entry>& entries) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& sa = entries[a].expected_size;
        const auto& sb = entries[b].expected_size;
        return sa.has_value() && (!sb.has_value() || *sa < *sb);
    });
}

void download_entry_core(Runtime& runtime, const DownloadLimits& limits, HttpClientPtr client,
                         const Entry& entry, EntryProgress& sink,
                         std::function<void(EntryOutcome)> done) {
    Loop& loop = runtime.pick();
    bool https = https_scheme(entry.url);
    HttpClientPtr shared = client;
    auto download =
        std::make_shared<EntryDownload>(runtime, loop, limits, std::move(client), entry, sink,
                                        std::make_shared<WrittenFolders>(), std::move(done));
    loop.post([download] { download->start(); });
    // Unless the caller's loop carries the download itself, it has nothing else to do
    // while the copy is checked.
    if (https && &loop != &runtime.main()) {
        shared->prepare_trust();
    }
}

void download_entry(Runtime& runtime, const Entry& entry, HttpClientPtr client,
                    DownloadHandler& handler, const DownloadLimits& limits,
                    std::function<void(EntryResult)> done) {
    std::uint32_t expected = entry.expected_size.value_or(0);
    handler.progress(0, 1, 0, expected);
    auto sink = std::make_shared<DirectProgress>(handler, expected);
    download_entry_core(
        runtime, limits, std::move(client), entry, *sink,
        [&entry, &handler, sink, expected, done = std::move(done)](EntryOutcome outcome) {
            handler.progress(1, 1, sink->received(), expected);
            done(make_result(EntryCore{entry.url, entry.file}, std::move(outcome)));
        });
}

void download_batch(Runtime& runtime, std::vector<Entry> entries, HttpClientPtr client,
                    DownloadHandler& handler, std::size_t concurrency, const DownloadLimits& limits,
                    std::function<void(BatchResult)> done) {
    auto driver = std::make_shared<BatchDriver>(runtime, std::move(entries), std::move(client),
                                                handler, concurrency, limits, std::move(done));
    driver->start();
}

EntryResult run_entry_blocking(const Entry& entry, DownloadHandler& handler,
                               const DownloadLimits& limits) {
    bool lines = entry.use_cache && verify_http_enabled();
    auto start = Clock::now();
    if (lines) {
        print_verify_http_line(entry, "client_start", false, 0);
    }
    auto client = shared_http_client();
    if (!client) {
        return EntryError{
            EntryCore{entry.url, entry.file},
            EntryErrorKind::internal(std::make_shared<ClientBuildError>(client.error()))};
    }
    if (lines) {
        print_verify_http_line(entry, "client_ready", false, millis_since(start));
    }
    std::optional<EntryResult> result;
    try {
        run_blocking([&](Runtime& runtime) {
            download_entry(runtime, entry, *client, handler, limits,
                           [&](EntryResult r) { result = std::move(r); });
        });
    } catch (const std::runtime_error& e) {
        // No loop could be built for the download.
        return EntryError{EntryCore{entry.url, entry.file},
                          EntryErrorKind::internal(std::make_shared<ClientBuildError>(e.what()))};
    }
    return std::move(*result);
}

std::expected<BatchResult, ClientBuildError> run_batch_blocking(Batch& batch,
                                                                DownloadHandler& handler,
                                                                const DownloadLimits& limits) {
    auto client = shared_http_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    std::vector<Entry> entries = std::move(batch);
    batch.clear();
    std::optional<BatchResult> result;
    run_blocking([&](Runtime& runtime) {
        download_batch(runtime, std::move(entries), *client, handler, kBatchConcurrency, limits,
                       [&](BatchResult r) { result = std::move(r); });
    });
    return std::move(*result);
}

}  // namespace tessarine
