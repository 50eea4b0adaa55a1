/*
 * Computes SHA-256 digests with OpenSSL's EVP interface and renders them as lowercase hex, either
 * of a byte string in memory or of an open file read to its end. Every digest goes start, update,
 * finish on one context. An OpenSSL failure ends the program, while a failed read of the file
 * comes back as an Io error with its errno. The file form keeps one context and one read buffer
 * per thread and restarts that context on each call.
 */
#include "launcher-core/sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "digest_md.hpp"

namespace zolvantia::core {
namespace {

// Size of each read() in the file form: 131072 bytes, allocated once per thread and reused.
constexpr std::size_t kBufferBytes = 128 * 1024;

struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// SHA-256 cannot fail in OpenSSL short of running out of memory, which the
// rest of the program does not survive either.
void start(EVP_MD_CTX* ctx) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) {
        std::terminate();
    }
}

Context new_context() {
    Context ctx(EVP_MD_CTX_new());
    start(ctx.get());
    return ctx;
}

void update(const Context& ctx, const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx.get(), data, size) != 1) {
        std::terminate();
    }
}

std::string finish(const Context& ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        std::terminate();
    }
    // Each byte becomes two digits, high nibble first: 0xA7 gives 'a' then '7', so SHA-256's
    // 32-byte digest gives 64 characters, the form valid_sha256_hex accepts.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace

bool valid_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string sha256_hex(std::string_view bytes) {
    Context ctx = new_context();
    update(ctx, bytes.data(), bytes.size());
    return finish(ctx);
}

Result<std::string> sha256_hex(platform::UniqueFd file) {
    // One context and buffer per thread: a check of many files would otherwise make
    // and free both for each file.
    thread_local const Context ctx(EVP_MD_CTX_new());
    thread_local const std::unique_ptr<unsigned char[]> buffer =
        std::make_unique_for_overwrite<unsigned char[]>(kBufferBytes);
    // Restarts the shared context, so a digest left by an earlier call on this thread, including
    // one abandoned after a read error, does not run into this one.
    start(ctx.get());
    for (;;) {
        ssize_t n = ::read(file.get(), buffer.get(), kBufferBytes);
        if (n < 0) {
            // A read interrupted by a signal is retried; any other error returns its errno, and a
            // read of 0 bytes ends the loop.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(CoreError::io_os(errno));
        }
        if (n == 0) {
            break;
        }
        update(ctx, buffer.get(), static_cast<std::size_t>(n));
    }
    return finish(ctx);
}

}  // namespace zolvantia::core
