// The bridge's messages: the page's calls and subscriptions arrive as script
// messages; answers and events go back as scripts evaluated in the page.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "bridge_script.hpp"
#include "core.hpp"
#include "main_loop.hpp"
#include "platform/gio_opener.hpp"
#include "shell/js_string.hpp"

namespace zolvantia::shell::detail {

// Runs the page's receiver for one answer; text is JSON when ok and a message otherwise. For
// example, call 7 of document d succeeding with text 42 evaluates reply("d", 7, true, "42"), and
// the page parses 42.
void Core::deliver_reply(std::uint64_t view, std::uint64_t generation, const std::string& document,
                         std::int64_t call, bool ok, const std::string& text) {
    PageView* page = find(view);
    // A reply for an earlier load of the page has nobody left to wait for it.
    if (!page || page->generation != generation)
        return;
    // The && guard makes the script do nothing in a document that has no receiver.
    evaluate(*page, "window.__zolvantia_receive__ && window.__zolvantia_receive__.reply(" +
                        js_string_literal(document) + ", " + std::to_string(call) + ", " +
                        (ok ? "true" : "false") + ", " + js_string_literal(text) + ");");
}

// Sends one script to each page that has listeners for the event, carrying all of them at once;
// pages with none get no script.
void Core::deliver_event(const std::string& event, const std::string& payload_json) {
    for (auto& page : views) {
        std::string targets;
        for (const auto& [id, listener] : page->listeners) {
            if (listener.event != event)
                continue;
            if (!targets.empty())
                targets += ",";
            // Each target is [handle, listener id, document]: listener 3 with handle 5 of document
            // "a" adds [5,3,"a"], the triple the page's event receiver takes apart.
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

namespace {

// An absent property, one that is not a string and one that cannot be read all give nullopt, which
// the callers treat as a malformed request.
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
    // A double holds every whole number up to 2^53 exactly, so each accepted value converts
    // exactly; 3.5, -1, NaN and 2^53 + 2 are refused.
    if (!std::isfinite(number) || number < 0 || number > 9007199254740992.0 ||
        std::trunc(number) != number) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
}

// The reply carries the view's id and the generation of this load, the pair deliver_reply compares
// before running anything in the page.
void answer(Core& core, PageView& page, const std::string& document, std::int64_t call, bool ok,
            std::string text) {
    post_reply(core.weak_from_this(), page.id, page.generation, document, call, ok,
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
    // Everything needed to answer later is copied into the target, with the core held only weakly,
    // so the Reply does not depend on this message or this frame.
    auto target = std::make_shared<ReplyTarget>();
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
    // When the handler throws, the call is rejected with the exception's text. When dispatch
    // returns false, or there is no handler, the command is reported as not found.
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
    // Handle 0 is refused and a handle must fit in 32 bits; the page's own callback handles start
    // at 1.
    if (!event || event->empty() || !handle || *handle == 0 || *handle > UINT32_MAX) {
        answer(core, page, document, call, false,
               "listen: an event name and a callback handle are needed");
        return;
    }
    // The new id goes back as JSON text: "4" resolves the page's promise with the number 4.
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
    // The cast comes before the range test, so 2^32 + 3 would find listener 3, but the test on the
    // next line refuses it. A listener of another event is kept.
    const auto found = page.listeners.find(static_cast<std::uint32_t>(*listener));
    if (*listener <= UINT32_MAX && found != page.listeners.end() && found->second.event == *event) {
        page.listeners.erase(found);
    }
    // Always succeeds with JSON null, whether or not a listener was removed, so unlistening twice
    // does no harm.
    answer(core, page, document, call, true, "null");
}

}  // namespace

namespace {

void on_script_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                       gpointer data) {
    auto& core = *static_cast<Core*>(data);
    PageView* page = nullptr;
    // The content manager the message came through tells which view sent it.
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
        // A document of another origin gets no answer at all, not even a failure.
        return;
    }
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!message || !jsc_value_is_object(message))
        return;
    const auto kind = string_property(message, "kind");
    const auto call = integer_property(message, "id");
    // Without a kind and a valid id there is no one to answer, so the message is dropped without a
    // reply.
    if (!kind || !call)
        return;
    // Opening an address needs no answer and works even while serving is off. Only addresses that
    // is_external_address accepts reach the opener, and a failure is only logged.
    if (*kind == "open") {
        const auto address = string_property(message, "address");
        if (address && platform::is_external_address(*address) && core.opener) {
            if (auto opened = core.opener->open_address(*address); !opened) {
                std::fprintf(stderr, "ZOLVANTIA: %s\n", opened.error().message().c_str());
            }
        }
        return;
    }
    // With serving off, requests are dropped unanswered, so their promises in the page stay
    // pending.
    if (!core.serving)
        return;
    // The page's name for the document that asks; its answers carry it back.
    const std::string document = string_property(message, "page").value_or("");
    if (*kind == "invoke") {
        handle_invoke(core, *page, document, *call, message);
    } else if (*kind == "listen") {
        handle_listen(core, *page, document, *call, message);
    } else if (*kind == "unlisten") {
        handle_unlisten(core, *page, document, *call, message);
    } else {
        // Any other kind is answered with a failure so that the page's promise settles.
        answer(core, *page, document, *call, false, "unknown bridge request " + *kind);
    }
}

}  // namespace

GObjectPtr<WebKitUserContentManager> make_bridge(Core& core) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The signal's detail and the registered name must both be "zolvantia", the value of
    // message_channel. &core is stored as a raw pointer, so the core must outlive this content
    // manager.
    g_signal_connect(content.get(), "script-message-received::zolvantia",
                     G_CALLBACK(on_script_message), &core);
    webkit_user_content_manager_register_script_message_handler(content.get(),
                                                                message_channel.data());
    const std::string source(bridge_script);
    const std::string own_pages = std::string(page_origin) + "/*";
    // Only documents under page_origin get the bridge. It is injected into the top frame before
    // any script of the page runs, so the page cannot replace the channel first.
    const gchar* const allow[] = {own_pages.c_str(), nullptr};
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    return content;
}

}  // namespace zolvantia::shell::detail
