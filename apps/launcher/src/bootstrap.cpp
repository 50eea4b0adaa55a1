/*
 * Builds the start-up view the page receives. bootstrap gathers the session, registration address,
 * preferences, any update recovery notice, Play and running state, and prepared profiles into a
 * Bootstrap. json_record maps that Bootstrap's fields to JSON keys for write_bootstrap. A profile
 * counts as prepared when its instance folder holds an install state file with a usable sequence
 * number.
 */
#include "launcher/bootstrap.hpp"

#include <system_error>

#include "json/document.hpp"
#include "json/record.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/updater/confirmation.hpp"

namespace zolvantia::app {
namespace {

namespace fs = std::filesystem;

// Relative to each instance root, never to the data folder.
constexpr std::string_view kStatePath = ".zolvantia/state.json";

}  // namespace

// The record is built once, on first use, as a function-local static; its keys are the camelCase
// names the page reads.
const json::Record<Bootstrap>& json_record(json::tag<Bootstrap>) {
    static const json::Record<Bootstrap> record{
        "Bootstrap",
        {
            json::field<&Bootstrap::version>("version"),
            json::field<&Bootstrap::development>("development"),
            json::field<&Bootstrap::profile>("profile"),
            json::field<&Bootstrap::data_directory>("dataDirectory"),
            json::field<&Bootstrap::auth_host>("authHost"),
            json::field<&Bootstrap::registration_url>("registrationUrl"),
            json::field<&Bootstrap::ram_mb>("ramMb"),
            json::field<&Bootstrap::automatic_memory>("automaticMemory"),
            json::field<&Bootstrap::running>("running"),
            json::field<&Bootstrap::play>("play"),
            json::field<&Bootstrap::local_client>("localClient"),
            json::field<&Bootstrap::prepared_profiles>("preparedProfiles"),
            json::field<&Bootstrap::update_recovery>("updateRecovery"),
        }};
    return record;
}

std::string write_bootstrap(const Bootstrap& view) {
    return json::write_document(view);
}

// True only for a JSON object with one "sequence" key whose value is an unsigned integer of at
// least 1: {"sequence":3} passes, while {"sequence":0}, {"sequence":"3"} and malformed JSON all
// fail.
bool state_has_sequence(std::string_view bytes) {
    auto found = json::capture([&] {
        json::Reader r(bytes);
        if (r.peek() != json::Kind::Object) {
            return false;
        }
        bool usable = false;
        bool seen = false;
        r.begin_object();
        std::string_view key;
        while (r.next_key(key)) {
            if (key != "sequence") {
                r.skip();
                continue;
            }
            // A key given twice makes the record unreadable, as the installer's
            // own reader has it.
            if (seen) {
                return false;
            }
            seen = true;
            // A non-number value still counts as seen, so a numeric duplicate after it is refused.
            if (r.peek() != json::Kind::Number) {
                r.skip();
                continue;
            }
            const json::Number n = r.number();
            usable = n.form == json::Number::Form::Unsigned && n.u >= 1;
        }
        // finish is reached only after every key, so trailing content after the object makes the
        // whole read fail.
        r.finish();
        return usable;
    });
    return found && *found;
}

// Returns the entry's name when every check passes, and nothing otherwise.
std::optional<std::string> read_instance_sequence(const fs::path& instances,
                                                  const platform::DirEntry& entry) {
    // The listing's own kind: a link to a folder is a link, never followed.
    if (entry.kind != platform::EntryKind::directory || !core::valid_server_id(entry.name)) {
        return std::nullopt;
    }
    auto root = core::open_instance_root(instances / entry.name);
    if (!root) {
        return std::nullopt;
    }
    // The state path is checked against the root before it is inspected.
    if (!core::check_managed_path(*root, kStatePath)) {
        return std::nullopt;
    }
    // Only a regular file is read: opening a pipe would wait for a writer, with
    // the session slot held.
    if (auto found = root->stat(kStatePath); !found || found->kind != platform::EntryKind::file) {
        return std::nullopt;
    }
    // The install state's own limit; a longer file is no state.
    auto bytes = root->read_file(kStatePath, core::kMaxRecordBytes);
    // A read failure, an oversized file and a missing or unusable sequence all give the same
    // answer: not prepared.
    if (!bytes || !state_has_sequence(*bytes)) {
        return std::nullopt;
    }
    return entry.name;
}

// A missing instances folder or a failed listing gives an empty list rather than an error; names
// follow the listing's order.
std::vector<std::string> list_prepared_profiles(const fs::path& data_dir) {
    std::vector<std::string> ids;
    const fs::path instances = data_dir / "instances";
    auto folder = platform::Dir::open(instances);
    if (!folder) {
        return ids;
    }
    auto entries = folder->list();
    if (!entries) {
        return ids;
    }
    for (const auto& entry : *entries) {
        if (auto id = read_instance_sequence(instances, entry)) {
            ids.push_back(std::move(*id));
        }
    }
    return ids;
}

// Any failed step refuses the whole view with its message; nothing partial is returned.
std::expected<Bootstrap, std::string> bootstrap(App& app) {
    AppState& state = app.state();
    const core::LauncherConfig& config = state.config;

    // Held to the end, so a sign-in cannot change the slot under this view.
    auto session = state.session_slot.lock();
    if (!session->has_value()) {
        // The stored session is loaded only when the slot is empty; a failed lookup refuses the
        // view, while finding nothing leaves the slot empty.
        auto stored = core::load_stored_session(app.credentials(), config.auth_base_url.href());
        if (!stored) {
            return std::unexpected(core::error_message(stored.error()));
        }
        if (stored->has_value()) {
            *session = std::move(*stored);
        }
    }

    auto registration = core::auth_endpoint_url(config.auth_base_url, "web/registration");
    if (!registration) {
        return std::unexpected(core::error_message(registration.error()));
    }

    Preferences preferences;
    {
        // Taken while the session slot is still held, so these two locks nest in this order; the
        // copy lets the preferences lock go at once.
        auto slot = state.preferences_slot.lock();
        preferences = *slot;
    }

    std::optional<std::string> update_recovery;
    // Only an installed launcher looks for a rollback notice, and it needs the launcher folder to
    // do so.
    if (config.installed()) {
        auto folder = launcher_folder(app.executable_path());
        if (!folder) {
            return std::unexpected(std::move(folder.error()));
        }
        auto notice = core::take_rollback_notice(*folder, app.services().version);
        if (!notice) {
            return std::unexpected(core::error_message(notice.error()));
        }
        update_recovery = std::move(*notice);
    }

    Bootstrap view;
    view.version = app.services().version;
    view.development = config.development;
    if (session->has_value()) {
        view.profile = (*session)->selected_profile;
    }
    view.data_directory = state.data_dir.string();
    view.auth_host = config.auth_base_url.hostname();
    view.registration_url = registration->href();
    view.ram_mb = preferences.ram_mb;
    view.automatic_memory = preferences.automatic_memory;
    // The Play before the flag: a Play that ends between the two reads shows
    // as ended, its game running, never as neither.
    view.play = app.play_record().current();
    view.running = state.game_running->load();
    view.local_client = config.local_client;
    std::error_code ignored;
    // Profiles are listed only when that version document exists in the data folder; an error
    // while checking counts as absent and leaves the field at its default.
    if (fs::is_regular_file(state.data_dir / kNeoForgeVersionDocument, ignored)) {
        view.prepared_profiles = list_prepared_profiles(state.data_dir);
    }
    view.update_recovery = std::move(update_recovery);
    return view;
}

}  // namespace zolvantia::app
