// The web context of the launcher's page: no storage, WebKit's own memory
// release in the page's process, the page's scheme.
#include <memory>

#include "core.hpp"

namespace zolvantia::shell::detail {

namespace {

struct MemoryPressureSettingsFree {
    void operator()(WebKitMemoryPressureSettings* settings) const {
        webkit_memory_pressure_settings_free(settings);
    }
};

// What the page's process may hold of its own (its heap, caches and script
// garbage; not the libraries it maps) before WebKit releases memory there: above
// a quarter of it the caches and the free heap, above half of it the script's
// garbage and compiled code as well.
constexpr guint kPageMemoryLimitMb = 48;

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(Core& core, const HostOptions& options) {
    // Nothing of the page is kept on disk: it has no storage of its own.
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    // WebKit's own release under memory pressure, in the page's process, which
    // otherwise keeps what it took while the page loaded: the launcher idles
    // beside the game. That process is never ended for its size.
    std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree> pressure(
        webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kPageMemoryLimitMb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), 0.25);
    webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure.get(), options.page_memory_poll);
    GObjectPtr<WebKitWebContext> context(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", pressure.get(), nullptr)));
    // One page from memory, never navigated away from, so no page is ever kept
    // for going back. The memory cache is the document browser's: with the
    // viewer's, the pictures that the page loads before its first frame were
    // fetched and decoded again for that frame, which then showed without them.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    register_page_scheme(core, context.get());
    return context;
}

}  // namespace zolvantia::shell::detail
