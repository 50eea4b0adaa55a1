#pragma once

#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace zolvantia::core {

// A signed document as the content host publishes it: the document's JSON bytes
// and an Ed25519 signature over them, both in standard base64.
struct Envelope {
    std::string payload;
    std::string signature;
};

// Reads the envelope object strictly; a failure is the Json kind.
Result<Envelope> read_envelope(std::string_view body);

// The largest signed document the launcher reads, fetched or kept in a file.
inline constexpr std::size_t kMaxSignedDocument = 2'097'152;
inline constexpr std::string_view kSignedDocumentTooLargeText = "Слишком большой манифест";

// Checks size, envelope, encodings, the configuration's key and the signature, and
// gives the verified payload bytes. Nothing of the document is read yet.
Result<std::string> verify_envelope_payload(std::string_view body, const LauncherConfig& config);

// Reads a verified payload as a document; failures are the Json kind.
template <class T>
using DocumentReader = std::function<Result<T>(std::string_view payload)>;

// The one way a signed document is accepted: verification first, then the
// document's reader. The document's own rules are the caller's.
template <class T>
Result<T> verify_signed_envelope(std::string_view body, const LauncherConfig& config,
                                 const DocumentReader<T>& read) {
    auto payload = verify_envelope_payload(body, config);
    if (!payload) {
        return std::unexpected(std::move(payload).error());
    }
    return read(*payload);
}

}  // namespace zolvantia::core
