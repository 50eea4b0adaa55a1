#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener.hpp"
#include "shell/command_handler.hpp"
#include "shell/window_size.hpp"

namespace zolvantia::shell {

namespace detail {
struct Core;
}

// The page's own origin: the embedded files are served from here and only a
// page of this origin may use the bridge.
inline constexpr std::string_view page_scheme = "zolvantia";
inline constexpr std::string_view page_origin = "zolvantia://app";
inline constexpr std::string_view page_start = "zolvantia://app/index.html";

struct HostOptions {
    std::string title = "ZOLVANTIA";
    // Opens addresses of link clicks; a GioOpener when none is given.
    std::shared_ptr<platform::Opener> opener;
#ifdef ZV_RELEASE
    static constexpr bool developer_extras = false;
#else
    // The web inspector; never available in a release build.
    bool developer_extras = true;
#endif
    // How often the page's process weighs its own memory and, above its limit,
    // gives back caches, garbage and free heap (seconds).
    double page_memory_poll = 15;
    // A page whose process ends more than three times within this span is not
    // loaded again by itself: the window says so and offers to load it again.
    std::chrono::seconds page_crash_span{60};
};

// Sends events to every page of a host, from any thread. It does not keep the
// host alive: after the host is gone, emit() does nothing.
class Emitter {
  public:
    Emitter() = default;
    explicit Emitter(std::weak_ptr<detail::Core> core) : core_(std::move(core)) {}
    // Delivers `payload_json` (JSON text) to every listener of `event`.
    void emit(std::string_view event, std::string_view payload_json) const;

  private:
    std::weak_ptr<detail::Core> core_;
};

// The native window "main" with the embedded page and the bridge. Made, used
// and destroyed on the main thread; emit() and replies may come from any thread.
class Host {
  public:
    // Starts GTK when needed and builds the window (not yet shown) with its
    // webview; the page loads when the window is shown, or earlier through
    // load_page(). An error text when there is no display or the embedded page
    // is damaged.
    static std::expected<std::unique_ptr<Host>, std::string> create(
        std::shared_ptr<CommandHandler> handler, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Sizes the window to the work area of the monitor it is on and centres it
    // there; a window on no monitor keeps 1240 by 900. Answers the size set.
    WindowSize fit_to_monitor();
    // Starts loading the page (once) while the window may still be hidden: its
    // web process starts and the page runs while the rest of the start-up goes
    // on. The calls of the page wait in the main loop until it runs.
    void load_page();
    // Shows the window and loads the page (once).
    void show();
    // Shows the window and runs the main loop until the window is closed.
    void run();
    // Closes the window as the user would.
    void close();
    // A modal error dialog with `message`; returns when the user closed it.
    // From then on the page's calls are no longer served.
    void show_fatal_dialog(std::string_view message);

    void emit(std::string_view event, std::string_view payload_json) const;
    Emitter emitter() const;
    platform::Opener& opener() const;

#ifndef ZV_RELEASE
    // Test hooks, absent from release builds.
    struct TestResource {
        std::string uri;
        int status = 0;
        std::string mime_type;
        std::string content_security_policy;
    };
    // Runs the main loop until `done` answers true or the time is up.
    bool test_wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Waits until the page finished loading.
    bool test_wait_loaded(std::chrono::milliseconds timeout);
    // How many loads of the page have finished so far.
    std::uint64_t test_finished_loads() const;
    // Runs `body` in the page as the body of an async function and answers its
    // result: a string as its text, any other value as JSON text (without its
    // keys' order); an exception as the error.
    std::expected<std::string, std::string> test_call(std::string_view body,
                                                      std::chrono::milliseconds timeout);
    // Saves a picture of the page's visible part as PNG.
    bool test_snapshot(const std::string& png_path, std::chrono::milliseconds timeout);
    std::string test_current_uri() const;
    // Navigations and new windows that the host refused, by address.
    std::vector<std::string> test_refused_navigations() const;
    // The events the page listens to now, in the order it subscribed them.
    std::vector<std::string> test_listened_events() const;
    // Script messages dropped because they came from another origin.
    int test_foreign_messages() const;
    // Responses of the main page and its sub-resources, in load order.
    std::vector<TestResource> test_resources() const;
    // Loads `html` as if it came from `base_uri`, past the navigation rule, to
    // show what a foreign page can and cannot do.
    void test_load_foreign_html(std::string_view html, std::string_view base_uri);
    // Loads `uri` in the webview through the ordinary navigation rule.
    void test_load_uri(std::string_view uri);
    // Keeps the requests for the page's files whose path ends with `suffix`
    // unanswered until test_release_held(), which serves them (or, when not
    // `served`, fails them) and holds no more.
    void test_hold_files(std::string suffix);
    void test_release_held(bool served = true);
    WindowSize test_window_size() const;
#endif

  private:
    explicit Host(std::shared_ptr<detail::Core> core);
    std::shared_ptr<detail::Core> core_;
};

// A modal error dialog without a host window, for a start that fails before
// the window exists. False when GTK cannot start (no display).
bool show_fatal_dialog(std::string_view message);

}  // namespace zolvantia::shell
