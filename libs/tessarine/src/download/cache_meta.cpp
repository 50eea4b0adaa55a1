#include "tessarine/cache_meta.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

namespace tessarine {

namespace {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0a:
                out += "\\n";
                break;
            case 0x0c:
                out += "\\f";
                break;
            case 0x0d:
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0f];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// A strict reader of the one JSON document a sidecar holds. Values of unknown keys are
// skipped without recursion, whatever their depth.
class SidecarReader {
  public:
    explicit SidecarReader(std::string_view text) : s_(text) {}

    std::optional<CacheMeta> read() {
        skip_ws();
        std::optional<CacheMeta> meta;
        if (peek() == '{') {
            meta = read_object();
        } else if (peek() == '[') {
            meta = read_array();
        }
        if (!meta) {
            return std::nullopt;
        }
        skip_ws();
        if (i_ != s_.size()) {
            return std::nullopt;
        }
        return meta;
    }

  private:
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

    void skip_ws() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }

    bool eat(char c) {
        skip_ws();
        if (peek() == c) {
            ++i_;
            return true;
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) == word) {
            i_ += word.size();
            return true;
        }
        return false;
    }

    static void put_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    bool hex4(std::uint32_t& out) {
        if (i_ + 4 > s_.size()) {
            return false;
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // One UTF-8 sequence of the raw text, checked for shortest form and range.
    bool utf8_sequence(std::string& out) {
        auto b0 = static_cast<unsigned char>(s_[i_]);
        int len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
        if (len == 0 || b0 > 0xf4 || b0 == 0xc0 || b0 == 0xc1 || i_ + len > s_.size()) {
            return false;
        }
        std::uint32_t cp = b0 & (0x7f >> len);
        for (int k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(s_[i_ + k]);
            if ((b & 0xc0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (b & 0x3f);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        out.append(s_.substr(i_, len));
        i_ += len;
        return true;
    }

    bool string(std::string& out) {
        skip_ws();
        if (peek() != '"') {
            return false;
        }
        ++i_;
        out.clear();
        while (true) {
            int c = peek();
            if (c < 0) {
                return false;
            }
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                if (!utf8_sequence(out)) {
                    return false;
                }
                continue;
            }
            ++i_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            int e = peek();
            ++i_;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += static_cast<char>(e);
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) {
                        return false;
                    }
                    if (cp >= 0xdc00 && cp <= 0xdfff) {
                        return false;
                    }
                    if (cp >= 0xd800 && cp <= 0xdbff) {
                        std::uint32_t low = 0;
                        if (!literal("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff) {
                            return false;
                        }
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    struct Number {
        bool negative = false;
        bool integral = true;
        std::string_view digits;
    };

    bool number(Number& out) {
        skip_ws();
        std::size_t start = i_;
        out = Number{};
        if (peek() == '-') {
            out.negative = true;
            ++i_;
        }
        std::size_t int_start = i_;
        if (peek() == '0') {
            ++i_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') {
                ++i_;
            }
        } else {
            return false;
        }
        out.digits = s_.substr(int_start, i_ - int_start);
        if (peek() == '.') {
            out.integral = false;
            ++i_;
            if (!(peek() >= '0' && peek() <= '9')) {
                return false;
            }
            while (peek() >= '0' && peek() <= '9') {
                ++i_;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            out.integral = false;
            ++i_;
            if (peek() == '+' || peek() == '-') {
                ++i_;
            }
            if (!(peek() >= '0' && peek() <= '9')) {
                return false;
            }
            while (peek() >= '0' && peek() <= '9') {
                ++i_;
            }
        }
        return i_ > start;
    }

    bool scalar_or_open(std::vector<char>& stack) {
        skip_ws();
        int c = peek();
        if (c == '{' || c == '[') {
            ++i_;
            stack.push_back(static_cast<char>(c));
            return true;
        }
        if (c == '"') {
            std::string ignored;
            return string(ignored);
        }
        if (c == 't') {
            return literal("true");
        }
        if (c == 'f') {
            return literal("false");
        }
        if (c == 'n') {
            return literal("null");
        }
        Number n;
        return number(n);
    }

    // Reads over one well-formed value of any depth.
    bool skip_value() {
        std::vector<char> stack;
        if (!scalar_or_open(stack)) {
            return false;
        }
        // After opening a container we expect its first element or its end.
        bool just_opened = !stack.empty();
        while (!stack.empty()) {
            char top = stack.back();
            if (just_opened) {
                just_opened = false;
                if (eat(top == '{' ? '}' : ']')) {
                    stack.pop_back();
                    continue;
                }
            } else if (eat(top == '{' ? '}' : ']')) {
                stack.pop_back();
                continue;
            } else if (!eat(',')) {
                return false;
            }
            if (top == '{') {
                std::string key;
                if (!string(key) || !eat(':')) {
                    return false;
                }
            }
            std::size_t depth = stack.size();
            if (!scalar_or_open(stack)) {
                return false;
            }
            just_opened = stack.size() > depth;
        }
        return true;
    }

    bool read_u32(std::uint32_t& out) {
        Number n;
        if (!number(n) || n.negative || !n.integral || n.digits.size() > 10) {
            return false;
        }
        std::uint64_t v = 0;
        for (char c : n.digits) {
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (v > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    bool read_sha1(Sha1& out) {
        std::string text;
        if (!string(text)) {
            return false;
        }
        auto digest = parse_sha1_hex(text);
        if (!digest) {
            return false;
        }
        out = *digest;
        return true;
    }

    bool read_optional_text(std::optional<std::string>& out) {
        skip_ws();
        if (peek() == 'n') {
            out.reset();
            return literal("null");
        }
        std::string text;
        if (!string(text)) {
            return false;
        }
        out = std::move(text);
        return true;
    }

    std::optional<CacheMeta> read_object() {
        ++i_;
        CacheMeta meta;
        bool seen[5] = {false, false, false, false, false};
        static constexpr std::string_view kKeys[5] = {"url", "size", "sha1", "etag",
                                                      "last_modified"};
        if (!eat('}')) {
            do {
                std::string key;
                if (!string(key) || !eat(':')) {
                    return std::nullopt;
                }
                int which = -1;
                for (int k = 0; k < 5; ++k) {
                    if (key == kKeys[k]) {
                        which = k;
                    }
                }
                if (which < 0) {
                    if (!skip_value()) {
                        return std::nullopt;
                    }
                    continue;
                }
                if (seen[which]) {
                    return std::nullopt;
                }
                seen[which] = true;
                if (!read_field(meta, which)) {
                    return std::nullopt;
                }
            } while (eat(','));
            if (!eat('}')) {
                return std::nullopt;
            }
        }
        if (!seen[0] || !seen[1] || !seen[2]) {
            return std::nullopt;
        }
        return meta;
    }

    bool read_field(CacheMeta& meta, int which) {
        switch (which) {
            case 0:
                return string(meta.url);
            case 1:
                return read_u32(meta.size);
            case 2:
                return read_sha1(meta.sha1);
            case 3:
                return read_optional_text(meta.etag);
            default:
                return read_optional_text(meta.last_modified);
        }
    }

    std::optional<CacheMeta> read_array() {
        ++i_;
        CacheMeta meta;
        for (int k = 0; k < 5; ++k) {
            if (k != 0 && !eat(',')) {
                return std::nullopt;
            }
            if (!read_field(meta, k)) {
                return std::nullopt;
            }
        }
        if (!eat(']')) {
            return std::nullopt;
        }
        return meta;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

bool write_all(int fd, const char* data, std::size_t size, int& error) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool missing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

}  // namespace

std::filesystem::path cache_file_path(const std::filesystem::path& file) {
    std::filesystem::path out = file;
    out += ".cache";
    return out;
}

std::string cache_meta_text(const CacheMeta& meta) {
    std::string out = "{\"url\":";
    append_json_string(out, meta.url);
    out += ",\"size\":";
    out += std::to_string(meta.size);
    out += ",\"sha1\":\"";
    out += sha1_hex(meta.sha1);
    out += "\",\"etag\":";
    if (meta.etag) {
        append_json_string(out, *meta.etag);
    } else {
        out += "null";
    }
    out += ",\"last_modified\":";
    if (meta.last_modified) {
        append_json_string(out, *meta.last_modified);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

std::optional<CacheMeta> parse_cache_meta(std::string_view text) {
    return SidecarReader(text).read();
}

std::expected<void, IoError> write_cache_meta(FileHandle file, const CacheMeta& meta) {
    // The text goes out in 8 KiB pieces, as a buffered writer of that size would.
    std::string text = cache_meta_text(meta);
    constexpr std::size_t kBuffer = 8192;
    for (std::size_t at = 0; at < text.size(); at += kBuffer) {
        int error = 0;
        if (!write_all(file.get(), text.data() + at, std::min(kBuffer, text.size() - at), error)) {
            return std::unexpected(IoError(error));
        }
    }
    return {};
}

std::expected<std::optional<ValidatedCopy>, IoError> check_cached_file(
    const std::filesystem::path& file, const std::filesystem::path& cache_file) {
    FileHandle sidecar(::open(cache_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!sidecar.valid()) {
        if (missing(errno)) {
            return std::nullopt;
        }
        return std::unexpected(IoError(errno));
    }
    std::string text;
    {
        char buf[8192];
        while (true) {
            ssize_t n = ::read(sidecar.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // A sidecar that cannot be read is as good as none.
                return std::nullopt;
            }
            if (n == 0) {
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    sidecar.reset();
    std::optional<CacheMeta> meta = parse_cache_meta(text);
    if (!meta) {
        return std::nullopt;
    }

    FileHandle dest(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!dest.valid()) {
        if (missing(errno)) {
            return std::nullopt;
        }
        return std::unexpected(IoError(errno));
    }
    off_t length = ::lseek(dest.get(), 0, SEEK_END);
    if (length < 0) {
        return std::unexpected(IoError(errno));
    }
    // The length decides before the content is read.
    if (static_cast<std::uint64_t>(length) != meta->size) {
        return std::nullopt;
    }
    if (::lseek(dest.get(), 0, SEEK_SET) < 0) {
        return std::unexpected(IoError(errno));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    char buf[8192];
    while (true) {
        ssize_t n = ::read(dest.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(IoError(errno));
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n));
    }
    Sha1 digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    if (digest != meta->sha1) {
        return std::nullopt;
    }
    if (::lseek(dest.get(), 0, SEEK_SET) < 0) {
        return std::unexpected(IoError(errno));
    }
    return ValidatedCopy{std::move(dest), std::move(*meta)};
}

}  // namespace tessarine
