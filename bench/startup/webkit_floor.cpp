// WebKitGTK's own start, for comparison with the launcher's: the least a program
// that shows a page through WebKitGTK does, started as the launcher starts it
// (the same code: no GL in the window's process, no JIT in either, the same web
// context with its memory release and cache, the same view settings). One
// window of the launcher's size with one web view, one static page from memory
// (a heading and a line of text in the system's sans-serif on the launcher's
// colour), no back end, no pictures, no fonts of its own, no scripts. Started by
// bench/startup/run.sh and bench/memory/run.sh under the same watchers as the
// launcher; it runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/host.hpp"
#include "shell/webkit_start.hpp"

namespace {

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #20271f; color: #e8dfc5;
             font-family: sans-serif; }
main { padding: 48px; }
h1 { font-size: 40px; margin: 0 0 16px; }
p { font-size: 18px; }
</style></head>
<body><main><h1>ZOLVANTIA</h1><p>A page that WebKitGTK shows from memory.</p></main></body></html>
)html";

}  // namespace

int main() {
    namespace shell = zolvantia::shell;
    if (!shell::start_gtk()) {
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1240, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    const shell::HostOptions options;
    WebKitWebContext* context = shell::new_page_context(options.page_memory_poll);
    WebKitWebView* view = shell::new_page_view(context, nullptr, options.developer_extras);
    g_object_unref(context);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, kPage, "about:blank");

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
