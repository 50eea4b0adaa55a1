// The credential store against a real Secret Service. The main cases use the keyring
// that scripts/with-services.sh starts; the cases without a usable service run the
// store in child processes on session buses of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_service_store.hpp"
#include "testsupport/temp_dir.hpp"

// Passed to posix_spawnp in run_script, so each script starts with this process's environment and
// then overrides only what its own bus or keyring needs.
extern char** environ;

namespace zolvantia::platform {
namespace {

// The scripts below spell this same service out on their command lines.
constexpr const char* k_service = "pro.zolvantia.launcher";

// Every test writes under user names of its own, so parallel runs never meet.
std::string fresh_user() {
    // Static, so it is seeded once per process and each call continues the same sequence; seeding
    // from random_device keeps separate test processes from drawing the same names.
    static std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string user = "game-session:";
    // 64 draws, one hex digit each via `random() % 16`: a draw ending in 0x2b gives 11, so 'b'.
    for (int i = 0; i < 64; ++i) {
        user += digits[random() % 16];
    }
    return user;
}

// Keeps every (service, user) pair a test may have written, so TearDown can delete them even after
// an ASSERT ended the test early.
class SecretServiceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keep away from the keyring of whoever runs the tests by hand.
        if (std::getenv("ZV_IN_SERVICES") == nullptr) {
            // TearDown still runs after this skip, but written_ is empty then, so nothing is
            // removed.
            GTEST_SKIP() << "needs the Secret Service of scripts/with-services.sh";
        }
    }
    void TearDown() override {
        // Results are dropped: a pair the test already removed, or never managed to write, just
        // comes back as not-found or an error, and cleanup moves on.
        for (const auto& [service, user] : written_) {
            (void)SecretServiceStore().remove(service, user);
        }
    }
    // Registers the name before any write, so the entry is cleaned up even if the write fails
    // partway through the test.
    std::string user() {
        std::string name = fresh_user();
        written_.emplace_back(k_service, name);
        return name;
    }
    // For pairs under a service other than k_service, which user() does not register.
    void remember(const std::string& service, const std::string& user) {
        written_.emplace_back(service, user);
    }

  private:
    std::vector<std::pair<std::string, std::string>> written_;
};

// When no secret comes back for an item, secret and content_type stay empty.
struct StoredItem {
    std::string label;
    std::string secret;
    std::string content_type;
};

// What the Secret Service itself holds for these names, seen without our schema, the
// way any other client (secret-tool, a keyring manager) sees it.
std::vector<StoredItem> stored_items(const std::string& service, const std::string& user) {
    // No free functions: the table only borrows string literals and the caller's strings, which
    // outlive the search that reads them.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    GError* error = nullptr;
    // The default service, no schema, and a match on just the two attributes; SECRET_SEARCH_ALL
    // returns every matching item rather than one, and LOAD_SECRETS makes secret_item_get_secret
    // able to return the values.
    GList* items = secret_service_search_sync(
        nullptr, nullptr, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    // EXPECT, because ASSERT cannot return from a function with a value; a failed search is
    // reported and whatever was collected is still returned.
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error != nullptr) {
        g_error_free(error);
    }
    std::vector<StoredItem> out;
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        StoredItem stored;
        gchar* label = secret_item_get_label(item);
        stored.label = label;
        g_free(label);
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // Assigned with its length, so the copy does not depend on a terminating NUL.
            stored.secret.assign(bytes, length);
            stored.content_type = secret_value_get_content_type(value);
            secret_value_unref(value);
        }
        out.push_back(std::move(stored));
    }
    // Frees the list and drops one reference on each item.
    g_list_free_full(items, g_object_unref);
    return out;
}

// On an error or an absent entry this records a failure and returns "", so callers' equality
// checks fail with a readable value instead of dereferencing an empty result.
std::string read_text(const std::string& user) {
    auto text = SecretServiceStore().read(k_service, user);
    // gtest only evaluates the streamed message when the expectation fails, so error() is only
    // reached when there is no value.
    EXPECT_TRUE(text.has_value()) << text.error().message;
    EXPECT_TRUE(text.has_value() && text->has_value());
    return text.has_value() && text->has_value() ? **text : std::string();
}

TEST_F(SecretServiceStoreTest, WriteReadOverwriteAndRemove) {
    const std::string name = user();
    const std::string first = R"({"accessToken":"a","clientToken":"c"})";
    const std::string second = R"({"accessToken":"b","clientToken":"c"})";

    ASSERT_TRUE(SecretServiceStore().write(k_service, name, first).has_value());
    EXPECT_EQ(read_text(name), first);

    ASSERT_TRUE(SecretServiceStore().write(k_service, name, second).has_value());
    EXPECT_EQ(read_text(name), second);
    // Overwritten in place, not added beside the first one; stored as UTF-8 text under
    // a label naming the session.
    const auto items = stored_items(k_service, name);
    // SECRET_SEARCH_ALL would count a duplicate, so exactly one item shows the second write
    // replaced the first.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, second);
    EXPECT_EQ(items[0].content_type, "text/plain");
    EXPECT_EQ(items[0].label, "ZOLVANTIA launcher session (" + name + ")");

    auto removed = SecretServiceStore().remove(k_service, name);
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    EXPECT_EQ(*removed, RemoveOutcome::removed);
    EXPECT_TRUE(stored_items(k_service, name).empty());

    // Removing a missing entry is a success whose value is not_found, not an error.
    auto again = SecretServiceStore().remove(k_service, name);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, RemoveOutcome::not_found);

    // Success on the outer level, absence on the inner one.
    auto missing = SecretServiceStore().read(k_service, name);
    ASSERT_TRUE(missing.has_value()) << missing.error().message;
    EXPECT_FALSE(missing->has_value());
}

TEST_F(SecretServiceStoreTest, EntriesAreKeptApartByServiceAndUser) {
    const std::string alice = user();
    const std::string bob = user();
    const std::string other_service = "pro.zolvantia.launcher.test-other";
    // user() registers only under k_service, so this pair is added by hand for TearDown.
    remember(other_service, alice);

    SecretServiceStore store;
    ASSERT_TRUE(store.write(k_service, alice, "alice").has_value());
    ASSERT_TRUE(store.write(k_service, bob, "bob").has_value());
    ASSERT_TRUE(store.write(other_service, alice, "alice elsewhere").has_value());

    EXPECT_EQ(read_text(alice), "alice");
    EXPECT_EQ(read_text(bob), "bob");
    // value_or turns an error into not_found, so the assertion fails instead of reading a missing
    // value.
    ASSERT_EQ(store.remove(k_service, alice).value_or(RemoveOutcome::not_found),
              RemoveOutcome::removed);
    EXPECT_EQ(read_text(bob), "bob");
    auto elsewhere = store.read(other_service, alice);
    ASSERT_TRUE(elsewhere.has_value() && elsewhere->has_value());
    EXPECT_EQ(**elsewhere, "alice elsewhere");
}

TEST_F(SecretServiceStoreTest, TextsRoundTripExactly) {
    std::string large;
    // Each chunk is 16 + 100 + 3 = 119 characters; 173 chunks give 20587, the first length at or
    // over 20480.
    while (large.size() < 20 * 1024) {
        large += "{\"accessToken\":\"" + std::string(100, 'x') + "\"},";
    }
    // Besides the large text: multi-byte UTF-8, control characters, quotes and backslashes, a lone
    // space, and an empty string, which read_text must find as a present, empty value.
    const std::string cases[] = {
        large, "Сессия игрока ✓ 😀 日本語", "line one\nline two\t\"quoted\" \\ back", " ", "",
    };
    for (const std::string& text : cases) {
        // substr clamps, so shorter texts are shown whole.
        SCOPED_TRACE(text.substr(0, 40));
        const std::string name = user();
        auto written = SecretServiceStore().write(k_service, name, text);
        ASSERT_TRUE(written.has_value()) << written.error().message;
        EXPECT_EQ(read_text(name), text);
    }
}

TEST_F(SecretServiceStoreTest, RefusedInputLeavesTheEntryAsItWas) {
    const std::string name = user();
    SecretServiceStore store;
    ASSERT_TRUE(store.write(k_service, name, "kept").has_value());

    struct Case {
        std::string service;
        std::string user;
        std::string secret;
    };
    // In order: a byte that is never valid UTF-8, an embedded NUL kept by the explicit length 10,
    // an empty service, an empty user, and a UTF-8 lead byte with no continuation.
    const Case cases[] = {
        {k_service, name, "bad \xff byte"},
        {k_service, name, std::string("nul\0inside", 10)},
        {"", name, "x"},
        {k_service, "", "x"},
        {k_service, "bad \xc3 name", "x"},
    };
    for (const Case& c : cases) {
        auto written = store.write(c.service, c.user, c.secret);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind, CredentialErrorKind::invalid);
    }
    // The refused writes aimed at this same entry, so it must still hold its first value.
    EXPECT_EQ(read_text(name), "kept");
    // An empty service is refused on read as well, as invalid rather than not-found.
    auto read = store.read("", name);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, CredentialErrorKind::invalid);
}

// Runs a shell script with the probe's path as $1 and a scratch folder as $2, and
// gives what it printed. `timeout` bounds it, so a hanging call fails the test.
std::string run_script(const std::string& script) {
    testsupport::TempDir scratch;
    const std::string out_path = (scratch / "out").string();
    // The script's stdout and stderr go to $2/out before it runs, so probe lines and daemon
    // chatter end up in the one file read back below.
    const std::string wrapped = "exec >\"$2/out\" 2>&1\n" + script;
    // With `sh -c`, the word after the script becomes $0, so the probe path lands in $1 and the
    // scratch folder in $2.
    std::vector<std::string> args = {
        "timeout", "-s",    "KILL", "600",           "sh",
        "-c",      wrapped, "sh",   ZV_SECRET_PROBE, scratch.path().string()};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so nothing in a script can wait on the test runner's
    // input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    int wait_status = 0;
    if (spawned == 0) {
        // When the spawn fails, wait_status stays 0, which reads as a clean exit;
        // EXPECT_EQ(spawned, 0) above is what reports that case.
        waitpid(pid, &wait_status, 0);
    }
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
        << "script ended with status " << wait_status;
    std::ifstream in(out_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The probe's outcome lines, without the messages, which are the service's own words.
std::string outcomes(const std::string& printed) {
    // Error lines are cut at the first colon and "found TEXT" becomes "found": "probe: error
    // timed-out: did not answer in time" yields "error timed-out". If no newline follows, substr
    // takes the rest.
    constexpr std::string_view marker = "probe: ";
    std::string out;
    for (size_t at = printed.find(marker); at != std::string::npos; at = printed.find(marker, at)) {
        at += marker.size();
        std::string line = printed.substr(at, printed.find('\n', at) - at);
        if (line.starts_with("error ")) {
            line = line.substr(0, line.find(':'));
        } else if (line.starts_with("found ")) {
            line = "found";
        }
        out += line + "\n";
    }
    return out;
}

// A session bus that offers no services at all.
constexpr const char* k_bare_bus_config = R"(cat >"$2/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
)";

// The address names a socket that does not exist, so connecting fails; every operation must report
// unavailable rather than not-found.
TEST(SecretServiceUnavailable, NoSessionBus) {
    const std::string printed = run_script(R"(
export DBUS_SESSION_BUS_ADDRESS="unix:path=$2/no-such-bus"
"$1" read 120000 pro.zolvantia.launcher game-session:x
"$1" write 120000 pro.zolvantia.launcher game-session:x secret
"$1" remove 120000 pro.zolvantia.launcher game-session:x
)");
    EXPECT_EQ(outcomes(printed), "error unavailable\nerror unavailable\nerror unavailable\n")
        << printed;
}

// A live bus where no one owns the Secret Service name; the inner shell gets the probe path as its
// $1.
TEST(SecretServiceUnavailable, BusWithoutSecretService) {
    const std::string printed = run_script(std::string(k_bare_bus_config) + R"(
dbus-run-session --config-file="$2/bus.conf" -- sh -c '
"$1" read 120000 pro.zolvantia.launcher game-session:x
"$1" write 120000 pro.zolvantia.launcher game-session:x secret
"$1" remove 120000 pro.zolvantia.launcher game-session:x
' sh "$1"
)");
    EXPECT_EQ(outcomes(printed), "error unavailable\nerror unavailable\nerror unavailable\n")
        << printed;
}

TEST(SecretServiceUnavailable, ServiceThatNeverAnswers) {
    // stall's redirect opens the fifo for reading and blocks until `exec 3>` opens the writing
    // end, so the order matters. Fd 3 keeps stall alive; polling for "ready" ensures it owns the
    // name first. Each call gets a 1000 ms deadline. Closing fd 3 gives stall end of input, and
    // `wait` lets it exit before the bus goes away.
    const std::string printed = run_script(std::string(k_bare_bus_config) + R"(
dbus-run-session --config-file="$2/bus.conf" -- sh -c '
mkfifo "$2/hold"
"$1" stall <"$2/hold" >"$2/stall" 2>&1 &
exec 3>"$2/hold"
until grep -q ready "$2/stall"; do sleep 0.05; done
"$1" read 1000 pro.zolvantia.launcher game-session:x
"$1" write 1000 pro.zolvantia.launcher game-session:x secret
exec 3>&-
wait
' sh "$1" "$2"
)");
    // A service that is there but silent may hold an entry: not the same as none.
    EXPECT_EQ(outcomes(printed), "error timed-out\nerror timed-out\n") << printed;
    // outcomes() strips messages, so the message is checked here on the raw output.
    EXPECT_NE(printed.find("did not answer in time"), std::string::npos) << printed;
}

// A keyring of its own on a bus of its own, with the prompter that a real desktop
// session has: were the store to ask for an unlock, the call would hang here.
constexpr const char* k_own_keyring = R"(
export HOME="$2/home" XDG_DATA_HOME="$2/home/data" XDG_RUNTIME_DIR="$2/home/runtime"
unset GNOME_KEYRING_CONTROL
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
)";

TEST(SecretServiceLocked, LockedCollectionIsReportedNotPrompted) {
    if (std::getenv("ZV_IN_SERVICES") == nullptr) {
        GTEST_SKIP() << "needs the display of scripts/with-services.sh";
    }
    // HOME and the XDG folders point into the scratch folder, so the daemon keeps its keyring
    // there; the runtime folder gets mode 700.
    const std::string printed = run_script(std::string(k_own_keyring) + R"(
dbus-run-session -- sh -c '
printf %s throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$1" write 120000 pro.zolvantia.launcher game-session:x before
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login \
  >/dev/null
"$1" write 120000 pro.zolvantia.launcher game-session:x after
"$1" read 120000 pro.zolvantia.launcher game-session:x
"$1" remove 120000 pro.zolvantia.launcher game-session:x
"$1" read 120000 pro.zolvantia.launcher game-session:other
' sh "$1"
)");
    // The first write happens while unlocked. After Lock, all three calls on the existing entry
    // report locked, while a read for a user with no entry still reports not-found.
    EXPECT_EQ(outcomes(printed), "ok\nerror locked\nerror locked\nerror locked\nnot-found\n")
        << printed;
}

TEST(SecretServiceLocked, KeyringWithoutDefaultCollection) {
    if (std::getenv("ZV_IN_SERVICES") == nullptr) {
        GTEST_SKIP() << "needs the display of scripts/with-services.sh";
    }
    // Started without a password, the keyring has no login collection; making one
    // would take a prompt.
    const std::string printed = run_script(std::string(k_own_keyring) + R"(
dbus-run-session -- sh -c '
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
"$1" write 120000 pro.zolvantia.launcher game-session:x secret
"$1" read 120000 pro.zolvantia.launcher game-session:x
"$1" remove 120000 pro.zolvantia.launcher game-session:x
' sh "$1"
)");
    // With no default collection, the write reports unavailable, while read and remove find
    // nothing and report not-found.
    EXPECT_EQ(outcomes(printed), "error unavailable\nnot-found\nnot-found\n") << printed;
}

}  // namespace
}  // namespace zolvantia::platform
