#pragma once

#include "launcher/task_runner.hpp"

namespace zolvantia::launcher {

// Replies and events reach the page through the GLib main loop that runs the
// window. Work is always queued on the default main context and runs there in the
// order posted, never on the posting thread: a worker must not touch GTK or
// WebKit, even while the main thread is outside the loop.
class GlibMainLoop final : public app::MainLoop {
  public:
    void post(app::Work work) override;
};

}  // namespace zolvantia::launcher
