#include "commands/command_support.hpp"

namespace zolvantia::app {

// Sign-in, registration, the Discord flow and skins.

CommandOutcome login(App& app, Arguments& args) {
    ZV_TAKE(username, args.text("username"));
    ZV_TAKE(password, args.text("password"));
    return not_available(app, kAccountGuards);
}

CommandOutcome logout(App& app, Arguments&) {
    return not_available(app, {.operation_lock = true, .game_text = kGameLogoutText});
}

CommandOutcome renew_account(App& app, Arguments&) {
    return not_available(app, {.operation_lock = true, .game_text = kGameRenewText});
}

CommandOutcome register_account(App& app, Arguments& args) {
    ZV_TAKE(username, args.text("username"));
    ZV_TAKE(password, args.text("password"));
    ZV_TAKE(confirmation, args.text("confirmation"));
    return not_available(app, kAccountGuards);
}

CommandOutcome auth_capabilities(App& app, Arguments&) {
    return not_available(app, kNoGuards);
}

CommandOutcome open_registration(App& app, Arguments&) {
    return not_available(app, kNoGuards);
}

CommandOutcome begin_discord_login(App& app, Arguments&) {
    return not_available(app, kAccountGuards);
}

CommandOutcome poll_discord_login(App& app, Arguments&) {
    return not_available(app, kAccountGuards);
}

CommandOutcome cancel_discord_login(App& app, Arguments&) {
    return not_available(app, kOperationOnly);
}

CommandOutcome get_skin(App& app, Arguments&) {
    return not_available(app, kSkinGuards);
}

CommandOutcome upload_skin(App& app, Arguments& args) {
    ZV_TAKE(image, args.text("image"));
    ZV_TAKE(variant, args.text("variant"));
    return not_available(app, kSkinGuards);
}

CommandOutcome reset_skin(App& app, Arguments&) {
    return not_available(app, kSkinGuards);
}

}  // namespace zolvantia::app
