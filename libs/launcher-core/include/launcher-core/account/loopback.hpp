#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "launcher-core/error.hpp"

namespace zolvantia::core {

// The limits of a hand-off listener. The defaults are the launcher's; tests
// shorten them.
struct ListenerOptions {
    // The listener's whole life.
    std::chrono::milliseconds lifetime{std::chrono::seconds(180)};
    // Everything of one connection, from its accept to the end of the answer, so a
    // peer that trickles bytes cannot hold the listener.
    std::chrono::milliseconds connection_deadline{2000};
    // Connections accepted in all; the listener ends after the last one.
    std::size_t max_connections = 64;
    // Connections served at once; more wait in the system's queue.
    std::size_t max_open = 8;
    // How long the thread waits between looks at the cancel flag and its deadline.
    std::chrono::milliseconds idle_pause{25};
};

// The hand-off listener of one Discord sign-in: an HTTP/1.x listener on
// 127.0.0.1 at a port the system chooses, on a detached thread of its own, that
// takes one well-formed GET of its secret path with a one-time `code` and then
// stops. Destroying the handle tells the thread to stop; the code slot lives on as
// long as either side holds it.
class LoopbackListener {
  public:
    LoopbackListener(LoopbackListener&&) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) noexcept;
    ~LoopbackListener();

    // "http://127.0.0.1:{port}/zolv-id/discord/{nonce}", the return address the
    // account service sends the browser to. It carries the nonce: never shown or
    // logged.
    const std::string& redirect_url() const { return redirect_url_; }

    // The code received so far; it stays in the slot, so later calls give it again.
    std::optional<std::string> take_login_code() const;

    // Whether the thread has ended and closed the port.
    bool finished() const;

    struct Shared;

  private:
    friend Result<LoopbackListener> start_loopback_listener(const ListenerOptions& options);
    LoopbackListener(std::shared_ptr<Shared> shared, std::string redirect_url);

    std::shared_ptr<Shared> shared_;
    std::string redirect_url_;
};

// Binds, draws the nonce, starts the thread and returns at once. A socket failure
// is Io.
Result<LoopbackListener> start_loopback_listener(const ListenerOptions& options = {});

}  // namespace zolvantia::core
