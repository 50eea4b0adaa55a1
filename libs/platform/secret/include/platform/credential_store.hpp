#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zolvantia::platform {

// Why a credential-store call failed. A missing entry is not a failure: reads and
// removals report it as an outcome of its own.
enum class CredentialErrorKind {
    // Nothing to talk to: no session bus, no Secret Service, no default collection.
    unavailable,
    // The store is there but did not answer within the call's deadline. It may hold
    // an entry, so this is not the same as having nothing to talk to.
    timed_out,
    // The collection or the entry is locked. Unlocking would need a prompt, and the
    // store never shows one.
    locked,
    // The store was handed something it cannot keep: an empty name, or a name or
    // secret that is not UTF-8 text.
    invalid,
    // The store answered with any other error.
    failed,
};

struct CredentialError {
    CredentialErrorKind kind;
    // The store's own wording, for logs. Never holds the secret.
    std::string message;
};

enum class RemoveOutcome { removed, not_found };

// A per-user secret store holding one text per (service, user) pair. Every call is a
// short blocking call that never asks the user anything.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // Creates the entry, or replaces the secret of the one that exists. A failed write
    // leaves an earlier entry as it was, and nothing is ever written anywhere else.
    virtual std::expected<void, CredentialError> write(std::string_view service,
                                                       std::string_view user,
                                                       std::string_view secret_utf8) = 0;

    // The stored text, or no value when the entry does not exist.
    virtual std::expected<std::optional<std::string>, CredentialError> read(
        std::string_view service, std::string_view user) = 0;

    virtual std::expected<RemoveOutcome, CredentialError> remove(std::string_view service,
                                                                 std::string_view user) = 0;
};

}  // namespace zolvantia::platform
