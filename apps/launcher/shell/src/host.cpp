#include "shell/host.hpp"

#include <EGL/egl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bridge_script.hpp"
#include "main_loop.hpp"
#include "platform/gio_opener.hpp"
#include "platform/memory.hpp"
#include "shell/asset_store.hpp"
#include "shell/js_string.hpp"

namespace zolvantia::shell {

namespace detail {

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
    // Gives back memory once the window has rested this long after its last
    // work: a page load, a call, an answer, an event or a click of the player.
    guint rest_timer = 0;
    guint rest_delay = 10;
    bool closed = false;
    std::chrono::seconds crash_span{60};

#ifndef ZV_RELEASE
    std::vector<std::string> refused;
    int foreign_messages = 0;
    // Times the page's process said it gave back memory.
    int page_releases = 0;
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

    void evaluate(PageView& page, const std::string& script) {
        if (!page.view)
            return;
        webkit_web_view_evaluate_javascript(page.view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // Work happened: the window rests again `rest_delay` seconds from now.
    void note_activity() {
        if (closed)
            return;
        if (rest_timer != 0)
            g_source_remove(rest_timer);
        rest_timer = g_timeout_add_seconds(
            rest_delay,
            [](gpointer data) -> gboolean {
                static_cast<Core*>(data)->rest();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // What the work before left resident goes back, here and in the pages'
    // processes: free heap, and library pages that only ran for that work.
    void rest() {
        rest_timer = 0;
        platform::release_idle_memory();
        for (auto& page : views) {
            if (!page->view)
                continue;
            webkit_web_view_send_message_to_page(
                page->view, webkit_user_message_new(page_release_message.data(), nullptr), nullptr,
                nullptr, nullptr);
        }
    }

    void deliver_reply(std::uint64_t view, std::uint64_t generation, const std::string& document,
                       std::int64_t call, bool ok, const std::string& text) {
        note_activity();
        PageView* page = find(view);
        // A reply for an earlier load of the page has nobody left to wait for it.
        if (!page || page->generation != generation)
            return;
        evaluate(*page, "window.__zolvantia_receive__ && window.__zolvantia_receive__.reply(" +
                            js_string_literal(document) + ", " + std::to_string(call) + ", " +
                            (ok ? "true" : "false") + ", " + js_string_literal(text) + ");");
    }

    void deliver_event(const std::string& event, const std::string& payload_json) {
        note_activity();
        for (auto& page : views) {
            std::string targets;
            for (const auto& [id, listener] : page->listeners) {
                if (listener.event != event)
                    continue;
                if (!targets.empty())
                    targets += ",";
                targets += '[';
                targets += std::to_string(listener.handle);
                targets += ',';
                targets += std::to_string(id);
                targets += ',';
                targets += js_string_literal(listener.document);
                targets += ']';
            }
            if (targets.empty())
                continue;
            evaluate(*page, "window.__zolvantia_receive__ && window.__zolvantia_receive__.event(" +
                                js_string_literal(event) + ", " + js_string_literal(payload_json) +
                                ", [" + targets + "]);");
        }
    }

    void shutdown() {
        closed = true;
        for (auto& page : views) {
            if (page->content)
                g_signal_handlers_disconnect_by_data(page->content.get(), this);
            if (page->view)
                g_signal_handlers_disconnect_by_data(page->view, this);
            if (page->window) {
                g_signal_handlers_disconnect_by_data(page->window, this);
                gtk_widget_destroy(page->window);
                page->window = nullptr;
                page->view = nullptr;
                page->pages = nullptr;
                page->stopped = nullptr;
            }
        }
        views.clear();
        if (rest_timer != 0) {
            g_source_remove(rest_timer);
            rest_timer = 0;
        }
        // Let WebKit finish tearing the pages down before the context goes;
        // bounded, as a busy source elsewhere would keep the loop ready for ever.
        for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
        context.reset();
    }
};

namespace {

struct Posted {
    std::function<void()> work;
};

gboolean run_posted(gpointer data) {
    static_cast<Posted*>(data)->work();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<Posted*>(data);
}

}  // namespace

void post_to_main(std::function<void()> work) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        work();
        return;
    }
    // Queued even when the context is free: g_main_context_invoke would take
    // it and run the work on this thread, which may not touch GTK.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new Posted{std::move(work)}, free_posted);
    g_source_attach(source, context);
    g_source_unref(source);
}

void post_reply(const std::weak_ptr<Core>& core, std::uint64_t view, std::uint64_t generation,
                std::string document, std::int64_t call, bool ok, std::string text) {
    post_to_main(
        [core, view, generation, document = std::move(document), call, ok, text = std::move(text)] {
            if (auto alive = core.lock())
                alive->deliver_reply(view, generation, document, call, ok, text);
        });
}

}  // namespace detail

namespace {

using detail::Core;
using detail::PageView;

bool is_own_origin(const char* uri) {
    if (!uri)
        return false;
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return false;
    const char* host = g_uri_get_host(parsed);
    return std::string_view(g_uri_get_scheme(parsed)) == page_scheme && host &&
           std::string_view(host) == "app" && g_uri_get_port(parsed) == -1;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
    if (!value || !jsc_value_is_string(value))
        return std::nullopt;
    // As bytes: a NUL inside the text must not cut it short.
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

// A whole number from 0 to 2^53 (the page's ids and handles).
std::optional<std::int64_t> integer_property(JSCValue* object, const char* name) {
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
    if (!value || !jsc_value_is_number(value))
        return std::nullopt;
    const double number = jsc_value_to_double(value);
    if (!std::isfinite(number) || number < 0 || number > 9007199254740992.0 ||
        std::trunc(number) != number) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

void answer(Core& core, PageView& page, const std::string& document, std::int64_t call, bool ok,
            std::string text) {
    detail::post_reply(core.weak_from_this(), page.id, page.generation, document, call, ok,
                       std::move(text));
}

void handle_invoke(Core& core, PageView& page, const std::string& document, std::int64_t call,
                   JSCValue* message) {
    const auto command = string_property(message, "command");
    const auto args = string_property(message, "args");
    if (!command || !args) {
        answer(core, page, document, call, false,
               "invoke: the command name and its arguments are needed");
        return;
    }
    auto target = std::make_shared<detail::ReplyTarget>();
    target->core = core.weak_from_this();
    target->view = page.id;
    target->generation = page.generation;
    target->document = document;
    target->call = call;
    target->command = *command;
    Reply reply(std::move(target));
    // The handler may be the last owner's only reference for the call's span.
    const auto handler = core.handler;
    bool handled = false;
    try {
        handled = handler && handler->dispatch(*command, *args, reply);
    } catch (const std::exception& failure) {
        reply.reject("command " + *command + " failed: " + failure.what());
        return;
    } catch (...) {
        reply.reject("command " + *command + " failed");
        return;
    }
    if (!handled)
        reply.reject("command " + *command + " not found");
}

void handle_listen(Core& core, PageView& page, const std::string& document, std::int64_t call,
                   JSCValue* message) {
    const auto event = string_property(message, "event");
    const auto handle = integer_property(message, "handle");
    if (!event || event->empty() || !handle || *handle == 0 || *handle > UINT32_MAX) {
        answer(core, page, document, call, false,
               "listen: an event name and a callback handle are needed");
        return;
    }
    const std::uint32_t id = page.next_listener++;
    page.listeners[id] = {*event, static_cast<std::uint32_t>(*handle), document};
    answer(core, page, document, call, true, std::to_string(id));
}

void handle_unlisten(Core& core, PageView& page, const std::string& document, std::int64_t call,
                     JSCValue* message) {
    const auto event = string_property(message, "event");
    const auto listener = integer_property(message, "listener");
    if (!event || !listener) {
        answer(core, page, document, call, false,
               "unlisten: an event name and a listener id are needed");
        return;
    }
    const auto found = page.listeners.find(static_cast<std::uint32_t>(*listener));
    if (*listener <= UINT32_MAX && found != page.listeners.end() && found->second.event == *event) {
        page.listeners.erase(found);
    }
    answer(core, page, document, call, true, "null");
}

void on_script_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                       gpointer data) {
    auto& core = *static_cast<Core*>(data);
    PageView* page = nullptr;
    for (auto& candidate : core.views) {
        if (candidate->content.get() == content)
            page = candidate.get();
    }
    if (!page || !page->view)
        return;
    // Only the launcher's own page may talk to the back end.
    if (!is_own_origin(page->committed_uri.c_str())) {
#ifndef ZV_RELEASE
        ++core.foreign_messages;
#endif
        return;
    }
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!message || !jsc_value_is_object(message))
        return;
    const auto kind = string_property(message, "kind");
    const auto call = integer_property(message, "id");
    if (!kind || !call)
        return;
    if (*kind == "open") {
        const auto address = string_property(message, "address");
        if (address && platform::is_external_address(*address) && core.opener) {
            if (auto opened = core.opener->open_address(*address); !opened) {
                std::fprintf(stderr, "ZOLVANTIA: %s\n", opened.error().message().c_str());
            }
        }
        return;
    }
    if (!core.serving)
        return;
    core.note_activity();
    // The page's name for the document that asks; its answers carry it back.
    const std::string document = string_property(message, "page").value_or("");
    if (*kind == "invoke") {
        handle_invoke(core, *page, document, *call, message);
    } else if (*kind == "listen") {
        handle_listen(core, *page, document, *call, message);
    } else if (*kind == "unlisten") {
        handle_unlisten(core, *page, document, *call, message);
    } else {
        answer(core, *page, document, *call, false, "unknown bridge request " + *kind);
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    [[maybe_unused]] auto& core = *static_cast<Core*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (is_own_origin(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
#ifndef ZV_RELEASE
        if (core.foreign_once && *core.foreign_once == address) {
            core.foreign_once.reset();
            webkit_policy_decision_use(decision);
            return TRUE;
        }
#endif
    }
    // Leaving the page or opening a window is refused. Outside links reach the
    // user's programs through the injected click handler, never from here.
#ifndef ZV_RELEASE
    core.refused.push_back(address);
#endif
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
#ifndef ZV_RELEASE
    auto& core = *static_cast<Core*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    core.refused.push_back(uri ? uri : "");
#else
    (void)action;
    (void)data;
#endif
    return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    for (auto& page : core.views) {
        if (page->view != view)
            continue;
        if (event == WEBKIT_LOAD_COMMITTED) {
            // A new document: the old one's listeners and calls are gone with it.
            ++page->generation;
            page->listeners.clear();
            const char* uri = webkit_web_view_get_uri(view);
            page->committed_uri = uri ? uri : "";
            page->loaded = false;
        } else if (event == WEBKIT_LOAD_FINISHED) {
            page->loaded = true;
            ++page->finished_loads;
            core.note_activity();
        }
    }
}

// A page that ends this often within the crash span is not loaded again by
// itself: it would only end again, and the window would keep the machine busy.
constexpr std::size_t kMaxCrashReloads = 3;

// The page's view or the notice in its place; the stack has the window drawn anew.
void show_in_window(PageView& page, GtkWidget* shown) {
    gtk_stack_set_visible_child(GTK_STACK(page.pages), shown);
}

void load_page_again(PageView& page) {
    page.crash_reloads.push_back(std::chrono::steady_clock::now());
    webkit_web_view_load_uri(page.view, std::string(page_start).c_str());
}

// The web process of a page ended on its own: a crash, or the system ended it for
// its memory. The page is loaded again, as a person would, instead of leaving the
// window blank for the rest of the session. When it keeps ending, the window says
// so in its own widgets (the page cannot) and leaves the next load to the player.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    auto& core = *static_cast<Core*>(data);
    for (auto& page : core.views) {
        if (page->view != view)
            continue;
        // The document is gone, and its calls and listeners with it.
        ++page->generation;
        page->listeners.clear();
        page->loaded = false;
        const auto now = std::chrono::steady_clock::now();
        while (!page->crash_reloads.empty() && now - page->crash_reloads.front() > core.crash_span)
            page->crash_reloads.pop_front();
        if (page->crash_reloads.size() >= kMaxCrashReloads) {
            std::fprintf(stderr, "zolvantia: the page keeps ending; it is not loaded again\n");
            if (page->stopped)
                show_in_window(*page, page->stopped);
            return;
        }
        load_page_again(*page);
    }
}

// The player asked for the page again. A load by hand counts as one of the
// span's reloads: a page that ends again at once brings this notice back
// rather than a round of reloads.
void on_reload_clicked(GtkButton*, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    for (auto& page : core.views) {
        if (!page->stopped || !page->view ||
            gtk_stack_get_visible_child(GTK_STACK(page->pages)) != page->stopped)
            continue;
        show_in_window(*page, GTK_WIDGET(page->view));
        load_page_again(*page);
    }
}

// Presses, keys and the wheel in the page are the player's work: the window
// rests again only after them. Moves of the pointer are not.
gboolean on_page_input(GtkWidget*, GdkEvent* event, gpointer data) {
    switch (event->type) {
        case GDK_BUTTON_PRESS:
        case GDK_KEY_PRESS:
        case GDK_SCROLL:
            static_cast<Core*>(data)->note_activity();
            break;
        default:
            break;
    }
    return FALSE;
}

#ifndef ZV_RELEASE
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
    g_signal_connect(resource, "finished", G_CALLBACK(on_resource_finished), data);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_released_message.data()) != 0)
        return FALSE;
    ++static_cast<Core*>(data)->page_releases;
    return TRUE;
}
#endif

void on_window_destroy(GtkWidget* window, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    for (auto& page : core.views) {
        if (page->window == window) {
            page->window = nullptr;
            page->view = nullptr;
            page->pages = nullptr;
            page->stopped = nullptr;
            page->listeners.clear();
        }
    }
    if (core.loop)
        g_main_loop_quit(core.loop);
}

void finish_scheme_request(WebKitURISchemeRequest* request, ServedFile served) {
    // The stream reads the body in place; the bytes own it until WebKit is done.
    auto body = std::make_unique<std::string>(std::move(served.body));
    const std::string& text = *body;
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        text.data(), text.size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
        body.release());
    detail::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    detail::GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), served.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, served.mime_type.c_str(), nullptr);
    for (const auto& [name, value] : served.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto core = static_cast<std::weak_ptr<Core>*>(data)->lock();
    if (!core) {
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the launcher is closing");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!is_own_origin(uri) || !parsed) {
        finish_scheme_request(request, serve_asset(AssetStore{}, "/"));
        return;
    }
    const char* path = g_uri_get_path(parsed);
#ifndef ZV_RELEASE
    if (!core->hold_suffix.empty() && std::string_view(path).ends_with(core->hold_suffix)) {
        core->held.emplace_back(detail::GObjectPtr<WebKitURISchemeRequest>(
                                    WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
                                path);
        return;
    }
#endif
    finish_scheme_request(request, serve_asset(core->assets, path));
}

// An environment variable set for a while and then put back as it was.
class TemporaryVariable {
  public:
    TemporaryVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~TemporaryVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    TemporaryVariable(const TemporaryVariable&) = delete;
    TemporaryVariable& operator=(const TemporaryVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

struct MemoryPressureSettingsFree {
    void operator()(WebKitMemoryPressureSettings* settings) const {
        webkit_memory_pressure_settings_free(settings);
    }
};

// What the page's process may hold of its own (its heap, caches and script
// garbage; not the libraries it maps) before WebKit releases memory there: above
// a quarter of it the caches and the free heap, above half of it the script's
// garbage and compiled code as well.
constexpr guint kPageMemoryLimitMb = 48;

// The page runs in JavaScriptCore's interpreter: its script is small and mostly
// waits for the back end, and the JIT's compilers and code cost its process about
// 9 MB. JavaScriptCore reads this variable once, as a process starts (an option
// set later ends the process), and WebKit starts the page's process with a copy of
// this environment. It is set before this process has other threads and stays
// set: changing the environment while other threads read it is not safe. Unless
// the user set it already, the programs the launcher opens (a browser, a folder)
// do not get it; the game and the installers' Java ignore it.
constexpr const char* kInterpreterVariable = "JSC_useJIT";

// Whether the launcher set the variable itself (then it keeps it to itself).
bool run_pages_in_interpreter() {
    static const bool set = [] {
        if (std::getenv(kInterpreterVariable) != nullptr)
            return false;
        return ::setenv(kInterpreterVariable, "false", 0) == 0;
    }();
    return set;
}

// The page is drawn on the CPU, so this process needs no GL. Yet GTK picks its
// visuals through GLX, and WebKit looks for an EGL display here too: each loads
// the system's GL driver, with Mesa's software one over 40 MB of LLVM. Both are
// kept off, in this process only: GTK reads GDK_GL once, libglvnd reads its EGL
// vendor list once, on the first EGL call, made here with the list empty. The
// variables are back before WebKit starts its web process, which needs its EGL
// display, and before any game starts. WebKit does without an EGL display here
// on X11; on Wayland it keeps its own.
// This process runs no script of its own: it only reads the page's messages as
// JavaScriptCore values. Without the JIT it keeps about 1.5 MB less. Options can
// only be set before the first value exists, so here, once.
bool start_gtk() {
    static const bool started = [] {
        run_pages_in_interpreter();
        jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
        const TemporaryVariable gdk_gl("GDK_GL", "disable");
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
            const TemporaryVariable egl_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
            eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        }
        return true;
    }();
    return started;
}

// The window is the page's colour from its first frame, before the page has
// drawn anything; the notice of a page that keeps ending wears the page's look.
constexpr const char* kWindowStyle = R"css(
window#main, #page-stopped { background-color: #20271f; background-image: none; }
#page-stopped label { color: #e8dfc5; font-size: 17px; }
#page-stopped label.title { font-size: 22px; font-weight: bold; }
#page-stopped button {
    background-image: none; background-color: #a9bd76; border-radius: 0;
    border-style: solid; border-width: 3px; border-color: #d9e2af #647843 #647843 #d9e2af;
    box-shadow: 2px 2px 0 #17200e; padding: 10px 17px;
}
#page-stopped button:hover { background-color: #bdcf90; border-color: #eef2cc #859658 #859658 #eef2cc; }
#page-stopped button:active { box-shadow: none; }
#page-stopped button label { color: #202e15; font-size: 19px; }
)css";

void style_windows() {
    static const bool styled = [] {
        detail::GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
        gtk_css_provider_load_from_data(provider.get(), kWindowStyle, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                  GTK_STYLE_PROVIDER(provider.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return true;
    }();
    (void)styled;
}

// Said in the window itself when the page's process keeps ending, in the
// page's voice; the button loads the page again.
constexpr const char* kStoppedTitle = "Страница лаунчера перестала работать";
constexpr const char* kStoppedText =
    "Она закрылась несколько раз подряд. Перезапусти её, а если не поможет, закрой лаунчер и "
    "открой снова.";
constexpr const char* kStoppedButton = "Перезапустить страницу";

// In the place of the page's dead view, in the page's colours.
GtkWidget* make_stopped_notice(Core& core) {
    GtkWidget* notice = gtk_event_box_new();
    gtk_widget_set_name(notice, "page-stopped");
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    GtkWidget* title = gtk_label_new(kStoppedTitle);
    gtk_style_context_add_class(gtk_widget_get_style_context(title), "title");
    GtkWidget* text = gtk_label_new(kStoppedText);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 52);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    GtkWidget* button = gtk_button_new_with_label(kStoppedButton);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(button, 8);
    g_signal_connect(button, "clicked", G_CALLBACK(on_reload_clicked), &core);
    gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), button, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(notice), column);
    return notice;
}

std::unique_ptr<PageView> make_page(Core& core, const HostOptions& options) {
    auto page = std::make_unique<PageView>();
    page->id = core.next_view++;

    page->content.reset(webkit_user_content_manager_new());
    g_signal_connect(page->content.get(), "script-message-received::zolvantia",
                     G_CALLBACK(on_script_message), &core);
    webkit_user_content_manager_register_script_message_handler(page->content.get(),
                                                                message_channel.data());
    const std::string source(bridge_script);
    const std::string own_pages = std::string(page_origin) + "/*";
    const gchar* const allow[] = {own_pages.c_str(), nullptr};
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(page->content.get(), script);

    detail::GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), options.developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    // The page is flat pixel art with a few small animations: drawing it on the CPU
    // keeps the GL stack (Mesa, LLVM) and its buffers out of the web process.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    page->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", core.context.get(), "user-content-manager",
        page->content.get(), "settings", settings.get(), nullptr));
    const GdkRGBA background{32 / 255.0, 39 / 255.0, 31 / 255.0, 1.0};
    webkit_web_view_set_background_color(page->view, &background);
    g_signal_connect(page->view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
    g_signal_connect(page->view, "create", G_CALLBACK(on_create), &core);
    g_signal_connect(page->view, "permission-request", G_CALLBACK(on_permission_request), &core);
    g_signal_connect(page->view, "load-changed", G_CALLBACK(on_load_changed), &core);
    g_signal_connect(page->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &core);
    g_signal_connect(page->view, "event", G_CALLBACK(on_page_input), &core);
#ifndef ZV_RELEASE
    g_signal_connect(page->view, "resource-load-started", G_CALLBACK(on_resource_load_started),
                     &core);
    g_signal_connect(page->view, "user-message-received", G_CALLBACK(on_user_message), &core);
#endif

    page->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(page->window, "main");
    gtk_window_set_role(GTK_WINDOW(page->window), "main");
    gtk_window_set_title(GTK_WINDOW(page->window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(page->window), default_window_size.width,
                                default_window_size.height);
    GdkGeometry hints{};
    hints.min_width = minimum_window_size.width;
    hints.min_height = minimum_window_size.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(page->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The first child is the one shown.
    page->pages = gtk_stack_new();
    gtk_container_add(GTK_CONTAINER(page->pages), GTK_WIDGET(page->view));
    page->stopped = make_stopped_notice(core);
    gtk_container_add(GTK_CONTAINER(page->pages), page->stopped);
    gtk_container_add(GTK_CONTAINER(page->window), page->pages);
    g_signal_connect(page->window, "destroy", G_CALLBACK(on_window_destroy), &core);
    return page;
}

}  // namespace

void Emitter::emit(std::string_view event, std::string_view payload_json) const {
    detail::post_to_main(
        [core = core_, event = std::string(event), payload = std::string(payload_json)] {
            if (auto alive = core.lock())
                alive->deliver_event(event, payload);
        });
}

Host::Host(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

Host::~Host() {
    core_->shutdown();
}

std::expected<std::unique_ptr<Host>, std::string> Host::create(
    std::shared_ptr<CommandHandler> handler, HostOptions options) {
    if (!start_gtk())
        return std::unexpected("cannot open the display");
    auto assets = AssetStore::embedded();
    if (!assets)
        return std::unexpected(assets.error());

    auto core = std::make_shared<Core>();
    core->handler = std::move(handler);
    std::vector<std::string> withheld;
    if (run_pages_in_interpreter())
        withheld.emplace_back(kInterpreterVariable);
    core->opener = options.opener ? options.opener
                                  : std::make_shared<platform::GioOpener>(std::move(withheld));
    core->assets = std::move(*assets);
    core->rest_delay = options.idle_release;
    core->crash_span = options.page_crash_span;
    style_windows();
    // Before the view: the page's process learns the dark preference as it starts.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Nothing of the page is kept on disk: it has no storage of its own.
    detail::GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    // WebKit's own release under memory pressure, in the page's process, which
    // otherwise keeps what it took while the page loaded: the launcher idles
    // beside the game. That process is never ended for its size.
    std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree> pressure(
        webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kPageMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), 0.25);
    webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure.get(), options.page_memory_poll);
    core->context.reset(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", pressure.get(), nullptr)));
    // One page from memory, never navigated away from, so no page is ever kept
    // for going back. The memory cache is the document browser's: with the
    // viewer's, the pictures that the page loads before its first frame were
    // fetched and decoded again for that frame, which then showed without them.
    webkit_web_context_set_cache_model(core->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(
        core->context.get(), page_scheme.data(), on_scheme_request, new std::weak_ptr<Core>(core),
        [](gpointer weak) { delete static_cast<std::weak_ptr<Core>*>(weak); });
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(core->context.get()), page_scheme.data());
    if (!options.page_extension_dir.empty()) {
        // Read when the page's process starts, by every page's process.
        webkit_web_context_set_web_extensions_directory(core->context.get(),
                                                        options.page_extension_dir.c_str());
    }

    core->views.push_back(make_page(*core, options));
    return std::unique_ptr<Host>(new Host(std::move(core)));
}

WindowSize Host::fit_to_monitor() {
    PageView* page = core_->main();
    if (!page || !page->window)
        return default_window_size;
    gtk_widget_realize(page->window);
    GdkWindow* window = gtk_widget_get_window(page->window);
    GdkMonitor* monitor =
        window ? gdk_display_get_monitor_at_window(gtk_widget_get_display(page->window), window)
               : nullptr;
    if (!monitor)
        return default_window_size;
    // GTK measures in logical pixels already: the scale factor is applied.
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const WindowSize size = fit_window_to_work_area(area.width, area.height);
    gtk_window_resize(GTK_WINDOW(page->window), size.width, size.height);
    gtk_window_move(GTK_WINDOW(page->window), area.x + (area.width - size.width) / 2,
                    area.y + (area.height - size.height) / 2);
    return size;
}

void Host::show() {
    PageView* page = core_->main();
    if (!page || !page->window)
        return;
    gtk_widget_show_all(page->window);
    gtk_window_present(GTK_WINDOW(page->window));
    load_page();
}

void Host::load_page() {
    PageView* page = core_->main();
    if (!page || !page->view || page->load_started)
        return;
    page->load_started = true;
    webkit_web_view_load_uri(page->view, std::string(page_start).c_str());
}

void Host::run() {
    show();
    PageView* page = core_->main();
    if (!page || !page->window)
        return;
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    core_->loop = loop;
    g_main_loop_run(loop);
    core_->loop = nullptr;
}

void Host::close() {
    PageView* page = core_->main();
    if (page && page->window)
        gtk_window_close(GTK_WINDOW(page->window));
}

namespace {

void run_error_dialog(GtkWindow* parent, std::string_view message) {
    const std::string text(message);
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "ZOLVANTIA");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace

void Host::show_fatal_dialog(std::string_view message) {
    core_->serving = false;
    PageView* page = core_->main();
    GtkWindow* parent = page && page->window && gtk_widget_get_visible(page->window)
                            ? GTK_WINDOW(page->window)
                            : nullptr;
    run_error_dialog(parent, message);
}

bool show_fatal_dialog(std::string_view message) {
    if (!start_gtk())
        return false;
    run_error_dialog(nullptr, message);
    return true;
}

void Host::emit(std::string_view event, std::string_view payload_json) const {
    emitter().emit(event, payload_json);
}

Emitter Host::emitter() const {
    return Emitter(core_);
}

platform::Opener& Host::opener() const {
    return *core_->opener;
}

#ifndef ZV_RELEASE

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
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
}

std::uint64_t Host::test_finished_loads() const {
    PageView* page = core_->main();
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

struct CallState {
    bool done = false;
    std::expected<std::string, std::string> result = std::unexpected(std::string("timed out"));
};

void on_call_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<CallState>> state(
        static_cast<std::shared_ptr<CallState>*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, &error);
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
    webkit_web_view_call_async_javascript_function(
        page->view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
        nullptr, on_call_finished, new std::shared_ptr<CallState>(state));
    test_wait([&] { return state->done; }, timeout);
    return state->result;
}

bool Host::test_snapshot(const std::string& png_path, std::chrono::milliseconds timeout) {
    PageView* page = core_->main();
    if (!page || !page->view)
        return false;
    auto state = std::make_shared<SnapshotState>();
    state->path = png_path;
    webkit_web_view_get_snapshot(page->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                 new std::shared_ptr<SnapshotState>(state));
    test_wait([&] { return state->done; }, timeout);
    return state->saved;
}

std::string Host::test_current_uri() const {
    PageView* page = core_->main();
    return page && page->view ? page->committed_uri : "";
}

std::vector<std::string> Host::test_refused_navigations() const {
    return core_->refused;
}

std::vector<std::string> Host::test_listened_events() const {
    std::vector<std::string> events;
    if (PageView* page = core_->main()) {
        for (const auto& [id, listener] : page->listeners)
            events.push_back(listener.event);
    }
    return events;
}

int Host::test_foreign_messages() const {
    return core_->foreign_messages;
}

int Host::test_page_releases() const {
    return core_->page_releases;
}

bool Host::test_resting() const {
    return core_->rest_timer == 0;
}

std::vector<Host::TestResource> Host::test_resources() const {
    return core_->resources;
}

void Host::test_load_foreign_html(std::string_view html, std::string_view base_uri) {
    PageView* page = core_->main();
    if (!page || !page->view)
        return;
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

void Host::test_hold_files(std::string suffix) {
    core_->hold_suffix = std::move(suffix);
}

void Host::test_release_held(bool served) {
    core_->hold_suffix.clear();
    for (auto& [request, path] : std::exchange(core_->held, {})) {
        if (served) {
            finish_scheme_request(request.get(), serve_asset(core_->assets, path));
            continue;
        }
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "held back by the test");
        webkit_uri_scheme_request_finish_error(request.get(), error);
    }
}

WindowSize Host::test_window_size() const {
    PageView* page = core_->main();
    WindowSize size{0, 0};
    if (page && page->window)
        gtk_window_get_size(GTK_WINDOW(page->window), &size.width, &size.height);
    return size;
}

#endif

}  // namespace zolvantia::shell
