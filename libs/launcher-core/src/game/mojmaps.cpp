/*
 * Answers the installer's mappings processor task itself. verify_mojang_mappings checks the task
 * arguments, confines the --output path to the runtime's client library folder, and reads the
 * installed version document for the expected SHA-1, size and address of the client mappings. It
 * accepts only an https address on the configured host and downloads through download_mappings
 * with a streaming size cap and SHA-1. It then writes a pending file through a folder handle,
 * syncs it and renames it to the output name. Arguments for any other task give false, leaving
 * them unhandled.
 */
#include "launcher-core/game/mojmaps.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "json/document_error.hpp"
#include "json/reader.hpp"
#include "launcher-core/error.hpp"
#include "platform/dir.hpp"
#include "platform/file_io.hpp"
#include "url/url.hpp"

namespace zolvantia::core {

namespace {

// Upper bound for the declared mappings size, also used as the read limit for the version
// document.
constexpr std::uint64_t kMaxMappingsSize = 67'108'864;

using Failed = std::unexpected<std::string>;

// The value after the first element equal to `key`.
std::optional<std::string> value_after(const std::vector<std::string>& arguments,
                                       std::string_view key) {
    const auto found = std::find(arguments.begin(), arguments.end(), key);
    // A key that is the last element has no value and counts as absent, just like a missing key.
    if (found == arguments.end() || found + 1 == arguments.end()) {
        return std::nullopt;
    }
    return *(found + 1);
}

// Component-wise: "client-extra" does not begin with "client".
bool begins_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
    // Walks both paths in step; a path equal to the prefix passes, and
    // "/r/libraries/net/minecraft/client/m.txt" passes against
    // "/r/libraries/net/minecraft/client".
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) {
            continue;  // a trailing separator
        }
        if (p == path.end() || *p != *q) {
            return false;
        }
    }
    return true;
}

std::expected<std::filesystem::path, std::string> full_path(const std::filesystem::path& path) {
    if (path.empty()) {
        return Failed("cannot make an empty path absolute");
    }
    std::error_code error;
    // Relative paths resolve against the process's current directory; lexically_normal then folds
    // "." and "a/.." elements without touching the disk.
    auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        return Failed(error.message());
    }
    return absolute.lexically_normal();
}

// The expected SHA-1 text, byte count and address of the client mappings.
struct MappingsSource {
    std::string sha1;
    std::uint64_t size = 0;
    std::string url;
};

bool is_hex(std::string_view text) {
    // An empty string passes here; read_source rejects it by length.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The id and the client mappings of the installed version document.
std::expected<MappingsSource, std::string> read_source(std::string_view document) {
    std::string id;
    std::optional<std::string> sha1;
    std::optional<json::Number> size;
    std::optional<std::string> url;
    // The reader walks the top-level object, reading only "id" and downloads.client_mappings and
    // skipping everything else; a repeated key overwrites the earlier value. A malformed document
    // ends in DocumentError, whose text is returned.
    try {
        json::Reader r(document);
        if (r.peek() != json::Kind::Object) {
            return Failed("Unexpected Minecraft metadata");
        }
        r.begin_object();
        std::string_view key;
        while (r.next_key(key)) {
            // A non-string "id" falls through to skip and leaves id empty, which fails the version
            // check below.
            if (key == "id" && r.peek() == json::Kind::String) {
                id = r.string();
            } else if (key == "downloads" && r.peek() == json::Kind::Object) {
                r.begin_object();
                std::string_view download;
                while (r.next_key(download)) {
                    if (download != "client_mappings" || r.peek() != json::Kind::Object) {
                        r.skip();
                        continue;
                    }
                    r.begin_object();
                    std::string_view field;
                    while (r.next_key(field)) {
                        if (field == "sha1" && r.peek() == json::Kind::String) {
                            sha1 = std::string(r.string());
                        } else if (field == "size") {
                            if (r.peek() == json::Kind::Number) {
                                size = r.number();
                            } else {
                                r.skip();
                            }
                        } else if (field == "url" && r.peek() == json::Kind::String) {
                            url = std::string(r.string());
                        } else {
                            r.skip();
                        }
                    }
                }
            } else {
                r.skip();
            }
        }
        r.finish();
    } catch (const json::DocumentError& error) {
        return Failed(error.text());
    }
    if (id != "1.21.1") {
        return Failed("Unexpected Minecraft metadata");
    }
    if (!sha1) {
        return Failed("Missing mappings SHA-1");
    }
    // Odd-length or non-hex text gets the general message first, so 39 hex digits give "Invalid
    // mappings SHA-1" while 38 give the length message.
    if (!is_hex(*sha1) || sha1->size() % 2 != 0) {
        return Failed("Invalid mappings SHA-1");
    }
    if (sha1->size() != 40) {
        return Failed("Invalid mappings SHA-1 length");
    }
    // Only a positive whole number up to kMaxMappingsSize passes; a negative, fractional or zero
    // size is rejected.
    if (!size || size->form != json::Number::Form::Unsigned || size->u == 0 ||
        size->u > kMaxMappingsSize) {
        return Failed("Invalid mappings size");
    }
    // Only presence is checked here; the caller checks the address itself.
    if (!url) {
        return Failed("Missing mappings URL");
    }
    return MappingsSource{*sha1, size->u, *url};
}

// Deleter so the digest context is freed on every return from download_mappings.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<std::string> find_output_arg(const std::vector<std::string>& arguments) {
    return value_after(arguments, "--output");
}

bool has_parent_component(const std::filesystem::path& path) {
    // Compares whole elements, so a name like "..x" does not count.
    return std::any_of(path.begin(), path.end(), [](const auto& part) { return part == ".."; });
}

std::expected<std::string, std::string> download_mappings(std::string_view url, std::uint64_t size,
                                                          std::string_view sha1,
                                                          const HttpClientOptions& http) {
    auto client = new_http_client(http);
    if (!client) {
        return Failed(error_message(std::move(client.error())));
    }
    // The hash is computed while the body streams in, over exactly the bytes that are kept.
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr) != 1) {
        return Failed("SHA-1 digest unavailable");
    }
    std::string body;
    bool too_long = false;
    long status = 0;
    HttpRequest request;
    request.url = std::string(url);
    auto done = client->perform(
        request,
        [&](long head) {
            // Records the status and answers true only for 200.
            status = head;
            return head == 200;
        },
        [&](std::string_view piece) {
            // The running total is checked before a piece is kept.
            if (body.size() + piece.size() > size) {
                // Example: with size 100 and 60 bytes kept, a 50-byte piece would make 110, so it
                // is not kept and the callback returns false.
                too_long = true;
                return false;
            }
            body.append(piece);
            EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
            return true;
        });
    // A status other than 200 takes precedence over every later message; status 0 means no head
    // was seen.
    if (status != 0 && status != 200) {
        return Failed("Mappings download failed");
    }
    // Checked before done, so an overrun is reported as such whatever perform returned.
    if (too_long) {
        return Failed("Mappings exceeded expected size");
    }
    if (!done) {
        return Failed(done.error().detail);
    }
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), raw, &length);
    std::string hex;
    // Lowercase hex, high nibble first: a byte 0x3c gives "3c".
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[raw[i] >> 4];
        hex += kDigits[raw[i] & 15];
    }
    // A body cut short of size fails here, as does any digest mismatch; the hex comparison is
    // exact.
    if (body.size() != size || hex != sha1) {
        return Failed("Mappings content failed size/SHA-1 checks");
    }
    return body;
}

std::expected<bool, std::string> verify_mojang_mappings(const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& runtime_folder,
                                                        const MappingsOptions& options) {
    // False means the arguments are not this task; a missing --task also gives false.
    if (value_after(arguments, "--task") != "DOWNLOAD_MOJMAPS") {
        return false;
    }
    if (value_after(arguments, "--version") != "1.21.1" ||
        value_after(arguments, "--side") != "client") {
        return Failed("Unexpected mappings task");
    }
    const auto output_text = find_output_arg(arguments);
    if (!output_text) {
        return Failed("Missing mappings output");
    }
    auto output = full_path(*output_text);
    if (!output) {
        return Failed(std::move(output.error()));
    }
    auto runtime = full_path(runtime_folder);
    if (!runtime) {
        return Failed(std::move(runtime.error()));
    }
    // The output must lie under the runtime's client library folder and name a file, and this is
    // checked before anything is fetched.
    if (!begins_with(*output, *runtime / "libraries" / "net" / "minecraft" / "client") ||
        has_parent_component(*output) || !output->has_filename()) {
        return Failed("Mappings output outside runtime");
    }

    auto runtime_dir = platform::Dir::open(*runtime);
    if (!runtime_dir) {
        return Failed(runtime_dir.error().message());
    }
    // Read through the runtime folder handle, relative to it, and capped at kMaxMappingsSize
    // bytes.
    auto document = runtime_dir->read_file("versions/1.21.1/1.21.1.json", kMaxMappingsSize);
    if (!document) {
        return Failed(document.error().message());
    }
    auto source = read_source(*document);
    if (!source) {
        return Failed(std::move(source.error()));
    }
    auto parsed = url::Url::parse(source->url);
    if (!parsed) {
        return Failed("Invalid mappings URL");
    }
    // Only https from exactly options.data_host, with no user name, password or query, is fetched.
    if (parsed->scheme() != "https" || parsed->hostname() != options.data_host ||
        !parsed->username().empty() || !parsed->password().empty() || parsed->query()) {
        return Failed("Unexpected mappings source");
    }
    // href() passes on the parsed form of the address.
    auto bytes = download_mappings(parsed->href(), source->size, source->sha1, options.http);
    if (!bytes) {
        return Failed(std::move(bytes.error()));
    }

    const std::filesystem::path parent = output->parent_path();
    std::error_code error;
    // Creates any missing folders up to the output's parent; existing ones are kept.
    std::filesystem::create_directories(parent, error);
    if (error) {
        return Failed(error.message());
    }
    // A link planted on the way would carry the write elsewhere.
    const auto resolved_parent = std::filesystem::canonical(parent, error);
    if (error) {
        return Failed(error.message());
    }
    const auto resolved_runtime = std::filesystem::canonical(*runtime, error);
    if (error) {
        return Failed(error.message());
    }
    // Repeats the containment check on resolved paths, comparing against the runtime's own
    // resolved path.
    if (!begins_with(resolved_parent, resolved_runtime)) {
        return Failed("Mappings path resolves outside runtime");
    }
    auto folder = platform::Dir::open(resolved_parent);
    if (!folder) {
        return Failed(folder.error().message());
    }
    const std::string name = output->filename().string();
    // e.g. "mappings.txt" becomes "mappings.verified-pending" beside the final name.
    std::filesystem::path pending_path = output->filename();
    pending_path.replace_extension("verified-pending");
    const std::string pending = pending_path.string();
    {
        // Opened below the folder handle, never through a link, and flushed
        // before it takes the final name.
        auto file =
            folder->open_file(pending, platform::OpenMode::write | platform::OpenMode::create |
                                           platform::OpenMode::truncate);
        if (!file) {
            return Failed(file.error().message());
        }
        if (auto written = platform::write_all(*file, *bytes); !written) {
            return Failed(written.error().message());
        }
        if (auto synced = platform::sync_fd(*file); !synced) {
            return Failed(synced.error().message());
        }
    }
    // The block has closed the file before the rename puts the verified bytes under the final
    // name; the result of the folder sync is ignored.
    if (auto renamed = folder->rename(pending, name); !renamed) {
        return Failed(renamed.error().message());
    }
    (void)folder->sync();
    // The marker line goes to stdout and is flushed at once, only after the file is in place.
    std::printf("ZOLVANTIA_VERIFIED_MOJMAPS bytes=%llu sha1=%s\n",
                static_cast<unsigned long long>(source->size), source->sha1.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace zolvantia::core
