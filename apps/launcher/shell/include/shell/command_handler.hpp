#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zolvantia::shell {

namespace detail {
struct ReplyTarget;
}

// The one answer to one call of the page. It may be given from any thread; the
// host carries it to the main loop and on to the page that made the call. The
// first answer counts and later ones are ignored. A Reply that is dropped
// without an answer fails the call with a text that names the command, so that
// the page never waits for ever.
class Reply {
  public:
    explicit Reply(std::shared_ptr<detail::ReplyTarget> target);
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // The command's result as JSON text ("null" for none). False when the call
    // was already answered.
    bool resolve(std::string json);
    // The command's failure: the message reaches the page as this exact string.
    bool reject(std::string message);
    // resolve() for a value, reject() for an error.
    bool operator()(std::expected<std::string, std::string> outcome);

    // Whether the call is still waiting for its answer.
    bool pending() const;

  private:
    std::shared_ptr<detail::ReplyTarget> target_;
};

// What the page's calls are handed to. The host calls dispatch() on the main
// thread, one call at a time, in the order the page made them.
class CommandHandler {
  public:
    virtual ~CommandHandler() = default;

    // One call of the page: the command name as sent, the argument object as
    // JSON text ("{}" when none was given) and its reply. Answers true when the
    // command is known; it then owns the reply and answers it now or later, on
    // any thread. Answers false for an unknown name without touching the reply:
    // the host then refuses the call itself.
    virtual bool dispatch(std::string_view command, std::string_view args_json, Reply& reply) = 0;
};

}  // namespace zolvantia::shell
