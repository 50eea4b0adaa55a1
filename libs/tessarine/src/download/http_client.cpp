#include "download/http_client.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <vector>

namespace tessarine {

namespace {

std::once_flag global_init_once;
bool global_init_ok = false;

std::mutex cell_mutex;
HttpClientPtr cell;

#ifdef ZV_TEST_HOOKS
std::mutex hooks_mutex;
std::shared_ptr<const std::string> extra_ca;
int failing_builds = 0;
int successful_builds = 0;

std::shared_ptr<const std::string> current_extra_ca() {
    std::lock_guard lock(hooks_mutex);
    return extra_ca;
}

// Adds the test authority to the store that libcurl has already filled with the
// system's certificates.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* data) {
    auto* pem = static_cast<const std::string*>(data);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), &BIO_free);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    return CURLE_OK;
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
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
        curl_share_cleanup(share_);
        throw ClientBuildError("the connection share could not be configured");
    }
}

HttpClient::~HttpClient() {
    curl_share_cleanup(share_);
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
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024L);
#ifdef ZV_TEST_HOOKS
    if (auto pem = current_extra_ca()) {
        // The string lives as long as the hooks keep it, for the whole test run.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, pem.get());
    }
#endif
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
    std::lock_guard lock(hooks_mutex);
    // Earlier authorities stay alive: transfers may still point at them.
    static std::vector<std::shared_ptr<const std::string>> keep;
    extra_ca = std::make_shared<const std::string>(std::move(pem));
    keep.push_back(extra_ca);
}

void fail_next_client_builds(int count) {
    std::lock_guard lock(hooks_mutex);
    failing_builds = count;
}

void reset_shared_http_client() {
    std::lock_guard lock(cell_mutex);
    cell.reset();
}

int shared_http_client_builds() {
    std::lock_guard lock(hooks_mutex);
    return successful_builds;
}

}  // namespace testing
#endif

}  // namespace tessarine
