#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher-core/error.hpp"
#include "url/url.hpp"

namespace zolvantia::core {

// The metadata of one launcher release, read from the payload of a signed
// document. The launcher never writes one: wherever a release is kept, the
// signed document is kept byte for byte as it was fetched.
struct Release {
    std::uint32_t schema = 0;
    std::string product;
    std::string platform;
    std::string channel;
    std::string version;
    std::uint64_t sequence = 0;
    std::uint64_t expires_at = 0;  // Unix seconds
    url::Url url;
    std::uint64_t size = 0;
    std::string sha256;
    std::string notes;
};

// One update transaction, as staging writes it and the helper, the new
// launcher and the restore read it.
struct Job {
    std::string id;  // the transaction folder's name
    std::string target;
    std::uint32_t parent_pid = 0;
    std::string old_version;
    std::string old_sha256;
    std::string new_version;

    bool operator==(const Job&) const = default;
};

// The outcome of one step of a transaction. `status` is free text here; the
// steps compare it with the three values below themselves.
struct Receipt {
    std::string id;
    std::string version;
    std::string status;

    bool operator==(const Receipt&) const = default;
};

inline constexpr std::string_view kReceiptReady = "ready";
inline constexpr std::string_view kReceiptConfirmed = "confirmed";
inline constexpr std::string_view kReceiptRolledBack = "rolledBack";

// Strict readers: one object with every declared key exactly once and no
// other key (or an array of the values in declared order), then only white
// space. Every refusal is the Json kind.
Result<Release> read_release(std::string_view bytes);
Result<Job> read_job(std::string_view bytes);
Result<Receipt> read_receipt(std::string_view bytes);

// Compact writers: keys in declared order, no white space, nothing after the
// closing brace.
Result<std::string> write_job(const Job& job);
std::string write_receipt(const Receipt& receipt);

}  // namespace zolvantia::core
