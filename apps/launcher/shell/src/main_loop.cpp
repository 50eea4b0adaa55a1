#include "main_loop.hpp"

#include <glib.h>

#include <utility>

#include "core.hpp"

namespace zolvantia::shell::detail {

namespace {

struct Posted {
    std::function<void()> work;
};

gboolean run_posted(gpointer data) {
    static_cast<Posted*>(data)->work();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<Posted*>(data);
}

}  // namespace

void post_to_main(std::function<void()> work) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        work();
        return;
    }
    // Queued even when the context is free: g_main_context_invoke would take
    // it and run the work on this thread, which may not touch GTK.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new Posted{std::move(work)}, free_posted);
    g_source_attach(source, context);
    g_source_unref(source);
}

void post_reply(const std::weak_ptr<Core>& core, std::uint64_t view, std::uint64_t generation,
                std::string document, std::int64_t call, bool ok, std::string text) {
    post_to_main(
        [core, view, generation, document = std::move(document), call, ok, text = std::move(text)] {
            if (auto alive = core.lock())
                alive->deliver_reply(view, generation, document, call, ok, text);
        });
}

}  // namespace zolvantia::shell::detail
