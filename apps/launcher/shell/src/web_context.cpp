// The web context of the launcher's page: WebKitGTK's own settings as the
// launcher starts it, and the page's scheme.
#include "core.hpp"
#include "shell/webkit_start.hpp"

namespace zolvantia::shell::detail {

GObjectPtr<WebKitWebContext> make_web_context(Core& core, const HostOptions& options) {
    GObjectPtr<WebKitWebContext> context(new_page_context(options.page_memory_poll));
    register_page_scheme(core, context.get());
    return context;
}

}  // namespace zolvantia::shell::detail
