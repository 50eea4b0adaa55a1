#pragma once

// What the host's parts share: the window with its page, and the state behind
// them. Made, used and destroyed on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/asset_store.hpp"
#include "shell/host.hpp"

namespace zolvantia::shell::detail {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct Listener {
    std::string event;
    std::uint32_t handle = 0;
    std::string document;
};

// One window with its webview. The host has one, "main"; events go to all.
struct PageView {
    std::uint64_t id = 0;
    GtkWidget* window = nullptr;  // null once GTK destroyed it
    WebKitWebView* view = nullptr;
    // What the window shows: the webview or, when the page's process keeps
    // ending, the notice of it with the button that loads the page again.
    GtkWidget* pages = nullptr;
    GtkWidget* stopped = nullptr;
    GObjectPtr<WebKitUserContentManager> content;
    // Counts page loads: answers and listeners belong to one load of the page.
    std::uint64_t generation = 0;
    std::map<std::uint32_t, Listener> listeners;
    std::uint32_t next_listener = 1;
    // The address of the document now shown. The view's own address changes
    // as soon as a navigation starts, while the old document still runs.
    std::string committed_uri;
    bool load_started = false;
    bool loaded = false;
    std::uint64_t finished_loads = 0;
    // When the page was last loaded again after its web process ended.
    std::deque<std::chrono::steady_clock::time_point> crash_reloads;
};

struct Core : std::enable_shared_from_this<Core> {
    std::shared_ptr<CommandHandler> handler;
    std::shared_ptr<platform::Opener> opener;
    AssetStore assets;
    GObjectPtr<WebKitWebContext> context;
    std::vector<std::unique_ptr<PageView>> views;
    std::uint64_t next_view = 1;
    bool serving = true;
    GMainLoop* loop = nullptr;
    bool closed = false;
    std::chrono::seconds crash_span{60};

#ifndef ZV_RELEASE
    std::vector<std::string> refused;
    int foreign_messages = 0;
    std::vector<Host::TestResource> resources;
    std::optional<std::string> foreign_once;
    // Requests for the page's files whose path ends so, kept unanswered.
    std::string hold_suffix;
    std::vector<std::pair<GObjectPtr<WebKitURISchemeRequest>, std::string>> held;
#endif

    PageView* find(std::uint64_t id) {
        for (auto& view : views) {
            if (view->id == id)
                return view.get();
        }
        return nullptr;
    }
    PageView* main() {
        return views.empty() ? nullptr : views.front().get();
    }
    PageView* of_view(WebKitWebView* view) {
        for (auto& page : views) {
            if (page->view == view)
                return page.get();
        }
        return nullptr;
    }

    void evaluate(PageView& page, const std::string& script) {
        if (!page.view)
            return;
        webkit_web_view_evaluate_javascript(page.view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // One answer of a call, and one event, to the pages (bridge_messages.cpp).
    void deliver_reply(std::uint64_t view, std::uint64_t generation, const std::string& document,
                       std::int64_t call, bool ok, const std::string& text);
    void deliver_event(const std::string& event, const std::string& payload_json);
    // The window is gone for good (host.cpp).
    void shutdown();
};

// Whether `uri` is of the page's own origin (page_scheme.cpp).
bool is_own_origin(const char* uri);

// The page's own files under its scheme, on `context` (page_scheme.cpp).
void register_page_scheme(Core& core, WebKitWebContext* context);
// Answers a request of the page's scheme with `served` (page_scheme.cpp).
void finish_scheme_request(WebKitURISchemeRequest* request, ServedFile served);

// The bridge of a page: its script, injected before the page's own, and the
// channel of its calls (bridge_messages.cpp).
GObjectPtr<WebKitUserContentManager> make_bridge(Core& core);

// Where the page may go and what it may open (navigation.cpp).
void connect_navigation(Core& core, PageView& page);

// A page whose web process ends is loaded again, and when it keeps ending the
// window says so in its place (page_crash.cpp).
void connect_crash_reload(Core& core, PageView& page);
GtkWidget* make_stopped_notice(Core& core);

// The web context of the host's pages (web_context.cpp).
GObjectPtr<WebKitWebContext> make_web_context(Core& core, const HostOptions& options);

// The window "main" with its view, not yet shown (window.cpp).
std::unique_ptr<PageView> make_page(Core& core, const HostOptions& options);
void style_windows();
// Adds `css` to the look of every window of the screen (window.cpp).
void add_screen_style(const char* css);

#ifndef ZV_RELEASE
// What the test hooks record of a page (host_test_hooks.cpp).
void connect_test_records(Core& core, PageView& page);
#endif

}  // namespace zolvantia::shell::detail
