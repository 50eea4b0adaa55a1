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
    // The first load answers as a load without the start-up's fetch would. A
    // document that fetch has already brought may stand in for this load's own
    // request, but only when it passes every check made here, against the
    // anti-rollback record as it is now; anything else (no document yet, a
    // failed fetch, a document refused) and the load fetches itself at once.
    auto catalog = [&]() -> std::expected<core::Catalog, std::string> {
        if (auto early = app.early_catalog().take()) {
            if (auto accepted =
                    core::accept_catalog_document(state.config, state.data_dir, *early, options)) {
                return accepted;
            }
        }
        return core::load_catalog_verified(state.config, state.data_dir, options);
    }();
    held->reset();
    if (!catalog) {
        return std::unexpected(std::move(catalog.error()));
    }
    return core::write_catalog_view(core::catalog_view(std::move(*catalog)));
}

}  // namespace zolvantia::app
