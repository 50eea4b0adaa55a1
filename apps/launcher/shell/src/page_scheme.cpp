// The page's own files, served from the executable under the page's scheme.
#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core.hpp"

namespace zolvantia::shell::detail {

// Accepts only a URI that parses, uses page_scheme, has the host "app" and gives no explicit port.
// Adding a port such as ":80" is enough to make it foreign.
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

void finish_scheme_request(WebKitURISchemeRequest* request, ServedFile served) {
    // The stream reads the body in place; the bytes own it until WebKit is done.
    auto body = std::make_unique<std::string>(std::move(served.body));
    const std::string& text = *body;
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        text.data(), text.size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
        body.release());
    // The memory stream takes its own reference to the bytes, so the g_autoptr release at scope
    // end leaves the data alive.
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), served.mime_type.c_str());
    // The content type is set both on the response and in the HTTP headers, ahead of the file's
    // own extra headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, served.mime_type.c_str(), nullptr);
    for (const auto& [name, value] : served.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    // `data` is the heap weak_ptr made at registration. Once the core is gone, each request is
    // failed with G_IO_ERROR_CLOSED.
    const auto core = static_cast<std::weak_ptr<Core>*>(data)->lock();
    if (!core) {
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the launcher is closing");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    // A request that is not from the page's origin is answered from an empty AssetStore for "/",
    // never from the launcher's files.
    if (!is_own_origin(uri) || !parsed) {
        finish_scheme_request(request, serve_asset(AssetStore{}, "/"));
        return;
    }
    const char* path = g_uri_get_path(parsed);
#ifndef ZV_RELEASE
    // The request is referenced and parked unfinished until test_release_held answers it.
    if (!core->hold_suffix.empty() && std::string_view(path).ends_with(core->hold_suffix)) {
        core->held.emplace_back(
            GObjectPtr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
            path);
        return;
    }
#endif
    finish_scheme_request(request, serve_asset(core->assets, path));
}

}  // namespace

void register_page_scheme(Core& core, WebKitWebContext* context) {
    // The context owns a heap weak_ptr and deletes it through the destroy callback. weak_from_this
    // needs the core to be held by a shared_ptr, as Host::create does with make_shared.
    webkit_web_context_register_uri_scheme(
        context, page_scheme.data(), on_scheme_request,
        new std::weak_ptr<Core>(core.weak_from_this()),
        [](gpointer weak) { delete static_cast<std::weak_ptr<Core>*>(weak); });
    // The scheme is registered with the security manager as secure.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), page_scheme.data());
}

}  // namespace zolvantia::shell::detail
