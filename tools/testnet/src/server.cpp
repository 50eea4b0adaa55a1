#include "testnet/server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zolvantia::testnet {
namespace {

// Limits on a connection's idle and blocked time. The server never gives up on a
// client first: on a loaded machine (ASan, page tests' browsers, parallel test
// processes) a client can be held up for seconds between its connect, its handshake
// and its request, and a server that dropped it then would make the client's own
// errors ("SSL connect error", "Failed sending data to the peer") out of mere load.
// The limits only bound a connection whose client vanished; stop() ends every
// connection at once whatever they are.
constexpr time_t kReadWriteSeconds = 120;
// An idle kept-alive connection is the exception: cpp-httplib waits for its next
// request by waking its thread every 10 ms, and a few dozen such threads beside busy
// ones keep a process the launcher starts in a session of its own (the Java check, a
// loader processor, the game) off the processor for as long as they wait, minutes on a
// loaded two-core machine. Closing an idle connection after a short while is what real
// services do too; the launcher's clients then connect afresh, and one that sent on a
// connection as it closed sends again.
constexpr time_t kKeepAliveSeconds = 1;
// Body bytes handed to the connection per write, so that truncation points are exact
// and a stop is noticed between writes.
constexpr std::size_t kWriteSlice = 16 * 1024;
constexpr int kListenBacklog = 128;

// Headers that cpp-httplib adds to a request itself; the client never sent them.
bool is_synthetic_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::string> find_value(const HeaderList& list, std::string_view name,
                                      bool ignore_case) {
    for (const auto& [key, value] : list) {
        if (ignore_case ? same_text_ignoring_case(key, name) : key == name) {
            return value;
        }
    }
    return std::nullopt;
}

bool status_has_no_body(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

std::optional<time_t> parse_http_date(const std::string& text) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return timegm(&tm);
}

// Weak comparison, as conditional GETs use: W/ prefixes do not matter.
bool etag_listed(const std::string& header, const std::string& etag) {
    const auto strip_weak = [](std::string_view tag) {
        return tag.starts_with("W/") ? tag.substr(2) : tag;
    };
    std::string_view rest = header;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (item == "*" || strip_weak(item) == strip_weak(etag)) {
            return true;
        }
    }
    return false;
}

// The length of a request's head as the client sent it (HTTP/1.1).
std::size_t head_size(const Request& request) {
    std::size_t size = request.method.size() + 1 + request.target.size() + 11;
    for (const auto& [name, value] : request.headers) {
        size += name.size() + 2 + value.size() + 2;
    }
    return size + 2;
}

// Every connection gets a thread of its own at once. With a fixed pool, idle keep-alive
// connections hold workers while new connections wait in the queue unanswered.
class ThreadPerConnection final : public httplib::TaskQueue {
  public:
    ~ThreadPerConnection() override { shutdown(); }

    void enqueue(std::function<void()> task) override {
        const std::lock_guard lock(mutex_);
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back(Worker{std::thread([task = std::move(task), done] {
                                      task();
                                      *done = true;
                                  }),
                                  done});
    }

    void shutdown() override {
        std::vector<Worker> workers;
        {
            const std::lock_guard lock(mutex_);
            workers.swap(threads_);
        }
        for (Worker& worker : workers) {
            worker.thread.join();
        }
    }

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Joins the threads whose connections have ended, so that a long-lived server
    // does not collect them.
    void reap() {
        std::erase_if(threads_, [](Worker& worker) {
            if (!*worker.done) {
                return false;
            }
            worker.thread.join();
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<Worker> threads_;
};

}  // namespace

Fault Fault::stall_before_headers(std::chrono::milliseconds delay) {
    return Fault{.kind = Kind::stall_before_headers, .delay = delay};
}
Fault Fault::stall_mid_body(std::size_t sent, std::chrono::milliseconds delay) {
    return Fault{.kind = Kind::stall_mid_body, .delay = delay, .bytes = sent};
}
Fault Fault::close_after(std::size_t sent) {
    return Fault{.kind = Kind::close_after, .bytes = sent};
}
Fault Fault::wrong_content_length(std::size_t declared) {
    return Fault{.kind = Kind::wrong_content_length, .bytes = declared};
}
Fault Fault::slow_chunks(std::size_t chunk_size, std::chrono::milliseconds pause) {
    return Fault{
        .kind = Kind::slow_chunks, .delay = pause, .bytes = std::max<std::size_t>(chunk_size, 1)};
}
Fault Fault::fail_first(int count, int status) {
    return Fault{.kind = Kind::fail_first, .count = count, .status = status};
}

Fault Fault::refuse_large_head(std::size_t limit, int status) {
    return Fault{.kind = Kind::refuse_large_head, .bytes = limit, .status = status};
}

std::optional<std::string> Request::header(std::string_view name) const {
    return find_value(headers, name, true);
}

std::optional<std::string> Request::query_value(std::string_view name) const {
    return find_value(query, name, false);
}

Handler sequence(std::vector<Reply> replies) {
    if (replies.empty()) {
        throw std::invalid_argument("testnet::sequence needs at least one reply");
    }
    struct State {
        std::mutex mutex;
        std::vector<Reply> replies;
        std::size_t next = 0;
    };
    auto state = std::make_shared<State>();
    state->replies = std::move(replies);
    return [state](const Request&) {
        const std::lock_guard lock(state->mutex);
        const std::size_t index = std::min(state->next, state->replies.size() - 1);
        ++state->next;
        return state->replies[index];
    };
}

Handler conditional(Reply reply) {
    return [reply = std::move(reply)](const Request& request) {
        const auto etag = find_value(reply.headers, "ETag", true);
        const auto last_modified = find_value(reply.headers, "Last-Modified", true);
        bool not_modified = false;
        if (const auto if_none_match = request.header("If-None-Match")) {
            not_modified = etag && etag_listed(*if_none_match, *etag);
        } else if (const auto since = request.header("If-Modified-Since"); since && last_modified) {
            const auto since_time = parse_http_date(*since);
            const auto modified_time = parse_http_date(*last_modified);
            not_modified = since_time && modified_time ? *since_time >= *modified_time
                                                       : *since == *last_modified;
        }
        if (!not_modified) {
            return reply;
        }
        Reply answer{.status = 304};
        if (etag) {
            answer.headers.emplace_back("ETag", *etag);
        }
        if (last_modified) {
            answer.headers.emplace_back("Last-Modified", *last_modified);
        }
        return answer;
    };
}

struct Server::Impl {
    struct Route {
        Handler handler;
        std::atomic<int> calls{0};
    };

    // Counts a request as in flight until its response is written: the guard rides
    // in the response's releaser, which cpp-httplib runs when the response is destroyed.
    // A plain response ends it just before its last bytes go out instead, so that a
    // client that has read a whole response never finds it still counted.
    struct InFlight {
        explicit InFlight(Impl& impl) : impl(impl) {
            const std::lock_guard lock(impl.mutex);
            ++impl.in_flight;
            impl.peak = std::max(impl.peak, impl.in_flight);
        }
        ~InFlight() { end(); }
        void end() {
            const std::lock_guard lock(impl.mutex);
            if (!ended) {
                ended = true;
                --impl.in_flight;
            }
        }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        Impl& impl;
        bool ended = false;  // guarded by impl.mutex
    };

    Scheme scheme;
    std::shared_ptr<const TestCa> ca;
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    std::atomic<bool> thread_done{false};
    int port = 0;
    int listen_fd = -1;

    mutable std::mutex mutex;  // routes, log, counters
    mutable std::condition_variable log_changed;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Route>> routes;
    std::vector<Request> log;
    std::size_t in_flight = 0;
    std::size_t peak = 0;

    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    std::once_flag stop_once;

    // Sleeps for `delay`, or until the server stops; false when it stopped.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(stop_mutex);
        if (delay == forever) {
            stop_cv.wait(lock, [&] { return stopping; });
            return false;
        }
        return !stop_cv.wait_for(lock, delay, [&] { return stopping; });
    }

    std::shared_ptr<Route> find_route(const std::string& method, const std::string& path) {
        const std::lock_guard lock(mutex);
        auto it = routes.find({method, path});
        if (it == routes.end() && method == "HEAD") {
            it = routes.find({"GET", path});
        }
        return it == routes.end() ? nullptr : it->second;
    }

    static Request convert(const httplib::Request& in) {
        Request out;
        out.method = in.method;
        out.path = in.path;
        out.target = in.target;
        for (const auto& [name, value] : in.headers) {
            if (!is_synthetic_header(name)) {
                out.headers.emplace_back(name, value);
            }
        }
        for (const auto& [name, value] : in.params) {
            out.query.emplace_back(name, value);
        }
        out.body = in.body;
        return out;
    }

    void handle(const httplib::Request& in, httplib::Response& out) {
        auto guard = std::make_shared<InFlight>(*this);
        Request request = convert(in);
        // cpp-httplib would compress chunked text bodies for a client that accepts it;
        // scripted bodies go out byte for byte. The request object is not const itself.
        const_cast<httplib::Request&>(in).headers.erase("Accept-Encoding");
        {
            const std::lock_guard lock(mutex);
            log.push_back(request);
        }
        log_changed.notify_all();

        Reply reply;
        const auto route = find_route(request.method, request.path);
        if (!route) {
            reply = Reply{
                .status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "no route"};
        } else {
            const int call = route->calls++;
            try {
                reply = route->handler(request);
            } catch (const std::exception& e) {
                reply = Reply{
                    .status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = e.what()};
            } catch (...) {
                reply = Reply{.status = 500,
                              .headers = {{"Content-Type", "text/plain"}},
                              .body = "handler failed"};
            }
            if (reply.fault.kind == Fault::Kind::fail_first) {
                if (call < reply.fault.count) {
                    reply = Reply{.status = reply.fault.status};
                } else {
                    reply.fault = Fault{};
                }
            } else if (reply.fault.kind == Fault::Kind::refuse_large_head) {
                if (head_size(request) > reply.fault.bytes) {
                    reply = Reply{.status = reply.fault.status};
                } else {
                    reply.fault = Fault{};
                }
            }
        }
        answer(std::move(reply), request.method == "HEAD", out, std::move(guard));
    }

    void answer(Reply reply, bool head, httplib::Response& out, std::shared_ptr<InFlight> guard) {
        const Fault fault = reply.fault;
        if (fault.kind == Fault::Kind::stall_before_headers) {
            pause(fault.delay);
        }
        out.status = reply.status;
        std::string content_type = "application/octet-stream";
        for (const auto& [name, value] : reply.headers) {
            if (same_text_ignoring_case(name, "Content-Type")) {
                content_type = value;
            } else {
                out.set_header(name, value);
            }
        }
        const auto keep_in_flight = [guard](bool) {};
        if (status_has_no_body(reply.status)) {
            guard->end();
            return;
        }

        auto body = std::make_shared<const std::string>(std::move(reply.body));
        const std::size_t size = body->size();
        const auto write_until = [body](std::size_t offset, std::size_t end,
                                        httplib::DataSink& sink) {
            const std::size_t n = std::min(kWriteSlice, end - offset);
            return sink.write(body->data() + offset, n);
        };

        switch (fault.kind) {
            case Fault::Kind::slow_chunks:
                out.set_chunked_content_provider(
                    content_type,
                    [this, body, fault](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= body->size()) {
                            sink.done();
                            return true;
                        }
                        if (offset > 0 && !pause(fault.delay)) {
                            return false;
                        }
                        const std::size_t n = std::min(fault.bytes, body->size() - offset);
                        return sink.write(body->data() + offset, n);
                    },
                    keep_in_flight);
                return;
            case Fault::Kind::stall_mid_body:
                if (size == 0) {
                    break;
                }
                out.set_content_provider(
                    size, content_type,
                    [this, write_until, fault, size, stalled = false](
                        std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
                        if (!stalled && offset >= fault.bytes) {
                            stalled = true;
                            if (!pause(fault.delay)) {
                                return false;
                            }
                        }
                        return write_until(offset, stalled ? size : std::min(size, fault.bytes),
                                           sink);
                    },
                    keep_in_flight);
                return;
            case Fault::Kind::close_after:
                if (size == 0) {
                    break;
                }
                // Returning false from the provider makes cpp-httplib drop the connection.
                out.set_content_provider(
                    size, content_type,
                    [write_until, limit = std::min(fault.bytes, size)](
                        std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return offset < limit && write_until(offset, limit, sink);
                    },
                    keep_in_flight);
                return;
            case Fault::Kind::wrong_content_length:
                if (fault.bytes == size) {
                    break;
                }
                if (fault.bytes == 0) {
                    // cpp-httplib takes no provider of length 0; the client sees an empty
                    // body either way.
                    out.set_header("Content-Length", "0");
                    out.set_header("Content-Type", content_type);
                    out.set_header("Connection", "close");
                    out.content_provider_resource_releaser_ = keep_in_flight;
                    return;
                }
                // Sends the whole body at once, whatever was declared, then drops the
                // connection so that no later response reads the excess.
                out.set_content_provider(
                    fault.bytes, content_type,
                    [write_until, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        while (offset < size) {
                            if (!write_until(offset, size, sink)) {
                                return false;
                            }
                            offset += std::min(kWriteSlice, size - offset);
                        }
                        return false;
                    },
                    keep_in_flight);
                return;
            case Fault::Kind::none:
            case Fault::Kind::stall_before_headers:
            case Fault::Kind::fail_first:
            case Fault::Kind::refuse_large_head:
                break;
        }

        if (size == 0) {
            out.set_content(std::string(), content_type);
            guard->end();
            return;
        }
        // A head's answer has no body to end the count before its last bytes: it
        // ends before the head goes out.
        if (head) {
            guard->end();
        }
        out.set_content_provider(
            size, content_type,
            [write_until, size, guard](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (size - offset <= kWriteSlice) {
                    guard->end();
                }
                return write_until(offset, size, sink);
            },
            keep_in_flight);
    }

    void start() {
        if (scheme == Scheme::https) {
            const std::shared_ptr<const TestCa> keys = ca;
            http = std::make_unique<httplib::SSLServer>(
                [keys](SSL_CTX& ctx) { return configure_tls(ctx, *keys); });
        } else {
            http = std::make_unique<httplib::Server>();
        }
        if (!http->is_valid()) {
            throw std::runtime_error("testnet: cannot set up the TLS server");
        }
        // cpp-httplib owns the queue it is given.
        http->new_task_queue = [] { return new ThreadPerConnection(); };
        http->set_keep_alive_timeout(kKeepAliveSeconds);
        http->set_read_timeout(kReadWriteSeconds, 0);
        http->set_write_timeout(kReadWriteSeconds, 0);
        // An answer's head and body leave at once: held back for the peer's delayed
        // acknowledgement, each would wait some 40 ms, as no real service makes it.
        http->set_tcp_nodelay(true);
        http->set_socket_options([this](socket_t fd) {
            // Child processes started by a test must not keep the port listening.
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            listen_fd = fd;
        });
        const auto dispatch = [this](const httplib::Request& in, httplib::Response& out) {
            handle(in, out);
        };
        http->Get(".*", dispatch);
        http->Post(".*", dispatch);
        http->Put(".*", dispatch);
        http->Patch(".*", dispatch);
        http->Delete(".*", dispatch);
        http->Options(".*", dispatch);

        if (port == 0) {
            port = http->bind_to_any_port("127.0.0.1");
            if (port <= 0) {
                throw std::runtime_error("testnet: cannot bind 127.0.0.1");
            }
        } else if (!http->bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("testnet: cannot bind 127.0.0.1:" + std::to_string(port));
        }
        // cpp-httplib listens with a backlog of 5; a burst of 40 connections would
        // overflow it and stall clients in SYN retries. Listening again only widens it.
        ::listen(listen_fd, kListenBacklog);

        thread = std::thread([this] {
            // Writes to a connection that the client has dropped must fail with EPIPE,
            // not kill the test process. Worker threads inherit this mask.
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &block, nullptr);
            http->listen_after_bind();
            thread_done = true;
        });
        // stop() only works once the server runs.
        while (!http->is_running() && !thread_done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!http->is_running()) {
            thread.join();
            throw std::runtime_error("testnet: the server did not start");
        }
    }

    static bool configure_tls(SSL_CTX& ctx, const TestCa& keys) {
        const auto read_bio = [](const std::string& pem) {
            return std::unique_ptr<BIO, decltype(&BIO_free)>(
                BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
        };
        auto cert_bio = read_bio(keys.leaf_cert_pem());
        auto key_bio = read_bio(keys.leaf_key_pem());
        if (!cert_bio || !key_bio) {
            return false;
        }
        std::unique_ptr<X509, decltype(&X509_free)> cert(
            PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), &X509_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        return cert && key && SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1 &&
               SSL_CTX_use_certificate(&ctx, cert.get()) == 1 &&
               SSL_CTX_use_PrivateKey(&ctx, key.get()) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
    }

    // cpp-httplib lets a worker wait out its keep-alive limit on an idle connection
    // even after stop(); shutting the accepted sockets down ends those waits at once.
    // Accepted sockets are the ones whose local port is this server's (the listener
    // is already closed, so no other socket of the process can have that port there).
    void end_connections() {
        DIR* dir = ::opendir("/proc/self/fd");
        if (dir == nullptr) {
            return;
        }
        const int dir_fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || fd == dir_fd) {
                continue;
            }
            sockaddr_in local{};
            socklen_t length = sizeof local;
            if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) ==
                    0 &&
                local.sin_family == AF_INET && ntohs(local.sin_port) == port) {
                ::shutdown(static_cast<int>(fd), SHUT_RDWR);
            }
        }
        ::closedir(dir);
    }

    void stop() {
        std::call_once(stop_once, [this] {
            // Connections go down before the stalls wake, so that a stalled request ends
            // without an answer rather than with a late one.
            http->stop();
            end_connections();
            {
                const std::lock_guard lock(stop_mutex);
                stopping = true;
            }
            stop_cv.notify_all();
            if (thread.joinable()) {
                thread.join();
            }
        });
    }
};

Server::Server(Scheme scheme) : Server(scheme, TestCa::shared()) {}

Server::Server(Scheme scheme, std::shared_ptr<const TestCa> ca)
    : Server(scheme, std::move(ca), 0) {}

Server::Server(Scheme scheme, std::shared_ptr<const TestCa> ca, int port)
    : impl_(std::make_unique<Impl>()) {
    if (!ca) {
        throw std::invalid_argument("testnet::Server needs a CA");
    }
    if (port < 0 || port > 65535) {
        throw std::invalid_argument("testnet::Server: no such port");
    }
    impl_->scheme = scheme;
    impl_->ca = std::move(ca);
    impl_->port = port;
    impl_->start();
}

Server::~Server() {
    stop();
}

void Server::stop() {
    impl_->stop();
}

int Server::port() const {
    return impl_->port;
}

std::string Server::base_url() const {
    return std::string(impl_->scheme == Scheme::https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string Server::url(std::string_view path) const {
    std::string out = base_url();
    if (!path.starts_with('/')) {
        out += '/';
    }
    out += path;
    return out;
}

const TestCa& Server::ca() const {
    return *impl_->ca;
}

void Server::route(std::string method, std::string path, Reply reply) {
    route(std::move(method), std::move(path),
          Handler([reply = std::move(reply)](const Request&) { return reply; }));
}

void Server::route(std::string method, std::string path, Handler handler) {
    auto entry = std::make_shared<Impl::Route>();
    entry->handler = std::move(handler);
    const std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = std::move(entry);
}

std::vector<Request> Server::requests() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::size_t Server::request_count() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->log.size();
}

bool Server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->log_changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

std::size_t Server::peak_in_flight() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->peak;
}

void Server::clear_log() {
    const std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
    impl_->peak = impl_->in_flight;
}

}  // namespace zolvantia::testnet
