#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

namespace zolvantia::platform {

struct SecretServiceOptions {
    // Bound on one whole call (connecting, finding the collection, the transfer). A call
    // that runs out of it is cancelled and reported as timed out.
    std::chrono::milliseconds deadline{std::chrono::seconds(10)};
};

// The credential store on the freedesktop Secret Service (GNOME Keyring, KWallet, ...)
// through libsecret. Entries carry the attributes `service` and `user`; new ones go
// into the default collection. It never unlocks anything and never shows a prompt: a
// locked collection or entry is a failure of its own kind.
class SecretServiceStore final : public CredentialStore {
  public:
    explicit SecretServiceStore(SecretServiceOptions options = {});

    std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                               std::string_view secret_utf8) override;
    std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                    std::string_view user) override;
    std::expected<RemoveOutcome, CredentialError> remove(std::string_view service,
                                                         std::string_view user) override;

  private:
    SecretServiceOptions options_;
};

// The label shown for an entry in keyring managers.
std::string secret_service_label(std::string_view user);

}  // namespace zolvantia::platform
