/*
 * Talks to the account service's skin endpoint and checks both what is sent and what comes back.
 * skin_upload_body decodes and checks an uploaded PNG before wrapping it in JSON. skin_request
 * sends a GET, POST or DELETE with the session's bearer token, parses the reply through
 * read_skin_status, and refuses it unless it names the session's own profile. When the reply
 * carries a texture path, the texture is fetched from the auth base's origin, checked again as a
 * skin PNG, and returned in SkinView as a base64 data URL, which write_skin_view turns into JSON.
 */
#include "launcher-core/account/skin.hpp"

#include <array>

#include "account/account_http.hpp"
#include "account/account_text.hpp"
#include "json/base64.hpp"
#include "json/json.hpp"
#include "launcher-core/account/account_request.hpp"
#include "launcher-core/http.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::core {
namespace {

// Both records refuse unknown keys; they differ only in whether variant and texturePath may be
// missing.
json::Record<SkinStatus> status_record(json::Presence optional_presence) {
    return json::Record<SkinStatus>{
        "SkinStatus",
        {
            json::field<&SkinStatus::id>("id"),
            json::field<&SkinStatus::name>("name"),
            json::field<&SkinStatus::has_skin>("hasSkin"),
            json::field<&SkinStatus::variant>("variant", optional_presence),
            json::field<&SkinStatus::texture_path>("texturePath", optional_presence),
        },
        {.unknown_keys = json::UnknownKeys::Refuse}};
}

// The 16 bytes of a UUID in any of the four forms is_profile_uuid accepts.
std::optional<std::array<std::uint8_t, 16>> uuid_value(std::string_view text) {
    // The format check runs first, so the loop below only ever sees hex digits and hyphens and
    // need not check them.
    if (!is_profile_uuid(text)) {
        return std::nullopt;
    }
    // 45 and 38 are the 36-character form plus the "urn:uuid:" prefix or the two braces; the 36-
    // and 32-character forms pass through unchanged.
    if (text.size() == 45) {
        text.remove_prefix(9);  // urn:uuid:
    } else if (text.size() == 38) {
        text = text.substr(1, 36);  // {...}
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == '-') {
            continue;
        }
        // Digits map by subtraction; letters are lowered with 0x20, so 'A' and 'a' both give 10.
        const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // Even digits fill the high nibble and odd ones the low: "1f" gives 0x10 and then 0x1f in
        // byte 0, so two spellings of one UUID compare equal as arrays.
        bytes[digits / 2] =
            static_cast<std::uint8_t>(bytes[digits / 2] | (v << (digits % 2 == 0 ? 4 : 0)));
        ++digits;
    }
    return bytes;
}

// Reads four bytes with no bounds check; callers must know that at + 3 lies inside the file.
std::uint32_t big_endian(std::span<const std::uint8_t> file, std::size_t at) {
    return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
           (std::uint32_t{file[at + 2]} << 8) | std::uint32_t{file[at + 3]};
}

// 400 and 413 get the image-rule text, 401 and 403 the sign-in text, 429 the too-many-tries text;
// any other status, such as 404 or 500, gets the generic unavailable text.
CoreError skin_status_error(long status) {
    switch (status) {
        case 400:
        case 413:
            return CoreError::invalid("Скин отклонён. Нужен PNG 64×64 или 64×32, до 64 КБ");
        case 401:
        case 403:
            return CoreError::invalid("Сессия ZOLV ID не подтверждена. Войди снова");
        case 429:
            return CoreError::invalid("Слишком много попыток. Попробуй позже");
        default:
            return CoreError::invalid("Сервис скинов временно недоступен");
    }
}

// Reads a reply body up to the limit; a failure status is answered by its text.
Result<std::string> read_skin_response(const HttpClient& client, const HttpRequest& request,
                                       std::size_t limit) {
    return account_http::bounded_reply(client, request, limit,
                                       "Слишком большой ответ сервиса скинов", skin_status_error);
}

// Views the string's bytes in place without copying, so the span is valid only while the string
// lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<SkinStatus> read_skin_status(std::string_view text) {
    // Built once on first call and shared by later calls; the object-form record lets variant and
    // texturePath be missing, the array-form record needs all five fields.
    static const auto object = status_record(json::Presence::Optional);
    static const auto array = status_record(json::Presence::Required);
    return account_text::read_two_forms<SkinStatus>("SkinStatus", text, object, array);
}

std::string write_skin_view(const SkinView& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    // Every key is written on each call; an absent variant or preview becomes JSON null rather
    // than a missing key.
    w.key("hasSkin");
    w.boolean(view.has_skin);
    w.key("variant");
    if (view.variant) {
        w.string(*view.variant);
    } else {
        w.null();
    }
    w.key("previewDataUrl");
    if (view.preview_data_url) {
        w.string(*view.preview_data_url);
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

bool check_skin_variant(const std::optional<std::string>& variant) {
    // An absent variant counts as valid; a present one must be exactly "classic" or "slim", letter
    // case included.
    return !variant || *variant == "classic" || *variant == "slim";
}

bool is_texture_path(std::string_view path) {
    // After the prefix and ".." tests the loop allows only letters, digits, '-', '.', '/' and '_',
    // so "/textures/ab_1.png" passes while "/textures/a b.png" or "/textures/x?y" fails.
    if (!path.starts_with("/textures/") || path.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool is_skin_png(std::span<const std::uint8_t> file) {
    static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47,
                                                               0x0D, 0x0A, 0x1A, 0x0A};
    // The lower bound covers every byte read below, up to offset 23; the upper bound is the reply
    // limit.
    if (file.size() < 45 || file.size() > kMaxSkinReply) {
        return false;
    }
    // The size check above ensures the eight bytes compared here exist.
    if (!std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
        return false;
    }
    // In the PNG layout the first chunk type sits at bytes 12 to 15 and must be IHDR; its width
    // and height follow as big-endian words at 16 and 20.
    if (file[12] != 'I' || file[13] != 'H' || file[14] != 'D' || file[15] != 'R') {
        return false;
    }
    const std::uint32_t height = big_endian(file, 20);
    // Width must be 64 and height 64 or 32: 64×32 passes, 32×64 does not.
    return big_endian(file, 16) == 64 && (height == 64 || height == 32);
}

Result<void> check_skin_image(std::span<const std::uint8_t> file, std::string_view variant) {
    // is_skin_png runs before the height read, so big_endian is reached only for files of at least
    // 45 bytes; slim also needs height 64, so a 64×32 image passes only as classic.
    const bool ok = (variant == "slim" || variant == "classic") && is_skin_png(file) &&
                    (variant != "slim" || big_endian(file, 20) == 64);
    if (!ok) {
        return invalid(kSkinImageText);
    }
    return {};
}

Result<std::string> skin_upload_body(std::string_view image, std::string_view variant) {
    // The encoded text is measured before decoding, so oversize input is refused before a decoded
    // copy is made.
    if (image.size() > kMaxSkinImageText) {
        return invalid(kSkinTooLargeText);
    }
    const auto file = json::base64_decode(image);
    if (!file) {
        return invalid(kSkinNotBase64Text);
    }
    if (auto checked = check_skin_image(*file, variant); !checked) {
        return std::unexpected(checked.error());
    }
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("image");
    // The base64 text is sent as given, not re-encoded from the decoded bytes.
    w.string(image);
    w.key("variant");
    w.string(variant);
    w.end_object();
    return out;
}

Result<SkinView> skin_request(const LauncherConfig& config, const Session& session,
                              SkinMethod method, std::optional<std::string_view> body,
                              const AuthOptions& options) {
    // Config and profile are checked before any client is built, so bad input makes no network
    // call.
    if (auto checked = check_launcher_config(config); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = check_account_profile(session); !checked) {
        return std::unexpected(checked.error());
    }
    auto client = account_http::client_for(options);
    if (!client) {
        return std::unexpected(client.error());
    }
    // Below the base as every other account path, so a base path without a final
    // "/" keeps its last segment here too.
    auto address = account_endpoint_url(config, kSkinPath);
    if (!address) {
        return invalid("Неверный сервис скинов");
    }

    HttpRequest request;
    // Any method other than get or post is sent as DELETE.
    request.method = method == SkinMethod::get    ? "GET"
                     : method == SkinMethod::post ? "POST"
                                                  : "DELETE";
    request.url = address->href();
    request.timeout = options.timeout;
    request.headers = {{"Authorization", "Bearer " + session.access_token}};
    // Only a request with a body gets a Content-Type; one without a body carries just the token.
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::string(*body);
    }
    auto reply = read_skin_response(*client, request, kMaxSkinReply);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    auto status = read_skin_status(*reply);
    if (!status) {
        return std::unexpected(status.error());
    }

    // Ids compare as 16 bytes, so the same UUID in another form or letter case matches; a
    // different name or an unknown variant still refuses the reply.
    const auto own = uuid_value(session.selected_profile.id);
    const auto theirs = uuid_value(status->id);
    if (!own || !theirs || *own != *theirs || status->name != session.selected_profile.name ||
        !check_skin_variant(status->variant)) {
        return invalid(kForeignSkinText);
    }
    // With no texture path the reply is taken as it stands and the view has no preview, whatever
    // has_skin says.
    if (!status->texture_path) {
        return SkinView{status->has_skin, status->variant, std::nullopt};
    }
    // A texture path alongside hasSkin false is refused.
    if (!status->has_skin || !is_texture_path(*status->texture_path)) {
        return invalid(kBadTexturePathText);
    }
    auto texture = config.auth_base_url.join(*status->texture_path);
    if (!texture) {
        return invalid("Неверный адрес текстуры");
    }
    // The texture fetch must stay on the auth base's origin even if join resolved the path
    // elsewhere.
    if (!(texture->origin() == config.auth_base_url.origin())) {
        return invalid("Чужой адрес текстуры");
    }
    // This second request sets no method, body or Authorization header; it reuses the client and
    // the reply limit.
    HttpRequest fetch;
    fetch.url = texture->href();
    fetch.timeout = options.timeout;
    auto file = read_skin_response(*client, fetch, kMaxSkinReply);
    if (!file) {
        return std::unexpected(file.error());
    }
    // The fetched file gets the same PNG shape check as an upload, without the variant rule.
    if (!is_skin_png(bytes_of(*file))) {
        return invalid(kSkinImageText);
    }
    return SkinView{true, status->variant, "data:image/png;base64," + json::base64_encode(*file)};
}

}  // namespace zolvantia::core
