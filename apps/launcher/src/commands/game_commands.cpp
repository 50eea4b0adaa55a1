#include "commands/command_support.hpp"

namespace zolvantia::app {

// Preparing and launching a server's build, memory and the client folder.

CommandOutcome prepare_server(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    return not_available(app, kBuildGuards);
}

CommandOutcome launch_game(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    return not_available(app, kLaunchGuards);
}

CommandOutcome memory_status(App& app, Arguments&) {
    return not_available(app, kNoGuards);
}

CommandOutcome save_preferences(App& app, Arguments& args) {
    ZV_TAKE(ram_mb, args.u32("ramMb"));
    ZV_TAKE(automatic_memory, args.boolean("automaticMemory"));
    return not_available(app, kOperationOnly);
}

CommandOutcome open_client_folder(App& app, Arguments& args) {
    ZV_TAKE(server_id, args.text("serverId"));
    ZV_TAKE(logs, args.boolean("logs"));
    return not_available(app, kNoGuards);
}

}  // namespace zolvantia::app
