#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher-core/account/session.hpp"
#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/config.hpp"
#include "launcher-core/error.hpp"

namespace zolvantia::core {

// Skin replies and textures are read up to this size.
inline constexpr std::size_t kMaxSkinReply = 65'536;
// The base64 text of a file of kMaxSkinReply bytes.
inline constexpr std::size_t kMaxSkinImageText = 87'384;

inline constexpr std::string_view kSkinImageText =
    "Нужен PNG 64×64; 64×32 поддерживает классические руки. Максимум 64 КБ";
inline constexpr std::string_view kSkinTooLargeText = "Скин больше 64 КБ";
inline constexpr std::string_view kSkinNotBase64Text = "Некорректное изображение скина";
inline constexpr std::string_view kForeignSkinText = "Сервис вернул скин другого ZOLV ID";
inline constexpr std::string_view kBadTexturePathText = "Неверный адрес текстуры скина";

// The skin endpoint's reply to every method.
struct SkinStatus {
    std::string id;    // the profile's UUID
    std::string name;  // the profile's name
    bool has_skin = false;
    std::optional<std::string> variant;       // "classic", "slim" or absent
    std::optional<std::string> texture_path;  // absolute path on the service

    bool operator==(const SkinStatus&) const = default;
};

// What the page shows.
struct SkinView {
    bool has_skin = false;
    std::optional<std::string> variant;
    std::optional<std::string> preview_data_url;  // data:image/png;base64,...

    bool operator==(const SkinView&) const = default;
};

enum class SkinMethod { get, post, del };

// Strict: the five keys by name (variant and texturePath may be absent or null),
// no other key, no key twice; or the array of the five values.
Result<SkinStatus> read_skin_status(std::string_view text);
// {"hasSkin":..,"variant":..,"previewDataUrl":..}
std::string write_skin_view(const SkinView& view);

// Absent, exactly "classic" or exactly "slim".
bool check_skin_variant(const std::optional<std::string>& variant);

// A texture path the launcher fetches: below "/textures/", no "..", only ASCII
// letters, digits, "-", ".", "/" and "_".
bool is_texture_path(std::string_view path);

// A PNG of 45 to 65,536 bytes whose first chunk is IHDR, 64 wide and 64 or 32 high.
bool is_skin_png(std::span<const std::uint8_t> file);

// The upload's own check: the variant exactly "slim" or "classic", the file a skin
// PNG, and "slim" only 64 high. Fails with Invalid kSkinImageText.
Result<void> check_skin_image(std::span<const std::uint8_t> file, std::string_view variant);

// The page's upload arguments before anything is sent: the length of the text, its
// standard base64, then check_skin_image. Gives the request body.
Result<std::string> skin_upload_body(std::string_view image, std::string_view variant);

// One request to launcher/skin with the session's bearer token, the check that the
// reply is the session's own profile, and the texture from the service's own origin
// when the reply names one.
Result<SkinView> skin_request(const LauncherConfig& config, const Session& session,
                              SkinMethod method, std::optional<std::string_view> body,
                              const AuthOptions& options = {});

}  // namespace zolvantia::core
