/*
 * Runs HTTPS requests through libcurl against an embedded set of trusted roots, and lets a stop
 * signal cut a transfer short. new_http_client builds the shared State: one indexed X509 store,
 * plus a libcurl share of connections, TLS sessions and DNS guarded by one mutex per lock kind.
 * perform_with_head refuses header text that could split a line and configures an easy handle.
 * run_transfer then drives that handle on a private multi handle, so the stop signal's descriptor
 * can wake the wait. Header and body callbacks report through a TransferContext, and a failed code
 * is sorted into a TransferFailure stage. fetch_json_bounded sits on top: it caps the body size
 * and retries a transient failure once.
 */
#include "launcher-core/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "tessarine/root_store.hpp"

// The linked-in root text lies between these two symbols; its length is their pointer difference.
extern "C" const unsigned char zv_web_roots[];
extern "C" const unsigned char zv_web_roots_end[];

namespace zolvantia::core {
namespace {

// Guards curl_global_init so that it runs once for the process, before the first client is built.
std::once_flag curl_init_once;

#ifdef ZV_TEST_HOOKS
std::mutex test_authority_mutex;
std::string test_authority;  // guarded by test_authority_mutex
#endif

// Copies the embedded roots and, in test builds, appends a test authority's PEM after a newline. A
// changed test authority therefore changes the text, and roots_store rebuilds its store.
std::string trusted_roots() {
    std::string roots(reinterpret_cast<const char*>(zv_web_roots),
                      static_cast<std::size_t>(zv_web_roots_end - zv_web_roots));
#ifdef ZV_TEST_HOOKS
    std::lock_guard lock(test_authority_mutex);
    if (!test_authority.empty()) {
        roots += '\n';
        roots += test_authority;
    }
#endif
    return roots;
}

// The trusted roots indexed once for the process and handed to every connection:
// libcurl would parse the whole text again for each one, which costs more than
// the requests themselves, and each certificate is decoded only when a
// handshake asks for it. The store is made anew only when the roots change
// (a test authority added). The caller owns one reference.
X509_STORE* roots_store(const std::string& roots) {
    static std::mutex mutex;
    static std::string parsed;
    static X509_STORE* store = nullptr;
    std::lock_guard lock(mutex);
    // The cached store is kept while the text is unchanged. A failed parse returns null and leaves
    // the previous store and text as they were.
    if (store == nullptr || parsed != roots) {
        X509_STORE* fresh = tessarine::new_root_store(roots);
        if (fresh == nullptr) {
            return nullptr;
        }
        X509_STORE_free(store);
        store = fresh;
        parsed = roots;
    }
    // Adds the reference handed to the caller; the cache keeps its own. State's destructor
    // releases the caller's reference.
    X509_STORE_up_ref(store);
    return store;
}

// Runs for each new TLS context and attaches the shared store in place of any file-based CA list.
// The set1 call takes its own reference, so the store can outlive this call.
CURLcode use_roots_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Sorts a libcurl code into the stage where the transfer broke; head_done tells a broken response
// head apart from a broken body.
TransferFailure::Stage stage_of(CURLcode code, bool head_done) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return TransferFailure::Stage::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return TransferFailure::Stage::Timeout;
        case CURLE_SEND_ERROR:
            return TransferFailure::Stage::Send;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            // Only a body that breaks off is a failed read; a connection that ends
            // before a whole response head failed the request that was sent on it.
            return head_done ? TransferFailure::Stage::Receive : TransferFailure::Stage::Send;
        default:
            return TransferFailure::Stage::Other;
    }
}

// The three-character view keeps the NUL. A plain literal would end at that NUL, and the NUL check
// would be lost.
bool breaks_header_line(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

struct HttpClient::State {
    HttpClientOptions options;
    X509_STORE* roots = nullptr;
    // The connection cache and TLS sessions of the operation, shared by its requests.
    CURLSH* share = nullptr;
    // Indexed by curl_lock_data, so each shared kind (connections, sessions, DNS) has its own
    // mutex.
    std::mutex share_locks[CURL_LOCK_DATA_LAST];

    ~State() {
        if (share != nullptr) {
            curl_share_cleanup(share);
        }
        X509_STORE_free(roots);
    }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const {
    return state_->options;
}

#ifdef ZV_TEST_HOOKS
void HttpClient::trust_test_authority_for_tests(std::string pem) {
    std::lock_guard lock(test_authority_mutex);
    test_authority = std::move(pem);
}
#endif

// Builds a client in three steps: global init, the roots store, then the configured share. A
// failure at any step returns an error, and the partly built State frees whatever it already
// holds.
Result<HttpClient> new_http_client(HttpClientOptions options) {
    std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto state = std::make_unique<HttpClient::State>();
    state->options = options;
    state->roots = roots_store(trusted_roots());
    if (state->roots == nullptr) {
        return std::unexpected(CoreError::network("cannot read the trusted roots"));
    }
    state->share = curl_share_init();
    if (state->share == nullptr) {
        return std::unexpected(CoreError::network("cannot create the connection share"));
    }
    // These lambdas capture nothing, so they convert to the plain function pointers libcurl
    // expects. The State pointer arrives through the share's user data.
    auto lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<HttpClient::State*>(user)->share_locks[data].lock();
    };
    auto unlock = [](CURL*, curl_lock_data data, void* user) {
        static_cast<HttpClient::State*>(user)->share_locks[data].unlock();
    };
    curl_lock_function lock_fn = lock;
    curl_unlock_function unlock_fn = unlock;
    if (curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, lock_fn) != CURLSHE_OK ||
        curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, unlock_fn) != CURLSHE_OK ||
        curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get()) != CURLSHE_OK ||
        curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK ||
        curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        return std::unexpected(CoreError::network("cannot configure the connection share"));
    }
    return HttpClient(std::move(state));
}

namespace {

// Per-transfer state that both callbacks reach through their user pointer. stopped records that a
// handler, not the network, ended the transfer.
struct TransferContext {
    const ResponseHeadHandler* on_head;
    const BodySink* on_body;
    CURL* easy;
    long status = 0;
    bool head_done = false;
    bool stopped = false;
};

// Each header line arrives separately, and a bare CRLF or LF ends a head. Returning a count other
// than the length passed in makes libcurl abort the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* context = static_cast<TransferContext*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(context->easy, CURLINFO_RESPONSE_CODE, &status);
        // An interim 1xx head is followed by the real one. The server's heads
        // always carry a status; a head without one (a proxy's answer to CONNECT,
        // should libcurl ever pass one on) is not the response.
        if (status >= 200) {
            context->status = status;
            context->head_done = true;
            ResponseHead head{status, std::nullopt};
            // Stays -1 when the length is unknown, for example with chunked encoding;
            // content_length then stays empty.
            curl_off_t length = -1;
            if (curl_easy_getinfo(context->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length >= 0) {
                head.content_length = static_cast<std::uint64_t>(length);
            }
            // An empty handler accepts every head.
            if (*context->on_head && !(*context->on_head)(head)) {
                context->stopped = true;
                return 0;
            }
        }
    }
    return length;
}

// CURL_WRITEFUNC_ERROR makes libcurl stop with a write error. An empty sink accepts and drops
// every piece.
size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto* context = static_cast<TransferContext*>(user);
    const size_t length = size * count;
    if (*context->on_body && !(*context->on_body)(std::string_view(data, length))) {
        context->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Drives one transfer to its end, as curl_easy_perform would, and also wakes
// for the stop signal, so that a request nobody waits for any more ends at once
// instead of at its time-out.
CURLcode run_transfer(CURL* easy, const platform::StopSignal* stop, bool& stopped) {
    // A signal raised before the start means no connection is opened at all.
    if (stop != nullptr && stop->raised()) {
        stopped = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    // A fresh multi handle per transfer, holding this one easy handle, so curl_multi_poll can also
    // watch the stop descriptor.
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    curl_waitfd woken{};
    unsigned extra = 0;
    if (stop != nullptr && stop->fd() >= 0) {
        woken.fd = stop->fd();
        woken.events = CURL_WAIT_POLLIN;
        extra = 1;
    }
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        // Nothing is running any more, so the easy handle's result is collected from the DONE
        // message.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    code = message->data.result;
                }
            }
            break;
        }
        // Without a descriptor the signal is still seen, at the latest a second on.
        if (curl_multi_poll(multi.get(), extra != 0 ? &woken : nullptr, extra, 1000, nullptr) !=
            CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        // The signal is checked after each wait, whether the wait was woken by the descriptor, by
        // socket activity or by the one-second timeout.
        if (stop != nullptr && stop->raised()) {
            stopped = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    // The easy handle is detached before MultiDeleter cleans up the multi handle, so the caller
    // can still query it and free it.
    curl_multi_remove_handle(multi.get(), easy);
    return code;
}

// The pause before a retry; false when the stop signal came during it.
bool pause_unless_stopped(std::chrono::milliseconds pause, const platform::StopSignal* stop) {
    // Without a descriptor the whole pause is slept out, and the signal is only checked
    // afterwards.
    if (stop == nullptr || stop->fd() < 0) {
        std::this_thread::sleep_for(pause);
        return stop == nullptr || !stop->raised();
    }
    const auto end = std::chrono::steady_clock::now() + pause;
    pollfd watched{stop->fd(), POLLIN, 0};
    for (;;) {
        if (stop->raised()) {
            return false;
        }
        // Rounding up keeps a remainder below one millisecond from ending the pause early. For
        // example, 0.4 ms left becomes 1 ms rather than 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        (void)::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    }
}

}  // namespace

// Adapts a handler that only needs the status to the full-head form. Capturing by reference is
// enough because perform_with_head finishes before it returns.
std::expected<long, TransferFailure> HttpClient::perform(const HttpRequest& request,
                                                         const HeadHandler& on_head,
                                                         const BodySink& on_body) const {
    ResponseHeadHandler with_head;
    if (on_head) {
        with_head = [&on_head](const ResponseHead& head) { return on_head(head.status); };
    }
    return perform_with_head(request, with_head, on_body);
}

std::expected<long, TransferFailure> HttpClient::perform_with_head(
    const HttpRequest& request, const ResponseHeadHandler& on_head, const BodySink& on_body) const {
    // libcurl sends a header line as given: a line break in it would end the
    // header there and start another of the text's choosing, and a NUL would cut
    // it short. Such a request is not sent at all.
    for (const auto& [name, value] : request.headers) {
        if (breaks_header_line(name) || breaks_header_line(value)) {
            return std::unexpected(TransferFailure{TransferFailure::Stage::Other, 0,
                                                   "header holds a line break or NUL"});
        }
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return std::unexpected(TransferFailure{TransferFailure::Stage::Other, 0, "no handle"});
    }
    CURL* h = easy.get();
    TransferContext context{&on_head, &on_body, h};

    // Each append takes the list back out of the owner and stores the new head in its place.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        headers.reset(
            curl_slist_append(headers.release(), fmt::format("{}: {}", name, value).c_str()));
    }
    // No Expect: 100-continue round trip for the small bodies the launcher sends.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    // Timeouts are in milliseconds; a value of 0 means no overall limit in libcurl.
    const auto timeout = request.timeout.value_or(state_->options.request_timeout);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Only HTTPS is allowed, and a redirect is never followed, so the request goes only to the URL
    // given.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals, which it needs when requests run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Proxies are libcurl's default (https_proxy and its kin); the proxy's own
    // answer to CONNECT is kept out of the response's head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, state_->share);
    // With no CA file and no CA path, the store from use_roots_store is the only source of trust.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_roots_store);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, state_->roots);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies string options, so the temporary string may end right after this call.
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(state_->options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (request.low_speed) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.low_speed->window.count()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &context);
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // libcurl does not copy POSTFIELDS. The body must stay alive until the transfer ends, and
        // it does here because the request outlives this call.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode code = run_transfer(h, state_->options.stop.get(), context.stopped);
    if (code == CURLE_OK) {
        return context.status;
    }
    TransferFailure failure;
    // A status is reported only when a final head arrived before the failure.
    failure.status = context.head_done ? context.status : 0;
    failure.detail = curl_easy_strerror(code);
    failure.stage =
        context.stopped ? TransferFailure::Stage::Stopped : stage_of(code, context.head_done);
    // A proxy that refused the tunnel: the connection was never made.
    long proxy_status = 0;
    // A CONNECT code outside 2xx means the proxy refused the tunnel, for example 407. That counts
    // as a connect failure even though libcurl returned another code.
    if (!context.head_done && !context.stopped &&
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxy_status) == CURLE_OK &&
        proxy_status != 0 && (proxy_status < 200 || proxy_status > 299)) {
        failure.stage = TransferFailure::Stage::Connect;
    }
    return std::unexpected(std::move(failure));
}

// Fetches one URL with a size cap. A transient failure is retried once after limits.retry_pause,
// unless the stop signal comes during that pause.
Result<std::string> fetch_json_bounded(const HttpClient& client, std::string_view url,
                                       const FetchLimits& limits) {
    HttpRequest request;
    request.url = std::string(url);
    request.timeout = limits.timeout;

    for (int attempt = 1;; ++attempt) {
        std::string body;
        bool over_cap = false;
        long error_status = 0;
        const auto outcome = client.perform(
            request,
            [&](long status) {
                // A 4xx or 5xx status ends the transfer at the head, so no error page is read.
                if (status >= 400 && status <= 599) {
                    error_status = status;
                    return false;
                }
                return true;
            },
            [&](std::string_view piece) {
                // The check runs before the append. With max_bytes 1000, 900 bytes held and a
                // 200-byte piece, 1100 exceeds the cap and the transfer stops.
                if (body.size() + piece.size() > limits.max_bytes) {
                    over_cap = true;
                    return false;
                }
                body.append(piece);
                return true;
            });
        if (outcome) {
            return body;
        }
        if (over_cap) {
            return std::unexpected(CoreError::invalid("Слишком большой ответ сервера"));
        }
        // The transient cases are 502, 503 and 504, and, when no status arrived, connect, timeout
        // and receive failures.
        bool passing = false;
        CoreError error = CoreError::network(outcome.error().detail);
        if (error_status != 0) {
            error = CoreError::network(fmt::format("HTTP status {}", error_status), error_status);
            passing = error_status == 502 || error_status == 503 || error_status == 504;
        } else {
            using Stage = TransferFailure::Stage;
            const Stage stage = outcome.error().stage;
            passing = stage == Stage::Connect || stage == Stage::Timeout || stage == Stage::Receive;
        }
        // The retry happens only on the first attempt. For example, a 503 then another 503 returns
        // the second error, and a stop during the pause returns the first.
        if (attempt == 1 && passing &&
            pause_unless_stopped(limits.retry_pause, client.options().stop.get())) {
            continue;
        }
        return std::unexpected(std::move(error));
    }
}

}  // namespace zolvantia::core
