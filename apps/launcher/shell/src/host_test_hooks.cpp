// The test hooks of the host; a release build has none.
#ifndef ZV_RELEASE

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core.hpp"

namespace zolvantia::shell {

namespace detail {

namespace {

// Adds one entry to core.resources for each finished resource. Status, media type and CSP stay at
// their defaults when there is no response or no such header. Entries build up across loads and
// are never cleared here.
void on_resource_finished(WebKitWebResource* resource, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    Host::TestResource record;
    record.uri = webkit_web_resource_get_uri(resource);
    if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
        record.status = static_cast<int>(webkit_uri_response_get_status_code(response));
        if (const char* mime = webkit_uri_response_get_mime_type(response)) {
            record.mime_type = mime;
        }
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
            if (const char* csp =
                    soup_message_headers_get_one(headers, "Content-Security-Policy")) {
                record.content_security_policy = csp;
            }
        }
    }
    core.resources.push_back(std::move(record));
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                              gpointer data) {
    // Each resource that starts loading gets its own "finished" handler, which carries the same
    // core pointer.
    g_signal_connect(resource, "finished", G_CALLBACK(on_resource_finished), data);
}

}  // namespace

void connect_test_records(Core& core, PageView& page) {
    g_signal_connect(page.view, "resource-load-started", G_CALLBACK(on_resource_load_started),
                     &core);
}

}  // namespace detail

using detail::Core;
using detail::PageView;

// Runs the default main loop until `done` holds or the timeout passes. It returns `done()` once
// more, so a result that lands on the last iteration still counts. With a zero timeout no
// iteration runs and only `done()` is checked.
bool Host::test_wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A tick wakes the blocking iteration so that the deadline is seen. It runs
    // below every other source: an iteration dispatches only the most urgent of
    // those ready, and a tick that is due at every iteration (when `done` takes
    // longer than the tick, as reading the window's pixels does on a busy
    // machine) would keep GTK from ever painting the window.
    const guint tick = g_timeout_add_full(
        G_PRIORITY_LOW, 10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
        nullptr);
    // Each blocking iteration waits for some source to dispatch, and the 10 ms tick makes sure
    // that happens even when nothing else is ready.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    // The tick is removed so that it does not outlive the wait.
    g_source_remove(tick);
    return done();
}

std::uint64_t Host::test_finished_loads() const {
    PageView* page = core_->main();
    // Returns zero when there is no main page.
    return page ? page->finished_loads : 0;
}

bool Host::test_wait_loaded(std::chrono::milliseconds timeout) {
    return test_wait(
        [this] {
            PageView* page = core_->main();
            return page && page->loaded;
        },
        timeout);
}

namespace {

// Shared by test_call and its callback. The default error stays in place when the callback has not
// run by the deadline.
struct CallState {
    bool done = false;
    std::expected<std::string, std::string> result = std::unexpected(std::string("timed out"));
};

void on_call_finished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the heap shared_ptr that test_call allocated and frees it on return. Because the
    // state is shared, it stays valid even when test_call has already timed out and returned.
    std::unique_ptr<std::shared_ptr<CallState>> state(
        static_cast<std::shared_ptr<CallState>*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, &error);
    // Strings come back as their raw text. Any other value comes back as JSON, or "null" if it
    // cannot be serialised. A failure carries the GError message, or "no result".
    if (!value) {
        (*state)->result = std::unexpected(std::string(error ? error->message : "no result"));
    } else if (jsc_value_is_string(value)) {
        g_autofree char* text = jsc_value_to_string(value);
        (*state)->result = std::string(text ? text : "");
    } else {
        g_autofree char* json = jsc_value_to_json(value, 0);
        (*state)->result = std::string(json ? json : "null");
    }
    (*state)->done = true;
}

// `saved` is true only when a PNG was actually written to `path`.
struct SnapshotState {
    bool done = false;
    bool saved = false;
    std::string path;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<SnapshotState>> state(
        static_cast<std::shared_ptr<SnapshotState>*>(data));
    g_autoptr(GError) error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // When there is no surface, `saved` stays false and only `done` is set.
    if (surface) {
        (*state)->saved =
            cairo_surface_write_to_png(surface, (*state)->path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
    }
    (*state)->done = true;
}

}  // namespace

std::expected<std::string, std::string> Host::test_call(std::string_view body,
                                                        std::chrono::milliseconds timeout) {
    PageView* page = core_->main();
    if (!page || !page->view)
        return std::unexpected(std::string("no page"));
    auto state = std::make_shared<CallState>();
    const std::string text(body);
    // `body` is passed as a function body with no arguments, world, source URI or cancellable.
    webkit_web_view_call_async_javascript_function(
        page->view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
        nullptr, on_call_finished, new std::shared_ptr<CallState>(state));
    // The return value of the wait is not needed. On a timeout the state still holds its "timed
    // out" error.
    test_wait([&] { return state->done; }, timeout);
    return state->result;
}

bool Host::test_snapshot(const std::string& png_path, std::chrono::milliseconds timeout) {
    PageView* page = core_->main();
    if (!page || !page->view)
        return false;
    auto state = std::make_shared<SnapshotState>();
    state->path = png_path;
    // Captures only the visible region. The result is read from the shared state whatever the wait
    // returns.
    webkit_web_view_get_snapshot(page->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                 new std::shared_ptr<SnapshotState>(state));
    test_wait([&] { return state->done; }, timeout);
    return state->saved;
}

std::string Host::test_current_uri() const {
    PageView* page = core_->main();
    // Empty when there is no view.
    return page && page->view ? page->committed_uri : "";
}

std::vector<std::string> Host::test_refused_navigations() const {
    return core_->refused;
}

std::vector<std::string> Host::test_listened_events() const {
    std::vector<std::string> events;
    if (PageView* page = core_->main()) {
        // One entry per listener, so an event with several listeners appears several times.
        for (const auto& [id, listener] : page->listeners)
            events.push_back(listener.event);
    }
    return events;
}

int Host::test_foreign_messages() const {
    return core_->foreign_messages;
}

std::vector<Host::TestResource> Host::test_resources() const {
    return core_->resources;
}

void Host::test_load_foreign_html(std::string_view html, std::string_view base_uri) {
    PageView* page = core_->main();
    if (!page || !page->view)
        return;
    // on_decide_policy lets through exactly one navigation to this address and then forgets it, so
    // any later navigation there is refused again.
    core_->foreign_once = std::string(base_uri);
    page->load_started = true;
    webkit_web_view_load_html(page->view, std::string(html).c_str(), std::string(base_uri).c_str());
}

void Host::test_load_uri(std::string_view uri) {
    PageView* page = core_->main();
    if (!page || !page->view)
        return;
    page->load_started = true;
    webkit_web_view_load_uri(page->view, std::string(uri).c_str());
}

// From now on, scheme requests whose path ends with `suffix` are parked in core->held instead of
// being answered.
void Host::test_hold_files(std::string suffix) {
    core_->hold_suffix = std::move(suffix);
}

void Host::test_release_held(bool served) {
    // The suffix is cleared first so that new requests are served normally. std::exchange empties
    // the held list before any parked request is finished.
    core_->hold_suffix.clear();
    for (auto& [request, path] : std::exchange(core_->held, {})) {
        if (served) {
            // With `served`, each parked request gets its asset. Otherwise it fails with
            // G_IO_ERROR_FAILED.
            detail::finish_scheme_request(request.get(), serve_asset(core_->assets, path));
            continue;
        }
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "held back by the test");
        webkit_uri_scheme_request_finish_error(request.get(), error);
    }
}

WindowSize Host::test_window_size() const {
    PageView* page = core_->main();
    // Stays {0, 0} when there is no window.
    WindowSize size{0, 0};
    if (page && page->window)
        gtk_window_get_size(GTK_WINDOW(page->window), &size.width, &size.height);
    return size;
}

}  // namespace zolvantia::shell

#endif
