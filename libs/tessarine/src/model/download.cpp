/*
 * The url/size/sha1 record shared by several documents. write_download emits a complete object,
 * while write_download_fields emits only the key/value pairs, for callers that already have an
 * object open and embed the download's keys in it.
 */
#include "tessarine/document.hpp"

namespace tessarine {

namespace json = zolvantia::json;

const json::Record<Download>& json_record(json::tag<Download>) {
    static const json::Record<Download> record("Download", {
                                                               json::field<&Download::url>("url"),
                                                               json::field<&Download::size>("size"),
                                                               json::field<&Download::sha1>("sha1"),
                                                           });
    return record;
}

Download read_download(json::Reader& reader) {
    return json::Codec<Download>::read(reader);
}

void write_download(json::Writer& writer, const Download& download) {
    json::Codec<Download>::write(writer, download);
}

void write_download_fields(json::Writer& writer, const Download& download) {
    json::Codec<Download>::write_fields(writer, download);
}

}  // namespace tessarine
