/*
 * Converts the updater's release, job and receipt records to and from JSON. Each record type has
 * one field table that maps members to JSON keys. The table is built on first use, kept in a
 * function-local static, and serves both reading and writing. Reading is strict: unknown keys are
 * refused, and any json failure becomes a CoreError::json carrying the reader's text.
 */
#include "launcher-core/updater/records.hpp"

#include <string>
#include <utility>

#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/values.hpp"
#include "json/writer.hpp"
#include "launcher-core/json_values.hpp"

namespace zolvantia::core {
namespace {

// Shared by all three records: a key that is not in the table fails the read instead of being
// skipped.
constexpr json::RecordOptions kStrict{.unknown_keys = json::UnknownKeys::Refuse};

// The JSON keys use camelCase while the members use snake_case, e.g. expiresAt for expires_at. The
// table is the only place this mapping lives.
const json::Record<Release>& release_record() {
    static const json::Record<Release> record{
        "Release",
        {
            json::field<&Release::schema>("schema"),
            json::field<&Release::product>("product"),
            json::field<&Release::platform>("platform"),
            json::field<&Release::channel>("channel"),
            json::field<&Release::version>("version"),
            json::field<&Release::sequence>("sequence"),
            json::field<&Release::expires_at>("expiresAt"),
            // A relative reference is refused here, before any acceptance rule.
            json::field<&Release::url>("url"),
            json::field<&Release::size>("size"),
            json::field<&Release::sha256>("sha256"),
            json::field<&Release::notes>("notes"),
        },
        kStrict};
    return record;
}

// read_job and write_job use this one table, so a job written here reads back under the same keys.
const json::Record<Job>& job_record() {
    static const json::Record<Job> record{"Job",
                                          {
                                              json::field<&Job::id>("id"),
                                              json::field<&Job::target>("target"),
                                              json::field<&Job::parent_pid>("parentPid"),
                                              json::field<&Job::old_version>("oldVersion"),
                                              json::field<&Job::old_sha256>("oldSha256"),
                                              json::field<&Job::new_version>("newVersion"),
                                          },
                                          kStrict};
    return record;
}

const json::Record<Receipt>& receipt_record() {
    static const json::Record<Receipt> record{"Receipt",
                                              {
                                                  json::field<&Receipt::id>("id"),
                                                  json::field<&Receipt::version>("version"),
                                                  json::field<&Receipt::status>("status"),
                                              },
                                              kStrict};
    return record;
}

// capture gives back either the lambda's value or the json error that stopped it. finish is called
// only after a whole record has been read from the bytes.
template <class T>
Result<T> read_whole(const json::Record<T>& record, std::string_view bytes) {
    auto read = json::capture([&] {
        json::Reader r(bytes);
        T value = record.read(r);
        r.finish();
        return value;
    });
    if (!read) {
        return std::unexpected(CoreError::json(read.error().text()));
    }
    return std::move(*read);
}

// Writes into a fresh string through the same table that read_whole uses.
template <class T>
std::string write_compact(const json::Record<T>& record, const T& value) {
    std::string out;
    json::Writer w(out);
    record.write(w, value);
    return out;
}

}  // namespace

Result<Release> read_release(std::string_view bytes) {
    return read_whole(release_record(), bytes);
}

Result<Job> read_job(std::string_view bytes) {
    return read_whole(job_record(), bytes);
}

Result<Receipt> read_receipt(std::string_view bytes) {
    return read_whole(receipt_record(), bytes);
}

// Uses the same field table as read_job, so the text it gives back reads back as the same job.
Result<std::string> write_job(const Job& job) {
    return write_compact(job_record(), job);
}

std::string write_receipt(const Receipt& receipt) {
    return write_compact(receipt_record(), receipt);
}

}  // namespace zolvantia::core
