// When the window rests after work (the page's load, a call, an answer, an
// event, the player's input), this process and the page's process give back
// what the work left resident.
#include "core.hpp"
#include "platform/memory.hpp"
#include "shell/page_messages.hpp"

namespace zolvantia::shell::detail {

void Core::note_activity() {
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

void Core::rest() {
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

namespace {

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
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_released_message.data()) != 0)
        return FALSE;
    ++static_cast<Core*>(data)->page_releases;
    return TRUE;
}
#endif

}  // namespace

void connect_rest(Core& core, PageView& page) {
    g_signal_connect(page.view, "event", G_CALLBACK(on_page_input), &core);
#ifndef ZV_RELEASE
    g_signal_connect(page.view, "user-message-received", G_CALLBACK(on_user_message), &core);
#endif
}

}  // namespace zolvantia::shell::detail
