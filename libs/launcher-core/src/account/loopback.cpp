/*
 * Receives the browser's redirect after sign-in on a private HTTP endpoint at 127.0.0.1.
 * start_loopback_listener binds a kernel-chosen loopback port, builds a redirect URL with a random
 * path, and hands the socket to a detached thread running serve_loopback; the returned
 * LoopbackListener keeps only that URL and a shared block. The thread accepts loopback peers,
 * reads each request up to the end of its header, stores at most one well-formed code in Shared
 * and answers every request it decides. It ends on an accepted code, cancel, lifetime, connection
 * limits or a socket failure. The owner reads the code through take_login_code and stops the
 * thread by destroying or reassigning the listener.
 */
#include "launcher-core/account/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>

#include "account/account_text.hpp"
#include "json/utf8.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"
#include "url/url.hpp"

namespace zolvantia::core {

// Held by both the listener and the thread, so it outlives whichever of them ends first.
struct LoopbackListener::Shared {
    std::mutex mutex;
    std::optional<std::string> code;  // guarded by mutex; written once
    // Set by the listener's destructor or move assignment; the thread checks it once per round, so
    // it stops after at most one poll wait.
    std::atomic<bool> cancel{false};
    // Set by the thread only after its sockets are closed.
    std::atomic<bool> finished{false};
};

namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

// Requests are read in 1024-byte pieces, and reading stops once 8192 bytes are held; the check
// comes before each piece, so a buffer can reach 9215 bytes.
constexpr std::size_t kReadPiece = 1024;
constexpr std::size_t kReadStop = 8192;

constexpr std::string_view kDonePage =
    "<!doctype html><meta charset=utf-8><title>ZOLV ID</title><h1>Вход передан твоему "
    "лаунчеру.</h1><p>Вернись в ZOLVANTIA. Это окно можно закрыть.</p>";
constexpr std::string_view kRefusedPage = "Попытка входа не подтверждена.";

// A handed-over code gets the full page with 200, and anything else a short 404 text.
// Content-Length counts UTF-8 bytes, not characters, and Connection: close matches the server
// dropping each connection after one answer.
std::string response(bool accepted) {
    const std::string_view body = accepted ? kDonePage : kRefusedPage;
    std::string out = accepted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "Referrer-Policy: no-referrer\r\n";
    out +=
        "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'; base-uri "
        "'none'\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// Matches the Unicode White_Space code points, so non-ASCII spaces also split request-line tokens.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Re-encodes one code point: U+044F, for example, gives 0xD1 0x8F. Inputs come from decode_utf8.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code a request hands over, or nothing when it is not exactly the expected
// GET of `path` with one `code` field.
std::optional<std::string> code_of(std::string_view request, std::string_view path) {
    // The header must be complete and the whole request valid UTF-8 before the request line is
    // examined.
    if (request.find("\r\n\r\n") == std::string_view::npos || !json::is_valid_utf8(request)) {
        return std::nullopt;
    }
    std::string_view line = request.substr(0, request.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const auto points = json::decode_utf8(line);
    if (!points) {
        return std::nullopt;
    }
    // Runs of white space collapse, so a request line with doubled spaces still splits into three
    // tokens.
    std::vector<std::string> tokens;
    bool in_token = false;
    for (const char32_t c : *points) {
        if (is_white_space(c)) {
            in_token = false;
            continue;
        }
        if (!in_token) {
            tokens.emplace_back();
            in_token = true;
        }
        append_utf8(tokens.back(), c);
    }
    // The request line needs exactly three tokens: GET, a target starting with '/', and HTTP/1.1
    // or HTTP/1.0.
    if (tokens.size() != 3 || tokens[0] != "GET" || !tokens[1].starts_with('/') ||
        (tokens[2] != "HTTP/1.1" && tokens[2] != "HTTP/1.0")) {
        return std::nullopt;
    }
    // The target is placed on a fixed loopback base only so that the URL parser can split it into
    // path, query and fragment.
    auto target = url::Url::parse("http://127.0.0.1" + tokens[1]);
    // The path must equal the listener's random path, and a fragment or a missing query refuses
    // the request.
    if (!target || target->pathname() != path || target->fragment() || !target->query()) {
        return std::nullopt;
    }
    auto fields = account_text::form_fields(*target->query());
    // The query must be one field named code with an is_token43 value, so "?code=A&state=B" is
    // refused.
    if (fields.size() != 1 || fields[0].first != "code" ||
        !account_text::is_token43(fields[0].second)) {
        return std::nullopt;
    }
    return std::move(fields[0].second);
}

// One accepted client. answering switches it from reading to writing, sent counts the bytes of out
// already written, and accepted marks the connection whose code was taken.
struct Connection {
    UniqueFd fd;
    // Once this passes, the request is decided as it stands and the connection is dropped after
    // one write attempt.
    Clock::time_point deadline;
    std::string in;
    std::string out;
    std::size_t sent = 0;
    bool answering = false;
    bool accepted = false;
};

bool peer_is_loopback(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    return false;
}

// Decides on a request once it is complete, broken off, too long or out of time.
// Several connections can be decided in one round: only the code that fills the
// empty slot is handed over and told so; any later one is refused like a bad
// request, since its sign-in will not go on.
void decide(Connection& c, std::string_view path, LoopbackListener::Shared& shared) {
    auto code = code_of(c.in, path);
    c.accepted = false;
    if (code) {
        // The mutex covers only the empty check and the write, so take_login_code never sees half
        // a code.
        std::lock_guard lock(shared.mutex);
        if (!shared.code) {
            shared.code = std::move(*code);
            c.accepted = true;
        }
    }
    c.out = response(c.accepted);
    c.answering = true;
}

// Reads what has arrived; true once the request is ready to be decided.
bool read_some(Connection& c) {
    // Example: 3000 bytes already waiting are read as three pieces, and the call returns true when
    // the blank line appears. A request that stops short returns false on EAGAIN, and the next
    // round appends the rest.
    while (c.in.size() < kReadStop) {
        char piece[kReadPiece];
        const ssize_t got = ::recv(c.fd.get(), piece, sizeof piece, 0);
        if (got > 0) {
            c.in.append(piece, static_cast<std::size_t>(got));
            if (c.in.size() >= 4 && c.in.find("\r\n\r\n") != std::string::npos) {
                return true;
            }
            continue;
        }
        // EINTR retries. A zero read (the peer closed) or any error other than EAGAIN ends
        // reading, and the request is decided as it stands.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        return true;  // closed by the peer, or a failed read
    }
    return true;
}

// Sends what it can; true once the connection is done with.
bool write_some(Connection& c) {
    while (c.sent < c.out.size()) {
        // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE in the process.
        const ssize_t put =
            ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (put > 0) {
            c.sent += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        return true;  // the rest is abandoned
    }
    return true;
}

void serve_loopback(UniqueFd listening, std::string path,
                    std::shared_ptr<LoopbackListener::Shared> shared, ListenerOptions options) {
    // lifetime caps the thread's whole life, separately from each connection's deadline.
    const auto end_of_life = Clock::now() + options.lifetime;
    std::size_t accepted_count = 0;
    std::list<Connection> open;
    bool done = false;

    while (!done) {
        if (shared->cancel.load() || Clock::now() >= end_of_life) {
            break;
        }
        // All allowed connections have been accepted and served, so no code can arrive any more.
        if (accepted_count >= options.max_connections && open.empty()) {
            break;
        }
        // Accepting pauses while max_open connections are open and stops after max_connections in
        // total, refused non-loopback peers included.
        const bool may_accept =
            accepted_count < options.max_connections && open.size() < options.max_open;

        std::vector<pollfd> watched;
        if (may_accept) {
            // The listening socket, when present, is always watched[0], which the accept check
            // below relies on.
            watched.push_back({listening.get(), POLLIN, 0});
        }
        auto wait = options.idle_pause;
        const auto now = Clock::now();
        for (const Connection& c : open) {
            watched.push_back({c.fd.get(), static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now);
            // Poll waits for the idle pause or the nearest connection deadline, whichever is
            // sooner, never below zero: with a 200 ms pause and one connection 50 ms from its
            // deadline, it waits 50 ms.
            wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
        }
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
        // EINTR counts as a wake-up, and any other poll failure ends the thread.
        if (ready < 0 && errno != EINTR) {
            break;
        }

        if (may_accept && (watched[0].revents & POLLIN) != 0) {
            sockaddr_storage peer{};
            socklen_t peer_size = sizeof peer;
            // Accepted sockets are non-blocking, so read_some and write_some return on EAGAIN
            // instead of stalling the loop.
            const int fd = ::accept4(listening.get(), reinterpret_cast<sockaddr*>(&peer),
                                     &peer_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                ++accepted_count;
                UniqueFd connection(fd);
                if (peer_is_loopback(peer)) {
                    Connection c;
                    c.fd = std::move(connection);
                    c.deadline = Clock::now() + options.connection_deadline;
                    open.push_back(std::move(c));
                }
                // Any other peer is closed without an answer.
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                       errno != ECONNABORTED) {
                break;
            }
        }

        // Every open connection is tried each round whatever poll reported; an idle one costs only
        // an EAGAIN.
        for (auto it = open.begin(); it != open.end();) {
            Connection& c = *it;
            bool finished_with = false;
            const bool expired = Clock::now() >= c.deadline;
            if (!c.answering) {
                // An expired connection is decided with whatever has arrived.
                if (read_some(c) || expired) {
                    decide(c, path, *shared);
                    finished_with = write_some(c) || expired;
                }
            } else {
                finished_with = write_some(c) || expired;
            }
            if (finished_with) {
                // done is set only once the accepted connection's answer is fully sent or its
                // deadline passes. The rest of this round is still handled, then the loop ends.
                if (c.accepted) {
                    done = true;
                }
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The listening socket and every open connection close here.
    open.clear();
    listening.reset();
    // Stored last, after the listening socket and every connection are closed.
    shared->finished.store(true);
}

}  // namespace

LoopbackListener::LoopbackListener(std::shared_ptr<Shared> shared, std::string redirect_url)
    : shared_(std::move(shared)), redirect_url_(std::move(redirect_url)) {}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept = default;

// The listener being replaced cancels its own thread before it takes over the other's shared
// block, which leaves `other` empty.
LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
    if (this != &other) {
        if (shared_) {
            shared_->cancel.store(true);
        }
        shared_ = std::move(other.shared_);
        redirect_url_ = std::move(other.redirect_url_);
    }
    return *this;
}

// Only signals the thread; it does not wait for the detached thread to end.
LoopbackListener::~LoopbackListener() {
    if (shared_) {
        shared_->cancel.store(true);
    }
}

// Returns a copy and leaves the code in place, so every call after the code arrives sees the same
// value.
std::optional<std::string> LoopbackListener::take_login_code() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->code;
}

bool LoopbackListener::finished() const {
    return shared_->finished.load();
}

Result<LoopbackListener> start_loopback_listener(const ListenerOptions& options) {
    UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listening) {
        return std::unexpected(CoreError::io_os(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening.get(), 16) != 0) {
        return std::unexpected(CoreError::io_os(errno));
    }
    // getsockname reads back the chosen port for the redirect URL.
    socklen_t size = sizeof address;
    if (::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return std::unexpected(CoreError::io_os(errno));
    }
    // The path carries 32 random bytes in base64url, and code_of accepts only requests for exactly
    // that path.
    auto nonce = account_text::random_bytes(32);
    if (!nonce) {
        return std::unexpected(nonce.error());
    }
    std::string path = "/zolv-id/discord/" + account_text::base64url(*nonce);
    std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;

    auto shared = std::make_shared<LoopbackListener::Shared>();
    // The thread takes sole ownership of the listening socket and holds its own reference to
    // shared.
    auto started = platform::start_thread(
        [listening = std::move(listening), path = std::move(path), shared, options]() mutable {
            serve_loopback(std::move(listening), std::move(path), shared, options);
        });
    if (!started) {
        return std::unexpected(CoreError::io_os(started.error().code()));
    }
    // Detached: the thread ends by itself through the cancel flag, its lifetime or its limits.
    started->detach();
    return LoopbackListener(std::move(shared), std::move(redirect));
}

}  // namespace zolvantia::core
