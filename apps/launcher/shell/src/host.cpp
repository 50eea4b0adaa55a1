/*
 * Starts GTK, loads the embedded assets and builds a shared detail::Core holding the handler, the
 * opener, the web context and the first page. Host owns that core and is the only thing that tears
 * it down: its destructor runs Core::shutdown. An Emitter keeps only a weak reference and posts
 * each event to the main loop, so an event sent after the core is released is dropped.
 */
#include "shell/host.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core.hpp"
#include "main_loop.hpp"
#include "platform/gio_opener.hpp"
#include "shell/webkit_start.hpp"

namespace zolvantia::shell {

namespace detail {

// Each handler connected with this core as its data is disconnected before the windows go, so no
// WebKit or GTK signal reaches the core while it is being torn down.
void Core::shutdown() {
    closed = true;
    for (auto& page : views) {
        if (page->content)
            g_signal_handlers_disconnect_by_data(page->content.get(), this);
        if (page->view)
            g_signal_handlers_disconnect_by_data(page->view, this);
        if (page->window) {
            g_signal_handlers_disconnect_by_data(page->window, this);
            // Destroying the window also destroys the view, the stack and the notice inside it, so
            // every pointer to them is cleared together.
            gtk_widget_destroy(page->window);
            page->window = nullptr;
            page->view = nullptr;
            page->pages = nullptr;
            page->stopped = nullptr;
        }
    }
    views.clear();
    // Let WebKit finish tearing the pages down before the context goes;
    // bounded, as a busy source elsewhere would keep the loop ready for ever.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    // The context is released only after the pages are gone and the loop has had its bounded
    // drain.
    context.reset();
}

}  // namespace detail

void Emitter::emit(std::string_view event, std::string_view payload_json) const {
    detail::post_to_main(
        [core = core_, event = std::string(event), payload = std::string(payload_json)] {
            if (auto alive = core.lock())
                alive->deliver_event(event, payload);
        });
}

Host::Host(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

Host::~Host() {
    core_->shutdown();
}

std::expected<std::unique_ptr<Host>, std::string> Host::create(
    std::shared_ptr<CommandHandler> handler, HostOptions options) {
    if (!start_gtk())
        return std::unexpected("cannot open the display");
    auto assets = AssetStore::embedded();
    if (!assets)
        return std::unexpected(assets.error());

    auto core = std::make_shared<detail::Core>();
    core->handler = std::move(handler);
    std::vector<std::string> withheld;
    if (run_pages_in_interpreter())
        withheld.emplace_back(kInterpreterVariable);
    // An opener given in the options is used as is, and the withheld list is then unused.
    core->opener = options.opener ? options.opener
                                  : std::make_shared<platform::GioOpener>(std::move(withheld));
    core->assets = std::move(*assets);
    core->crash_span = options.page_crash_span;
    detail::style_windows();
    // The context is stored on the core before make_page receives that same core.
    core->context = detail::make_web_context(*core, options);
    core->views.push_back(detail::make_page(*core, options));
    return std::unique_ptr<Host>(new Host(std::move(core)));
}

void Host::emit(std::string_view event, std::string_view payload_json) const {
    emitter().emit(event, payload_json);
}

Emitter Host::emitter() const {
    return Emitter(core_);
}

platform::Opener& Host::opener() const {
    return *core_->opener;
}

}  // namespace zolvantia::shell
