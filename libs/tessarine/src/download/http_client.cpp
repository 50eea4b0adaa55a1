#include "download/http_client.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include "download/connection_pool.hpp"
#include "download/read_to_end.hpp"
#include "platform/file_io.hpp"
#include "tessarine/root_store.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace tessarine {

namespace {

// A file whole, read in one call where its size is known: a bundle of authorities read
// through a stream a character at a time costs milliseconds. None when it cannot be read.
// The system's bundle may be a link to the real one (as on distributions that keep it
// elsewhere): it is resolved first, and what it names is opened only as a regular file.
std::optional<std::string> read_whole_file(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    auto file = zolvantia::platform::open_regular_file(resolved);
    if (!file) {
        return std::nullopt;
    }
    std::size_t size = 64 * 1024;
    if (file->stat.size > 0) {
        size = static_cast<std::size_t>(file->stat.size);
    }
    return read_to_end(file->fd.get(), size);
}

std::once_flag global_init_once;
bool global_init_ok = false;

std::mutex cell_mutex;
HttpClientPtr cell;

// Idle multis with the connections they keep. Connections are not in the client's
// share: libcurl does not support a shared connection cache used by several threads.
// The pool lives as long as the process and is never torn down, so that no exit-time
// destructor closes connections after the TLS library has been cleaned up.
constexpr std::size_t kMaxIdleConnectionCaches = 16;
struct MultiPool {
    std::mutex mutex;
    std::vector<CURLM*> idle;
    int in_use = 0;
    int peak_in_use = 0;
};
MultiPool& multi_pool() {
    static MultiPool* pool = new MultiPool;
    return *pool;
}

#ifdef ZV_TEST_HOOKS
std::mutex hooks_mutex;
// The system's authorities plus the test ones, kept in memory: a file of them would
// outlive a test process that is killed.
std::shared_ptr<const std::string> extra_bundle;
int failing_builds = 0;
int successful_builds = 0;

std::shared_ptr<const std::string> current_extra_bundle() {
    std::lock_guard lock(hooks_mutex);
    return extra_bundle;
}
#endif

}  // namespace

HttpClient::HttpClient() {
    std::call_once(global_init_once,
                   [] { global_init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!global_init_ok) {
        throw ClientBuildError("libcurl could not be initialised");
    }
    share_ = curl_share_init();
    if (share_ == nullptr) {
        throw ClientBuildError("the connection share could not be created");
    }
    bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClient::lock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
        curl_share_cleanup(share_);
        throw ClientBuildError("the connection share could not be configured");
    }
}

HttpClient::~HttpClient() {
    curl_share_cleanup(share_);
    X509_STORE_free(store_);
}

namespace {

std::string default_ca_file();

const std::string& default_ca_file_once() {
    static const std::string file = default_ca_file();
    return file;
}

// The bundle libcurl would read by default.
std::string default_ca_file() {
    std::string path;
    CURL* probe = curl_easy_init();
    char* value = nullptr;
    if (probe != nullptr && curl_easy_getinfo(probe, CURLINFO_CAINFO, &value) == CURLE_OK &&
        value != nullptr) {
        path = value;
    }
    curl_easy_cleanup(probe);
    return path;
}

}  // namespace

X509_STORE* HttpClient::cert_store() const {
    std::shared_ptr<const std::string> extra;
#ifdef ZV_TEST_HOOKS
    extra = current_extra_bundle();
#endif
    std::lock_guard lock(store_mutex_);
    if (store_ != nullptr && store_extra_ == extra) {
        return store_;
    }
    X509_STORE_free(store_);
    store_ = nullptr;
    std::optional<std::string> system;
    const std::string* text = extra.get();
    if (text == nullptr) {
        system = read_whole_file(default_ca_file_once());
        if (!system) {
            return nullptr;
        }
        text = &*system;
    }
    // A bundle that cannot be read, or holds no certificate, trusts nothing.
    std::size_t certificates = 0;
    store_ = new_root_store(*text, &certificates);
    if (store_ != nullptr && certificates == 0) {
        X509_STORE_free(store_);
        store_ = nullptr;
    }
    if (store_ == nullptr) {
        return nullptr;
    }
    store_extra_ = std::move(extra);
    return store_;
}

CURLcode HttpClient::use_cert_store(CURL*, void* ssl_ctx, void* self) {
    X509_STORE* store = static_cast<const HttpClient*>(self)->cert_store();
    if (store == nullptr) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

void HttpClient::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HttpClient*>(self)->locks_[data].lock();
}

void HttpClient::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpClient*>(self)->locks_[data].unlock();
}

void HttpClient::configure(CURL* easy) const {
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    // Only the web's own schemes, on redirects too.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // No Accept-Encoding: sizes and digests are those of the bytes on the wire.
    // The system's bundle, indexed once for the process and handed to every connection:
    // parsing it again for every loop or connection would cost more than many downloads.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &HttpClient::use_cert_store);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<HttpClient*>(this));
#ifdef ZV_TEST_HOOKS
    // libcurl keeps the store of a loop's first connection for its later ones; a test's
    // authority, and the store with it, may change between downloads.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
}

CURLM* acquire_connections() {
    MultiPool& pool = multi_pool();
    CURLM* multi = nullptr;
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.idle.empty()) {
            multi = pool.idle.back();
            pool.idle.pop_back();
        }
    }
    if (multi == nullptr) {
        std::call_once(global_init_once,
                       [] { global_init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
        if (!global_init_ok || (multi = curl_multi_init()) == nullptr) {
            return nullptr;
        }
    }
    std::lock_guard lock(pool.mutex);
    pool.peak_in_use = std::max(pool.peak_in_use, ++pool.in_use);
    return multi;
}

void release_connections(CURLM* multi) {
    MultiPool& pool = multi_pool();
    {
        std::lock_guard lock(pool.mutex);
        --pool.in_use;
        if (pool.idle.size() < kMaxIdleConnectionCaches) {
            pool.idle.push_back(multi);
            return;
        }
    }
    curl_multi_cleanup(multi);
}

std::expected<HttpClientPtr, ClientBuildError> shared_http_client() {
    // One build at a time; a failed build leaves the cell empty for the next caller.
    std::lock_guard lock(cell_mutex);
    if (cell) {
        return cell;
    }
#ifdef ZV_TEST_HOOKS
    {
        std::lock_guard hooks(hooks_mutex);
        if (failing_builds > 0) {
            --failing_builds;
            return std::unexpected(ClientBuildError("failure injected by a test"));
        }
    }
#endif
    try {
        cell = std::make_shared<HttpClient>();
    } catch (const ClientBuildError& e) {
        return std::unexpected(e);
    }
#ifdef ZV_TEST_HOOKS
    {
        std::lock_guard hooks(hooks_mutex);
        ++successful_builds;
    }
#endif
    return cell;
}

std::expected<void, ClientBuildError> init_shared_http_client() {
    auto client = shared_http_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    return {};
}

#ifdef ZV_TEST_HOOKS
namespace testing {

void trust_extra_ca(std::string pem) {
    // The system's bundle, as libcurl would use it, followed by the test authority.
    std::string bundle;
    if (std::optional<std::string> text = read_whole_file(default_ca_file_once())) {
        bundle = std::move(*text);
    }
    if (!bundle.empty() && bundle.back() != '\n') {
        bundle += '\n';
    }
    bundle += pem;
    auto shared = std::make_shared<const std::string>(std::move(bundle));
    std::lock_guard lock(hooks_mutex);
    extra_bundle = std::move(shared);
}

void fail_next_client_builds(int count) {
    std::lock_guard lock(hooks_mutex);
    failing_builds = count;
}

void reset_shared_http_client() {
    std::lock_guard lock(cell_mutex);
    cell.reset();
}

int peak_connection_caches_in_use() {
    MultiPool& pool = multi_pool();
    std::lock_guard lock(pool.mutex);
    return pool.peak_in_use;
}

int shared_http_client_builds() {
    std::lock_guard lock(hooks_mutex);
    return successful_builds;
}

}  // namespace testing
#endif

}  // namespace tessarine
