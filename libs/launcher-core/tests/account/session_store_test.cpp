// The stored session on the real Secret Service.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "account_test_support.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/sha256.hpp"
#include "platform/secret_service_store.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "url/url.hpp"

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
using testing::EntryCleanup;
using testing::fresh_base_address;
using testing::sample_session;

// The user name is the fixed prefix "game-session:" plus the SHA-256 hex of the address text. That
// makes 13 prefix characters and 64 hex digits, 77 in all, and the target adds a dot and the
// service name to it.
TEST(SessionEntry, NamedAfterTheServiceAddress) {
    const auto entry = open_session_entry("https://auth.zolvantia.pro/");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->service, "pro.zolvantia.launcher");
    EXPECT_EQ(entry->user, "game-session:" + sha256_hex("https://auth.zolvantia.pro/"));
    EXPECT_EQ(entry->user.size(), 13u + 64u);
    EXPECT_EQ(entry->target(), entry->user + ".pro.zolvantia.launcher");

    // The address text is the parser's form, so a trailing slash after the host or
    // the letter case of the host make no second entry; another host does.
    auto entry_of = [](std::string_view text) {
        // Each text goes through url::Url::parse and href() first, so entries are compared in the
        // parser's normal form. The parse result is dereferenced without a check, so every text
        // given here must parse.
        return open_session_entry(url::Url::parse(text)->href())->user;
    };
    // The https default port 443 is dropped, the host is lower-cased and an empty path becomes
    // "/", so both texts give one href and one hash.
    EXPECT_EQ(entry_of("https://Auth.Example:443"), entry_of("https://auth.example/"));
    EXPECT_NE(entry_of("https://auth.example/"), entry_of("https://auth2.example/"));
    // A path other than the root changes the href, so it gets an entry of its own.
    EXPECT_NE(entry_of("https://auth.example/id"), entry_of("https://auth.example/"));
}

// Each block opens a new SecretServiceStore, so what is read back has to come from the service and
// not from an object that did the writing.
TEST(StoredSession, StoredReadBackByANewStoreAndDeleted) {
    ZV_REQUIRE_SECRET_SERVICE();
    const std::string base = fresh_base_address();
    EntryCleanup cleanup(base);
    // Far over the Windows store's 2,560 bytes: the Secret Service has no such cap.
    const Session session = sample_session(std::string(16'384, 'a'), "client-ü");
    {
        platform::SecretServiceStore store;
        ASSERT_TRUE(store_session(store, base, session).has_value());
    }
    {
        platform::SecretServiceStore store;
        // The entry holds the session's JSON as UTF-8 text.
        const auto entry = open_session_entry(base);
        // read answers on two levels: the outer result says whether the store answered, and the
        // inner optional says whether the entry exists. Both must hold before the double
        // dereference.
        const auto raw = store.read(entry->service, entry->user);
        ASSERT_TRUE(raw.has_value() && raw->has_value());
        // The stored bytes must equal write_session's output exactly, the non-ASCII client token
        // included.
        EXPECT_EQ(**raw, write_session(session));

        const auto loaded = load_stored_session(store, base);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
        EXPECT_EQ(*loaded, session);
    }
    {
        platform::SecretServiceStore store;
        const Session next = sample_session("access-2", "client-ü", "Alex");
        // Storing again under the same base replaces the earlier record, as the next load
        // returning next shows.
        ASSERT_TRUE(store_session(store, base, next).has_value());
        EXPECT_EQ(*load_stored_session(store, base), next);

        ASSERT_TRUE(delete_stored_session(store, base).has_value());
        // After deletion a load still succeeds, but it holds an empty optional: no entry means no
        // session, not an error.
        const auto gone = load_stored_session(store, base);
        ASSERT_TRUE(gone.has_value());
        EXPECT_FALSE(gone->has_value());
        // Deleting what does not exist counts as deleted.
        EXPECT_TRUE(delete_stored_session(store, base).has_value());
    }
}

// Two addresses hash to two user names under one service, so deleting the second must leave the
// first loadable with its token "one".
TEST(StoredSession, EntriesOfOtherServicesAreNotTouched) {
    ZV_REQUIRE_SECRET_SERVICE();
    const std::string first = fresh_base_address();
    const std::string second = fresh_base_address();
    EntryCleanup cleanup_first(first);
    EntryCleanup cleanup_second(second);
    platform::SecretServiceStore store;
    ASSERT_TRUE(store_session(store, first, sample_session("one")).has_value());
    ASSERT_TRUE(store_session(store, second, sample_session("two")).has_value());
    ASSERT_TRUE(delete_stored_session(store, second).has_value());
    EXPECT_EQ(load_stored_session(store, first)->value().access_token, "one");
}

TEST(StoredSession, NothingStoredIsNoSession) {
    ZV_REQUIRE_SECRET_SERVICE();
    platform::SecretServiceStore store;
    // An address that was never written loads as success with no session in it.
    const auto loaded = load_stored_session(store, fresh_base_address());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
}

TEST(StoredSession, BrokenValuesAreReportedAndLeftInPlace) {
    ZV_REQUIRE_SECRET_SERVICE();
    // Each case writes its raw text straight through store.write and skips write_session, so
    // load_stored_session sees exactly that text.
    const std::string good = write_session(sample_session());
    struct Case {
        std::string stored;
        std::string_view text;
    };
    // Text that is not exactly one session record maps to kStoredSessionBrokenText. A well-formed
    // record whose profile fails the account check maps to kBadProfileText, for example the
    // 2-character name "no" or the id "not-a-uuid". The player thus gets different texts for the
    // two kinds of damage.
    const Case cases[] = {
        {"{}", kStoredSessionBrokenText},
        {good + "\n" + good, kStoredSessionBrokenText},
        {good + "}", kStoredSessionBrokenText},
        {" ", kStoredSessionBrokenText},
        {"session", kStoredSessionBrokenText},
        // A token that would break its header line is a broken record.
        {write_session(sample_session("tok\r\nX-Injected: yes")), kStoredSessionBrokenText},
        {write_session(sample_session(std::string("tok\0", 4))), kStoredSessionBrokenText},
        {write_session(sample_session("a", "c", "no")), kBadProfileText},
        {write_session(Session{"a", "c", {"not-a-uuid", "Steve"}}), kBadProfileText},
    };
    platform::SecretServiceStore store;
    for (const auto& c : cases) {
        // Every case gets its own address and cleanup, so a record left by one case cannot change
        // the next case's result.
        const std::string base = fresh_base_address();
        EntryCleanup cleanup(base);
        const auto entry = open_session_entry(base);
        ASSERT_TRUE(store.write(entry->service, entry->user, c.stored).has_value());

        const auto loaded = load_stored_session(store, base);
        ASSERT_FALSE(loaded.has_value()) << c.stored;
        EXPECT_EQ(loaded.error(), CoreError::invalid(std::string(c.text))) << c.stored;
        // A failed load leaves the entry as it was: the exact bytes written are still there.
        EXPECT_EQ(store.read(entry->service, entry->user)->value(), c.stored);
    }
}

TEST(StoredSession, ExtraKeysAndWhiteSpaceLoad) {
    ZV_REQUIRE_SECRET_SERVICE();
    const std::string base = fresh_base_address();
    EntryCleanup cleanup(base);
    platform::SecretServiceStore store;
    const auto entry = open_session_entry(base);
    // Leading CR, LF, tab and space, a trailing space and newline, and the unknown "user" key are
    // all accepted. The result must equal sample_session() with its defaults.
    ASSERT_TRUE(store
                    .write(entry->service, entry->user,
                           "\r\n\t {\"accessToken\":\"access-1\",\"clientToken\":\"client-1\","
                           "\"selectedProfile\":{\"id\":\"0123456789abcdef0123456789abcdef\","
                           "\"name\":\"Steve\"},\"user\":{\"id\":\"x\"}} \n")
                    .has_value());
    EXPECT_EQ(*load_stored_session(store, base), sample_session());
}

// How the credential store's own outcomes reach the player.
TEST(StoredSession, StoreFailuresMapToTheirTexts) {
    using platform::CredentialErrorKind;
    // This test runs on testing::FailingStore, not the real service, so it has no
    // ZV_REQUIRE_SECRET_SERVICE check.
    const std::string base = "https://auth.example/";
    const Session session = sample_session();

    // No Secret Service running: nothing can be stored there, so nobody is signed in.
    testing::FailingStore store;
    // On a read, unavailable is mapped to "no session" rather than to an error.
    store.read_fails = CredentialErrorKind::unavailable;
    const auto none = load_stored_session(store, base);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    // A store that is there but answers too late may well hold a session.
    for (auto kind : {CredentialErrorKind::timed_out, CredentialErrorKind::locked,
                      CredentialErrorKind::invalid, CredentialErrorKind::failed}) {
        // Every other read failure kind is reported as kStoreReadText, because a session may exist
        // but cannot be reached.
        store.read_fails = kind;
        EXPECT_EQ(load_stored_session(store, base).error(),
                  CoreError::invalid(std::string(kStoreReadText)));
    }
    for (auto kind :
         {CredentialErrorKind::unavailable, CredentialErrorKind::timed_out,
          CredentialErrorKind::locked, CredentialErrorKind::invalid, CredentialErrorKind::failed}) {
        // On write and delete every kind, unavailable included, is an error. Both fail fields are
        // set to the same kind on each pass, so a write and a delete are checked per kind.
        store.write_fails = kind;
        EXPECT_EQ(store_session(store, base, session).error(),
                  CoreError::invalid(std::string(kStoreWriteText)));
        store.remove_fails = kind;
        EXPECT_EQ(delete_stored_session(store, base).error(),
                  CoreError::invalid(std::string(kStoreDeleteText)));
    }
}

// Without any Secret Service on the session bus: nobody is signed in, and a session
// cannot be kept. Runs in a child process of this binary, whose bus connection is
// made against an address where nothing listens.
TEST(NoSecretService, ReadIsNoSessionAndWriteFails) {
    // The parent starts the child with this variable set, so only the child takes this branch,
    // runs the checks and returns.
    if (std::getenv("ZV_ACCOUNT_NO_BUS_CHILD") != nullptr) {
        // The bus address in the child points at a socket path where nothing listens. The read
        // must therefore come out as no session, and the write as kStoreWriteText. The deadline
        // caps how long the store waits.
        platform::SecretServiceStore store(platform::SecretServiceOptions{.deadline = 2s});
        const std::string base = "https://auth.example/";
        const auto loaded = load_stored_session(store, base);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
        EXPECT_FALSE(loaded->has_value());
        EXPECT_EQ(store_session(store, base, sample_session()).error(),
                  CoreError::invalid(std::string(kStoreWriteText)));
        return;
    }
    // Nothing in the test creates "no-such-bus" inside the scratch directory, so the bus address
    // names a socket that is not there.
    testsupport::TempDir scratch;
    // The filter makes the child run only this test. The second list adds the two environment
    // variables for it.
    const pid_t child = testsupport::start_this_binary(
        {"--gtest_filter=NoSecretService.ReadIsNoSessionAndWriteFails"},
        {"ZV_ACCOUNT_NO_BUS_CHILD=1",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch / "no-such-bus").string()});
    ASSERT_GT(child, 0);
    int status = 0;
    // waitpid blocks until the child ends. gtest exits non-zero when any check fails, so an exit
    // status of 0 means all the child's checks passed.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here instead of counting as a pass.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed; its output is above";
}

}  // namespace
}  // namespace zolvantia::core
