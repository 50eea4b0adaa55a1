/*
 * Implements the account commands. Most read their arguments, then enter guards that take the
 * operation lock and refuse with their own text while a game runs. They then call one core account
 * step, turning a failure into a refusal and a success into JSON text or "null". The skin commands
 * share skin_command, which ensures a session, builds an upload body when there is one, and
 * releases the lock before writing the reply.
 */
#include "commands/command_support.hpp"
#include "launcher-core/account/account_actions.hpp"
#include "launcher-core/account/account_request.hpp"
#include "launcher-core/account/discord.hpp"
#include "launcher-core/account/skin.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::app {

// Sign-in, registration, the Discord flow and skins.

namespace {

// The account commands take the operation lock and then look at a running game;
// `game_text` empty: they work while a game runs.
constexpr Guards account_guards(std::string_view game_text) {
    // No start-up acknowledgement is required; busy_text keeps its default.
    return {.operation_lock = true, .game_text = game_text};
}

CommandOutcome profile_reply(const core::Result<core::Profile>& profile) {
    if (!profile) {
        return refuse(profile.error());
    }
    return core::write_profile(*profile);
}

// The slot's lock is held only for the check and is released when the statement ends.
bool signed_in(AppState& state) {
    return state.session_slot.lock()->has_value();
}

// held is released as soon as the request returns, whether it succeeded or failed, so the reply is
// written without the operation lock.
CommandOutcome skin_command(App& app, core::SkinMethod method,
                            const std::optional<std::pair<std::string, std::string>>& upload) {
    ZV_TAKE(held, enter_guards(app, account_guards(kGameSkinText)));
    AppState& state = app.state();
    const auto& options = app.services().account.http;
    auto session =
        core::ensure_session(state.config, state.session_slot, app.credentials(), options);
    if (!session) {
        return refuse(session.error());
    }
    std::optional<std::string> body;
    // The upload body is built and checked before any request is sent; get and reset send no body.
    if (upload) {
        auto made = core::skin_upload_body(upload->first, upload->second);
        if (!made) {
            return refuse(made.error());
        }
        body = std::move(*made);
    }
    auto view = core::skin_request(state.config, *session, method, body, options);
    held->reset();
    if (!view) {
        return refuse(view.error());
    }
    return core::write_skin_view(*view);
}

}  // namespace

// Arguments are read before the guards, so a missing username is refused without taking the lock.
CommandOutcome login(App& app, Arguments& args) {
    ZV_TAKE(username, args.text("username"));
    ZV_TAKE(password, args.text("password"));
    ZV_TAKE(held, enter_guards(app, account_guards(kGameAccountText)));
    AppState& state = app.state();
    return profile_reply(core::sign_in_with_password(state.config, state.session_slot,
                                                     app.credentials(), *username, *password,
                                                     app.services().account.http));
}

CommandOutcome logout(App& app, Arguments&) {
    ZV_TAKE(held, enter_guards(app, account_guards(kGameLogoutText)));
    AppState& state = app.state();
    auto done = core::sign_out(state.config, state.session_slot, app.credentials(),
                               app.services().account.http);
    if (!done) {
        return refuse(done.error());
    }
    // Success carries no data, so the reply is the JSON literal null.
    return "null";
}

CommandOutcome renew_account(App& app, Arguments&) {
    ZV_TAKE(held, enter_guards(app, account_guards(kGameRenewText)));
    AppState& state = app.state();
    auto session = core::ensure_session(state.config, state.session_slot, app.credentials(),
                                        app.services().account.http);
    if (!session) {
        return refuse(session.error());
    }
    // The reply is the profile of the session ensure_session returns.
    return core::write_profile(session->selected_profile);
}

CommandOutcome register_account(App& app, Arguments& args) {
    ZV_TAKE(username, args.text("username"));
    ZV_TAKE(password, args.text("password"));
    ZV_TAKE(confirmation, args.text("confirmation"));
    ZV_TAKE(held, enter_guards(app, account_guards(kGameAccountText)));
    AppState& state = app.state();
    // Checked under the operation lock, after the guards have passed.
    if (signed_in(state)) {
        return refuse(core::kAlreadySignedInText);
    }
    // The rules are checked locally, so input that breaks them never reaches the server.
    if (!core::registration_arguments_valid(*username, *password, *confirmation)) {
        return refuse(core::kRegistrationRulesText);
    }
    return profile_reply(core::register_new_account(state.config, *username, *password,
                                                    app.services().account.http));
}

// No guards at all: this runs alongside other operations and while a game is running.
CommandOutcome auth_capabilities(App& app, Arguments&) {
    auto capabilities = core::fetch_capabilities(app.state().config, app.services().account.http);
    if (!capabilities) {
        return refuse(capabilities.error());
    }
    return core::write_capabilities(*capabilities);
}

CommandOutcome open_registration(App& app, Arguments&) {
    const core::LauncherConfig& config = app.state().config;
    if (auto checked = core::check_launcher_config(config); !checked) {
        return refuse(checked.error());
    }
    auto address = core::auth_endpoint_url(config.auth_base_url, "web/registration");
    if (!address) {
        return refuse(address.error());
    }
    platform::Opener* opener = app.handle().opener();
    // A missing opener and one that fails to open the address give the same refusal.
    if (opener == nullptr || !opener->open_address(address->href())) {
        return refuse(core::kBrowserFailedText);
    }
    return "null";
}

CommandOutcome begin_discord_login(App& app, Arguments&) {
    ZV_TAKE(held, enter_guards(app, account_guards(kGameAccountText)));
    AppState& state = app.state();
    if (signed_in(state)) {
        return refuse(core::kAlreadySignedInText);
    }
    // The Discord flow state is shared by begin, poll and cancel; each holds its lock for its
    // whole core call.
    auto flow = state.discord_flow.lock();
    auto started = core::start_discord_flow(state.config, *flow, app.handle().opener(),
                                            app.services().account);
    if (!started) {
        return refuse(started.error());
    }
    return "null";
}

CommandOutcome poll_discord_login(App& app, Arguments&) {
    ZV_TAKE(held, enter_guards(app, account_guards(kGameAccountText)));
    AppState& state = app.state();
    auto flow = state.discord_flow.lock();
    auto profile = core::poll_discord_flow(state.config, *flow, state.session_slot,
                                           app.credentials(), app.services().account);
    if (!profile) {
        return refuse(profile.error());
    }
    // A success with no profile in it is answered with null.
    if (!*profile) {
        return "null";
    }
    return core::write_profile(**profile);
}

CommandOutcome cancel_discord_login(App& app, Arguments&) {
    // Empty game text: cancelling works while a game runs.
    ZV_TAKE(held, enter_guards(app, account_guards({})));
    AppState& state = app.state();
    auto flow = state.discord_flow.lock();
    auto cancelled = core::cancel_discord_sign_in(state.config, *flow, app.services().account);
    if (!cancelled) {
        return refuse(cancelled.error());
    }
    return "null";
}

CommandOutcome get_skin(App& app, Arguments&) {
    return skin_command(app, core::SkinMethod::get, std::nullopt);
}

CommandOutcome upload_skin(App& app, Arguments& args) {
    ZV_TAKE(image, args.text("image"));
    ZV_TAKE(variant, args.text("variant"));
    // image and variant are read, in that order, before skin_command enters the guards, and are
    // then moved into the pair it uploads.
    return skin_command(app, core::SkinMethod::post,
                        std::make_pair(std::move(*image), std::move(*variant)));
}

CommandOutcome reset_skin(App& app, Arguments&) {
    return skin_command(app, core::SkinMethod::del, std::nullopt);
}

}  // namespace zolvantia::app
