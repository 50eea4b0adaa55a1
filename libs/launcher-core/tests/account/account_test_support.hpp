#pragma once

// Helpers shared by the account tests: the real Secret Service of
// scripts/with-services.sh, a fresh account-service address per test, and a store
// whose calls fail in a chosen way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "launcher-core/account/session.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/config.hpp"
#include "platform/credential_store.hpp"
#include "platform/secret_service_store.hpp"
#include "testnet/signing.hpp"
#include "url/url.hpp"

namespace zolvantia::core::testing {

inline bool have_secret_service() {
    return std::getenv("ZV_IN_SERVICES") != nullptr;
}

// Skips a test that needs the keyring of scripts/with-services.sh, so that a run by
// hand never touches the user's own keyring.
#define ZV_REQUIRE_SECRET_SERVICE()                                                 \
    do {                                                                            \
        if (!::zolvantia::core::testing::have_secret_service()) {                   \
            GTEST_SKIP() << "needs the Secret Service of scripts/with-services.sh"; \
        }                                                                           \
    } while (false)

// A base address no other test uses, so entries never meet across tests or runs.
inline std::string fresh_base_address() {
    static std::mt19937_64 random{std::random_device{}()};
    return "https://auth" + std::to_string(random() % 1'000'000'000) + ".test/id/";
}

// A configuration that check_launcher_config accepts, with its account service at
// `base`.
inline LauncherConfig account_config(std::string_view base) {
    LauncherConfig config;
    config.catalog_url = *url::Url::parse("https://127.0.0.1:9/catalog.json");
    config.auth_base_url = *url::Url::parse(base);
    config.public_key = testnet::KeyPair::from_label("catalog").public_key_base64();
    return config;
}

inline Session sample_session(std::string access = "access-1", std::string client = "client-1",
                              std::string name = "Steve") {
    return Session{std::move(access),
                   std::move(client),
                   {"0123456789abcdef0123456789abcdef", std::move(name)}};
}

// Removes the entry of a base address at the end of a test.
class EntryCleanup {
  public:
    explicit EntryCleanup(std::string base) : base_(std::move(base)) {}
    ~EntryCleanup() {
        if (have_secret_service()) {
            platform::SecretServiceStore store;
            (void)delete_stored_session(store, base_);
        }
    }

  private:
    std::string base_;
};

// A store whose calls fail with a chosen kind; a missing kind passes the call to an
// inner store (or answers "not found" without one).
class FailingStore final : public platform::CredentialStore {
  public:
    std::optional<platform::CredentialErrorKind> read_fails;
    std::optional<platform::CredentialErrorKind> write_fails;
    std::optional<platform::CredentialErrorKind> remove_fails;
    platform::CredentialStore* inner = nullptr;

    std::expected<void, platform::CredentialError> write(std::string_view service,
                                                         std::string_view user,
                                                         std::string_view secret) override {
        if (write_fails) {
            return std::unexpected(platform::CredentialError{*write_fails, "refused"});
        }
        return inner ? inner->write(service, user, secret)
                     : std::expected<void, platform::CredentialError>{};
    }
    std::expected<std::optional<std::string>, platform::CredentialError> read(
        std::string_view service, std::string_view user) override {
        if (read_fails) {
            return std::unexpected(platform::CredentialError{*read_fails, "refused"});
        }
        return inner ? inner->read(service, user) : std::optional<std::string>{};
    }
    std::expected<platform::RemoveOutcome, platform::CredentialError> remove(
        std::string_view service, std::string_view user) override {
        if (remove_fails) {
            return std::unexpected(platform::CredentialError{*remove_fails, "refused"});
        }
        return inner ? inner->remove(service, user) : platform::RemoveOutcome::not_found;
    }
};

// A credential store in memory, for the cases that are not about the store.
class MemoryStore final : public platform::CredentialStore {
  public:
    std::expected<void, platform::CredentialError> write(std::string_view service,
                                                         std::string_view user,
                                                         std::string_view secret) override {
        std::lock_guard lock(mutex_);
        entries_[std::string(service) + "\n" + std::string(user)] = std::string(secret);
        return {};
    }
    std::expected<std::optional<std::string>, platform::CredentialError> read(
        std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(std::string(service) + "\n" + std::string(user));
        if (it == entries_.end()) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(it->second);
    }
    std::expected<platform::RemoveOutcome, platform::CredentialError> remove(
        std::string_view service, std::string_view user) override {
        std::lock_guard lock(mutex_);
        return entries_.erase(std::string(service) + "\n" + std::string(user)) != 0
                   ? platform::RemoveOutcome::removed
                   : platform::RemoveOutcome::not_found;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> entries_;
};

}  // namespace zolvantia::core::testing
