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
    auto view = core::load_catalog_view(state.config, state.data_dir, app.services().catalog);
    held->reset();
    if (!view) {
        return std::unexpected(std::move(view.error()));
    }
    return core::write_catalog_view(*view);
}

}  // namespace zolvantia::app
