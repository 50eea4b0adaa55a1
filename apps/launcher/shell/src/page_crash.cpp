// A page whose web process ends (a crash, or the system ended it for its
// memory) is loaded again, as a person would, instead of leaving the window
// blank for the rest of the session. When it keeps ending, the window says so in
// its own widgets (the page cannot) and leaves the next load to the player.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "core.hpp"

namespace zolvantia::shell::detail {

namespace {

// A page that ends this often within the crash span is not loaded again by
// itself: it would only end again, and the window would keep the machine busy.
constexpr std::size_t kMaxCrashReloads = 3;

// Said in the window itself when the page's process keeps ending, in the
// page's voice; the button loads the page again.
constexpr const char* kStoppedTitle = "Страница лаунчера перестала работать";
constexpr const char* kStoppedText =
    "Она закрылась несколько раз подряд. Перезапусти её, а если не поможет, закрой лаунчер и "
    "открой снова.";
constexpr const char* kStoppedButton = "Перезапустить страницу";

// The notice wears the page's look.
constexpr const char* kStoppedStyle = R"css(
#page-stopped { background-color: #20271f; background-image: none; }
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

// The page's view or the notice in its place; the stack has the window drawn anew.
void show_in_window(PageView& page, GtkWidget* shown) {
    gtk_stack_set_visible_child(GTK_STACK(page.pages), shown);
}

void load_page_again(PageView& page) {
    page.crash_reloads.push_back(std::chrono::steady_clock::now());
    webkit_web_view_load_uri(page.view, std::string(page_start).c_str());
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    auto& core = *static_cast<Core*>(data);
    PageView* page = core.of_view(view);
    if (!page)
        return;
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

}  // namespace

// In the place of the page's dead view, in the page's colours.
GtkWidget* make_stopped_notice(Core& core) {
    static const bool styled = (add_screen_style(kStoppedStyle), true);
    (void)styled;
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

void connect_crash_reload(Core& core, PageView& page) {
    g_signal_connect(page.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &core);
}

}  // namespace zolvantia::shell::detail
