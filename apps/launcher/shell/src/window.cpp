// The window "main": its webview with the page, its size and the modal error
// dialog.
#include <string>

#include "core.hpp"
#include "shell/webkit_start.hpp"

namespace zolvantia::shell {

namespace detail {

namespace {

// The window is the page's colour from its first frame, before the page has
// drawn anything.
constexpr const char* kWindowStyle = R"css(
window#main { background-color: #20271f; background-image: none; }
)css";

// Follows WebKit's load events for the pages that core knows. A commit is a new document: its
// generation goes up by one, the old listeners go and the page is not loaded yet. Finishing marks
// it loaded and counts the load, so callers can wait for the count to grow. Other events change
// nothing.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    PageView* page = core.of_view(view);
    if (!page)
        return;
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
    }
}

// Clears the widget pointers of every page in that window, so later calls find null rather than
// destroyed widgets. It then ends the main loop, which is how run() returns.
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

}  // namespace

void add_screen_style(const char* css) {
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void style_windows() {
    // The comma expression makes the static's one-time initialisation add the style, so the
    // provider is added once however often this is called.
    static const bool styled = (add_screen_style(kWindowStyle), true);
    (void)styled;
}

// The bridge's content manager comes first because the view takes it when it is created. Every
// handler is connected before any load can start.
std::unique_ptr<PageView> make_page(Core& core, const HostOptions& options) {
    auto page = std::make_unique<PageView>();
    page->id = core.next_view++;
    page->content = make_bridge(core);

    page->view = new_page_view(core.context.get(), page->content.get(), options.developer_extras);
    connect_navigation(core, *page);
    g_signal_connect(page->view, "load-changed", G_CALLBACK(on_load_changed), &core);
    connect_crash_reload(core, *page);
#ifndef ZV_RELEASE
    connect_test_records(core, *page);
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
    // Added before the stopped notice, the view is the stack's first child and so the one visible
    // until the stack is switched.
    gtk_container_add(GTK_CONTAINER(page->pages), GTK_WIDGET(page->view));
    page->stopped = make_stopped_notice(core);
    gtk_container_add(GTK_CONTAINER(page->pages), page->stopped);
    gtk_container_add(GTK_CONTAINER(page->window), page->pages);
    g_signal_connect(page->window, "destroy", G_CALLBACK(on_window_destroy), &core);
    return page;
}

}  // namespace detail

using detail::PageView;

// Realizes the window so that it has a GdkWindow from which its monitor can be found. With no
// page, window or monitor it returns the default size. The size is centred: a 1600 by 1000 area at
// (0, 0) gives 1240 by 900, moved to (180, 50).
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
    // load_page starts the load only once per page, so a second show does not reload it.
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
    // Stored in core so that on_window_destroy can end it, and cleared after it returns, just
    // before g_autoptr unrefs it.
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
    // Copied because a string_view need not end with a terminator; the "%s" format keeps any % in
    // the message from being read as a conversion.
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
    // Set false before the dialog runs, so the page's calls are no longer served from here on.
    core_->serving = false;
    PageView* page = core_->main();
    // Only a shown window becomes the dialog's parent; otherwise the dialog stands alone, centred.
    GtkWindow* parent = page && page->window && gtk_widget_get_visible(page->window)
                            ? GTK_WINDOW(page->window)
                            : nullptr;
    run_error_dialog(parent, message);
}

bool show_fatal_dialog(std::string_view message) {
    // For use before any Host exists: it starts GTK once, and reports false when GTK cannot start,
    // for example with no display to show the dialog on.
    if (!start_gtk())
        return false;
    run_error_dialog(nullptr, message);
    return true;
}

}  // namespace zolvantia::shell
