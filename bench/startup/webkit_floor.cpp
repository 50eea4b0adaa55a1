// WebKitGTK's own start, for comparison with the launcher's: the least a program
// that shows a page through WebKitGTK does. One window of the launcher's size
// with one web view, one static page from memory (a heading and a line of text
// in the system's sans-serif on the launcher's colour), no back end, no pictures,
// no fonts of its own, no scripts. The web view draws on the CPU, as the
// launcher's does. Started by bench/startup/run.sh under the same watcher as the
// launcher; it runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1240, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    const GdkRGBA background{32 / 255.0, 39 / 255.0, 31 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
