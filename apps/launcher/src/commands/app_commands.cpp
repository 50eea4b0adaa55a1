#include "commands/command_support.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher/bootstrap.hpp"

namespace zolvantia::app {

// The start-up view and the catalog.

CommandOutcome run_bootstrap(App& app, Arguments&) {
    auto view = bootstrap(app);
    if (!view) {
        return std::unexpected(std::move(view.error()));
    }
    return write_bootstrap(*view);
}

CommandOutcome load_catalog(App& app, Arguments&) {
    ZV_TAKE(held, enter_guards(app, kOperationOnly));
    AppState& state = app.state();
    const core::CatalogLoadOptions& options = app.services().catalog;
    // The first load takes the document fetched while the window opened, when
    // that fetch has already brought one; otherwise it fetches now.
    auto body = app.early_catalog().take();
    if (!body) {
        auto fetched = core::fetch_catalog_document(state.config, options);
        if (!fetched) {
            return std::unexpected(std::move(fetched.error()));
        }
        body = std::move(*fetched);
    }
    auto catalog = core::accept_catalog_document(state.config, state.data_dir, *body, options);
    held->reset();
    if (!catalog) {
        return std::unexpected(std::move(catalog.error()));
    }
    return core::write_catalog_view(core::catalog_view(std::move(*catalog)));
}

}  // namespace zolvantia::app
