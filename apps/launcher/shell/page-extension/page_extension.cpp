// Loaded by WebKit into the page's process. Once the page has loaded and rests,
// that process gives back what its start-up left behind, as the launcher's own
// process does: the page then idles beside the game with little of it resident.
#include <webkit2/webkit-web-extension.h>

#include "platform/memory.hpp"
#include "shell/page_messages.hpp"

namespace {

WebKitWebExtension* module = nullptr;
// Seconds from a loaded document to the release; the launcher passes its own.
guint release_delay = 10;
guint pending = 0;

gboolean release(gpointer page_id) {
    pending = 0;
    zolvantia::platform::release_idle_memory();
    if (WebKitWebPage* page = webkit_web_extension_get_page(module, GPOINTER_TO_UINT(page_id))) {
        webkit_web_page_send_message_to_view(
            page, webkit_user_message_new(zolvantia::shell::page_released_message.data(), nullptr),
            nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

void on_document_loaded(WebKitWebPage* page, gpointer) {
    if (pending == 0) {
        pending = g_timeout_add_seconds(
            release_delay, release,
            GUINT_TO_POINTER(static_cast<guint>(webkit_web_page_get_id(page))));
    }
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
    module = extension;
    auto* value = const_cast<GVariant*>(data);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        release_delay = g_variant_get_uint32(value);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
