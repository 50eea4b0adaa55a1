/*
 * Keeps one text per (service, user) pair in the Secret Service through libsecret, without ever
 * prompting. Each public call first checks its names, then makes a Deadline whose watcher thread
 * cancels a shared GCancellable once the time is up. It then opens a fresh connection whose class
 * refuses prompts, and searches, stores or deletes on it. from_gerror turns each GLib error into a
 * CredentialErrorKind. The owner types (ObjectPtr, ErrorPtr, ValuePtr, TablePtr, ItemList) free
 * the GLib values on every return path, early failures included.
 */
#include "platform/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.hpp"

namespace zolvantia::platform {
namespace {

// Used by both the synchronous and the asynchronous refusal, under SECRET_ERROR_IS_LOCKED, so
// from_gerror reports a refused prompt as locked.
constexpr const char* k_prompt_refused =
    "the Secret Service asked for a prompt to unlock; the launcher never shows one";

// A SecretService that refuses every prompt. Our own calls never ask for one (they
// check for locks first), so this only matters when the service changes under us:
// a prompt would wait for a person who is not there.
struct NoPromptService {
    // The parent comes first, as GObject requires, so a pointer to this struct is also a
    // SecretService.
    SecretService parent;
};
struct NoPromptServiceClass {
    // Likewise the parent class comes first, so class_init can reach the inherited prompt hooks
    // through it.
    SecretServiceClass parent_class;
};

// Defines zv_no_prompt_service_get_type, which connect passes to secret_service_open_sync so that
// the opened service is of this class; it needs the class_init and init functions below.
G_DEFINE_TYPE(NoPromptService, zv_no_prompt_service, SECRET_TYPE_SERVICE)

void dismiss(SecretPrompt* prompt) {
    // Fire and forget: the service drops the prompt when we disconnect anyway.
    g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", g_variant_new("()"),
                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr, nullptr);
}

// Synchronous hook: dismisses the prompt, fails with SECRET_ERROR_IS_LOCKED and returns no result,
// so the operation that asked for the prompt ends as locked.
GVariant* refuse_prompt_sync(SecretService*, SecretPrompt* prompt, GCancellable*,
                             const GVariantType*, GError** error) {
    dismiss(prompt);
    g_set_error_literal(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, k_prompt_refused);
    return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType*,
                         GCancellable*, GAsyncReadyCallback callback, gpointer user_data) {
    // Dismissed before the error is reported, the same as the synchronous path.
    dismiss(prompt);
    // Delivers the error to `callback` through a GTask owned by `self`; refuse_prompt_finish takes
    // it back out.
    g_task_report_new_error(self, callback, user_data, nullptr, SECRET_ERROR,
                            SECRET_ERROR_IS_LOCKED, "%s", k_prompt_refused);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    // The task only ever carries an error, so this sets `error` and returns nullptr.
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void zv_no_prompt_service_class_init(NoPromptServiceClass* klass) {
    // All three hooks are replaced, so the synchronous and the asynchronous path both refuse.
    klass->parent_class.prompt_sync = refuse_prompt_sync;
    klass->parent_class.prompt_async = refuse_prompt_async;
    klass->parent_class.prompt_finish = refuse_prompt_finish;
}

// The type keeps no state of its own.
void zv_no_prompt_service_init(NoPromptService*) {}

// Owners of the GLib values we handle.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// The items of a search, owned.
class ItemList {
  public:
    // Takes over the list and the reference each element holds; the destructor releases both.
    explicit ItemList(GList* list) : list_(list) {}
    // The moved-from object keeps nullptr, an empty list, so its destructor frees nothing twice.
    ItemList(ItemList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(list_, g_object_unref); }

    // Borrowed pointers: they stay valid only while this ItemList lives, which is why read and
    // remove keep their Entries alive while they use them.
    std::vector<SecretItem*> items() const {
        std::vector<SecretItem*> out;
        for (GList* at = list_; at != nullptr; at = at->next) {
            out.push_back(static_cast<SecretItem*>(at->data));
        }
        return out;
    }

  private:
    GList* list_;
};

const SecretSchema* credential_schema() {
    // Built once on first use; the value-initialised rest of the attribute array ends the list
    // after "service" and "user", the same keys Attributes fills in.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "pro.zolvantia.launcher.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Cancels the call when it runs past its deadline, so that a service that never
// answers cannot hold the caller.
class Deadline {
  public:
    // The watcher waits up to `limit` for the destructor to set done_; if it is still unset then,
    // the watcher marks the call expired and cancels every operation that was given cancellable().
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        auto started = start_thread([this, limit] {
            std::unique_lock lock(mutex_);
            // wait_for with a predicate returns false only when the limit passed with done_ still
            // false, so a spurious wake-up cannot cancel early.
            if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                expired_ = true;
                g_cancellable_cancel(cancellable_.get());
            }
        });
        // Without a thread of its own the call still ends by the bus's time-outs.
        if (started) {
            watcher_ = std::move(*started);
        }
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    // Wakes the watcher so it ends at once instead of sitting out the limit, and joins it before
    // the members go, so the thread never touches a destroyed mutex or cancellable.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }

    GCancellable* cancellable() const { return cancellable_.get(); }
    // Read under the mutex because the watcher thread writes it.
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

  private:
    ObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watcher_;
};

CredentialError make_error(CredentialErrorKind kind, std::string message) {
    return CredentialError{kind, std::move(message)};
}

bool is_transport_error(const GError* error) {
    // Every G_IO_ERROR counts here, cancellation included; from_gerror checks the deadline first,
    // so a call cancelled by its deadline is reported as timed out, not unavailable.
    if (error->domain == G_IO_ERROR) {
        return true;
    }
    if (error->domain != G_DBUS_ERROR) {
        return false;
    }
    // The codes below mean nobody owns the service's name or the bus itself cannot be reached or
    // started; anything else from the bus is a plain failure.
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

// The bus's own time-outs: a service that is there and did not answer.
bool is_no_answer(const GError* error) {
    return error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
            error->code == G_DBUS_ERROR_TIMED_OUT);
}

// The checks run in order: an expired deadline, then a null error, locked, no answer, transport,
// else failed. For example, a search cut off by the deadline gives "searching: the Secret Service
// did not answer in time", whatever error the cancellation produced.
CredentialError from_gerror(const GError* error, Deadline& deadline, std::string_view doing) {
    std::string message(doing);
    if (deadline.expired()) {
        message += ": the Secret Service did not answer in time";
        return make_error(CredentialErrorKind::timed_out, std::move(message));
    }
    const std::string detail = error != nullptr ? error->message : "unknown error";
    message += ": ";
    message += detail;
    if (error == nullptr) {
        return make_error(CredentialErrorKind::failed, std::move(message));
    }
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return make_error(CredentialErrorKind::locked, std::move(message));
    }
    if (is_no_answer(error)) {
        return make_error(CredentialErrorKind::timed_out, std::move(message));
    }
    if (is_transport_error(error)) {
        return make_error(CredentialErrorKind::unavailable, std::move(message));
    }
    return make_error(CredentialErrorKind::failed, std::move(message));
}

// Both names must be non-empty and valid UTF-8; an empty user name, for example, gives invalid
// before any connection is made.
std::expected<void, CredentialError> check_names(std::string_view service, std::string_view user) {
    for (const std::string_view name : {service, user}) {
        if (name.empty() || !g_utf8_validate_len(name.data(), name.size(), nullptr)) {
            return std::unexpected(make_error(CredentialErrorKind::invalid,
                                              "service and user name must be UTF-8 text"));
        }
    }
    return {};
}

// One connection per call: the service may have come or gone since the last one.
std::expected<ObjectPtr<SecretService>, CredentialError> connect(Deadline& deadline) {
    GError* raw = nullptr;
    SecretService* service =
        secret_service_open_sync(zv_no_prompt_service_get_type(), nullptr, SECRET_SERVICE_NONE,
                                 deadline.cancellable(), &raw);
    ErrorPtr error(raw);
    if (service == nullptr) {
        CredentialError failure = from_gerror(error.get(), deadline, "connecting");
        // A service that was found but is slow to answer is not a missing one.
        if (failure.kind != CredentialErrorKind::timed_out) {
            // Every other failure to connect counts as unavailable, even one that from_gerror
            // would call failed or locked.
            failure.kind = CredentialErrorKind::unavailable;
        }
        return std::unexpected(std::move(failure));
    }
    return ObjectPtr<SecretService>(service);
}

class Attributes {
  public:
    // The table has no free functions: its keys are literals and its values point into this
    // object's own null-terminated copies, declared before table_. So the table is usable only
    // while the Attributes object lives.
    Attributes(std::string_view service, std::string_view user)
        : service_(service), user_(user), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_.get(), const_cast<char*>("user"), user_.data());
    }
    GHashTable* get() const { return table_.get(); }

  private:
    std::string service_;
    std::string user_;
    TablePtr table_;
};

std::expected<ItemList, CredentialError> search(SecretService* service,
                                                const Attributes& attributes, bool load_secrets,
                                                Deadline& deadline) {
    // Locked entries are listed too, so that they are reported as locked instead of
    // missing; without SECRET_SEARCH_UNLOCK nothing is unlocked and nobody is asked.
    const auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    GError* raw = nullptr;
    GList* found = secret_service_search_sync(service, credential_schema(), attributes.get(), flags,
                                              deadline.cancellable(), &raw);
    ErrorPtr error(raw);
    if (error) {
        // The list is freed on error as well, whatever the search returned (freeing nullptr is a
        // no-op).
        g_list_free_full(found, g_object_unref);
        return std::unexpected(from_gerror(error.get(), deadline, "searching"));
    }
    // ItemList is built in place and takes over the list.
    return std::expected<ItemList, CredentialError>(std::in_place, found);
}

// The entries stored under these names, on a connection of their own.
struct Entries {
    // Declared first so it is destroyed after `found`: the items are released while their service
    // is still alive.
    ObjectPtr<SecretService> connection;
    ItemList found;
};

std::expected<Entries, CredentialError> find_entries(std::string_view service,
                                                     std::string_view user, bool load_secrets,
                                                     Deadline& deadline) {
    auto connection = connect(deadline);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    // The temporary Attributes lives until the end of this full expression, which covers the whole
    // synchronous search.
    auto found = search(connection->get(), Attributes(service, user), load_secrets, deadline);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    return Entries{std::move(*connection), std::move(*found)};
}

}  // namespace

std::string secret_service_label(std::string_view user) {
    // For the user "player1" this gives "ZOLVANTIA launcher session (player1)".
    std::string label = "ZOLVANTIA launcher session (";
    label += user;
    label += ")";
    return label;
}

SecretServiceStore::SecretServiceStore(SecretServiceOptions options) : options_(options) {}

std::expected<void, CredentialError> SecretServiceStore::write(std::string_view service,
                                                               std::string_view user,
                                                               std::string_view secret_utf8) {
    if (auto names = check_names(service, user); !names) {
        // The check already has this function's result type, so its error is handed on as it is.
        return names;
    }
    // An empty secret passes this check.
    if (!g_utf8_validate_len(secret_utf8.data(), secret_utf8.size(), nullptr)) {
        return std::unexpected(
            make_error(CredentialErrorKind::invalid, "the secret must be UTF-8 text"));
    }

    // One deadline bounds the connection, the collection lookup and the store together.
    Deadline deadline(options_.deadline);
    auto connection = connect(deadline);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }

    GError* raw = nullptr;
    // A null collection with no error means the service has no collection under the default alias.
    ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(connection->get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
    ErrorPtr error(raw);
    if (error) {
        return std::unexpected(
            from_gerror(error.get(), deadline, "opening the default collection"));
    }
    // Creating a collection would ask the user for a password: not our call to make.
    if (!collection) {
        return std::unexpected(make_error(CredentialErrorKind::unavailable,
                                          "the Secret Service has no default collection"));
    }
    // Checked here because storing into a locked collection would need an unlock prompt.
    if (secret_collection_get_locked(collection.get())) {
        return std::unexpected(
            make_error(CredentialErrorKind::locked, "the default collection is locked"));
    }

    const Attributes attributes(service, user);
    const std::string label = secret_service_label(user);
    ValuePtr value(secret_value_new(secret_utf8.data(), static_cast<gssize>(secret_utf8.size()),
                                    "text/plain"));
    // With SECRET_ITEM_CREATE_REPLACE, an item of this collection with the same attributes gets
    // the new secret instead of a second copy being added.
    ObjectPtr<SecretItem> item(secret_item_create_sync(
        collection.get(), credential_schema(), attributes.get(), label.c_str(), value.get(),
        SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &raw));
    error.reset(raw);
    // An item that is null without an error goes to from_gerror as "unknown error": failed, or
    // timed out if the deadline expired.
    if (error || !item) {
        return std::unexpected(from_gerror(error.get(), deadline, "storing the secret"));
    }
    return {};
}

std::expected<std::optional<std::string>, CredentialError> SecretServiceStore::read(
    std::string_view service, std::string_view user) {
    if (auto names = check_names(service, user); !names) {
        return std::unexpected(std::move(names.error()));
    }
    Deadline deadline(options_.deadline);
    // The secrets are loaded with the search, so secret_item_get_secret below can read them from
    // the items without another call.
    auto entries = find_entries(service, user, true, deadline);
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    const std::vector<SecretItem*> items = entries->found.items();
    if (items.empty()) {
        return std::nullopt;
    }

    // Writes replace the entry of the default collection, but an entry with the same
    // names may sit in another collection too: the newest one is the one written last.
    SecretItem* newest = nullptr;
    // Locked items are skipped, and on equal modification times the first one found stays. Of
    // unlocked items changed at 100 and 200, the one at 200 is read.
    for (SecretItem* item : items) {
        if (secret_item_get_locked(item)) {
            continue;
        }
        if (newest == nullptr ||
            secret_item_get_modified(item) > secret_item_get_modified(newest)) {
            newest = item;
        }
    }
    // Items exist, but every one of them is locked.
    if (newest == nullptr) {
        return std::unexpected(make_error(CredentialErrorKind::locked, "the entry is locked"));
    }
    // Owned by ValuePtr, which drops the reference on every return path.
    ValuePtr value(secret_item_get_secret(newest));
    if (!value) {
        return std::unexpected(
            make_error(CredentialErrorKind::failed, "the Secret Service gave no secret"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The stored bytes may come from any program that wrote an entry with these attributes, so
    // they are checked before being returned as text.
    if (!g_utf8_validate_len(bytes, length, nullptr)) {
        return std::unexpected(
            make_error(CredentialErrorKind::failed, "the stored secret is not UTF-8 text"));
    }
    return std::string(bytes, length);
}

std::expected<RemoveOutcome, CredentialError> SecretServiceStore::remove(std::string_view service,
                                                                         std::string_view user) {
    if (auto names = check_names(service, user); !names) {
        return std::unexpected(std::move(names.error()));
    }
    Deadline deadline(options_.deadline);
    // Deleting needs no secrets, so none are loaded.
    auto entries = find_entries(service, user, false, deadline);
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    const std::vector<SecretItem*> items = entries->found.items();
    if (items.empty()) {
        return RemoveOutcome::not_found;
    }
    // All or nothing as far as we can tell beforehand: a locked copy would survive
    // the removal and come back at the next read.
    for (SecretItem* item : items) {
        if (secret_item_get_locked(item)) {
            return std::unexpected(make_error(CredentialErrorKind::locked, "the entry is locked"));
        }
    }
    // The deletes share one deadline; if one fails, the entries deleted before it stay deleted.
    for (SecretItem* item : items) {
        GError* raw = nullptr;
        secret_item_delete_sync(item, deadline.cancellable(), &raw);
        ErrorPtr error(raw);
        if (error) {
            return std::unexpected(from_gerror(error.get(), deadline, "deleting the entry"));
        }
    }
    return RemoveOutcome::removed;
}

}  // namespace zolvantia::platform
