// Loaded by WebKit into the page's process. Whenever the launcher's window has
// come to rest (the page settled after start-up, the game ended, the player
// changed the view and stopped), the launcher asks, and this process gives back
// what the work before left behind, as the launcher's own process does: the page
// then idles beside the game with little of it resident.
#include <webkit2/webkit-web-extension.h>

#include "platform/memory.hpp"
#include "shell/page_messages.hpp"

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message),
                  zolvantia::shell::page_release_message.data()) != 0)
        return FALSE;
    zolvantia::platform::release_idle_memory();
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(zolvantia::shell::page_released_message.data(), nullptr),
        nullptr, nullptr, nullptr);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
