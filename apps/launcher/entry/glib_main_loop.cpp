#include "glib_main_loop.hpp"

#include <glib.h>

#include <memory>
#include <utility>

namespace zolvantia::launcher {

void GlibMainLoop::post(app::Work work) {
    // g_main_context_invoke would take a free context and run the work right
    // here, on the posting thread; an idle source of default priority is always
    // dispatched by the loop itself.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<app::Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<app::Work>(std::move(work)).release(),
        [](gpointer data) { delete static_cast<app::Work*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace zolvantia::launcher
