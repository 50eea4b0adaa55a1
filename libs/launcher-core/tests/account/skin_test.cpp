// Skins: the image and path checks, the upload's own gate, and the skin endpoint
// with its textures on the stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "account_test_support.hpp"
#include "json/base64.hpp"
#include "launcher-core/account/skin.hpp"
#include "launcher-core/http.hpp"
#include "testnet/account_service.hpp"
#include "testnet/test_ca.hpp"

namespace zolvantia::core {
namespace {

using namespace std::chrono_literals;
using testing::account_config;

// The profile id registered for "steve"; status replies must name this profile to be accepted as
// the session's own.
constexpr const char* kProfileId = "0123456789abcdef0123456789abcdef";

// A file that starts like a PNG of the given size, padded to `length` bytes.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t length = 69) {
    // The 8-byte PNG signature.
    std::string out = "\x89PNG\r\n\x1a\n";
    // The IHDR length of 13 as four big-endian bytes; the explicit length keeps the embedded zero
    // bytes.
    out += std::string("\0\0\0\x0d", 4);
    out += "IHDR";
    // Width and then height are written big-endian at offsets 16 to 23, so 64 becomes the bytes 0,
    // 0, 0, 64.
    for (const std::uint32_t v : {width, height}) {
        out += static_cast<char>(v >> 24);
        out += static_cast<char>(v >> 16);
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v);
    }
    // Pads with zero bytes, or cuts the file short, to exactly `length`.
    out.resize(length, '\0');
    return out;
}

// The span views the string's own storage, so it is valid only while `text` is alive.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A 64×64 file passes for both variants, while 64×32 passes only for "classic". Variants are
// case-sensitive and may not be empty. Other sizes are refused. 44 bytes is too short and 45 is
// enough, 65,536 bytes passes and 65,537 does not, and a JPEG header is refused.
TEST(SkinImage, Table) {
    const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(60, '\0');
    std::string wrong_chunk = png(64, 64);
    // Offset 12 is the first letter of the chunk type, just after the 8-byte signature and the
    // 4-byte length.
    wrong_chunk[12] = 'i';
    struct Case {
        std::string file;
        std::string variant;
        bool ok;
    };
    const Case cases[] = {
        {png(64, 64), "classic", true},
        {png(64, 64), "slim", true},
        {png(64, 32), "classic", true},
        {png(64, 32), "slim", false},
        {png(64, 64), "Classic", false},
        {png(64, 64), "", false},
        {png(64, 48), "classic", false},
        {png(128, 128), "classic", false},
        {png(64, 64, 44), "classic", false},
        {png(64, 64, 45), "classic", true},
        {png(64, 64, 65'536), "classic", true},
        {png(64, 64, 65'537), "classic", false},
        {jpeg, "classic", false},
        {wrong_chunk, "classic", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_skin_image(bytes(c.file), c.variant).has_value(), c.ok)
            << c.file.size() << " " << c.variant;
    }
    EXPECT_EQ(check_skin_image(bytes(png(64, 48)), "classic").error(),
              CoreError::invalid(std::string(kSkinImageText)));
}

// Both checks use ceil(n/3)*4 characters: 65,536 bytes give 21,846 × 4 = 87,384, and 65,538 bytes
// give the same. That length passes the text gate, but the decoded file is then too large, which
// gives kSkinImageText. One character more fails the text gate first with kSkinTooLargeText.
TEST(SkinUpload, LengthGateBase64AndImage) {
    // 65,536 bytes encode to exactly 87,384 characters; so do 65,537 and 65,538.
    const std::string at_cap = json::base64_encode(png(64, 64, 65'536));
    ASSERT_EQ(at_cap.size(), kMaxSkinImageText);
    EXPECT_TRUE(skin_upload_body(at_cap, "classic"));
    const std::string over_file = json::base64_encode(png(64, 64, 65'538));
    ASSERT_EQ(over_file.size(), kMaxSkinImageText);
    EXPECT_EQ(skin_upload_body(over_file, "classic").error(),
              CoreError::invalid(std::string(kSkinImageText)));
    EXPECT_EQ(skin_upload_body(at_cap + "A", "classic").error(),
              CoreError::invalid(std::string(kSkinTooLargeText)));

    const std::string good = json::base64_encode(png(64, 64));
    // 70 bytes leave a remainder of one, so the encoding ends in padding; the assertion confirms
    // there is some to strip.
    std::string unpadded = json::base64_encode(png(64, 64, 70));
    ASSERT_TRUE(unpadded.ends_with("="));
    while (unpadded.ends_with("=")) {
        unpadded.pop_back();
    }
    std::string url_safe = json::base64_encode(std::string(60, '\xfb'));
    // A data URL prefix, a line break, missing padding and a URL-safe '-' are all refused as not
    // plain base64.
    for (const std::string& text :
         {"data:image/png;base64," + good, good.substr(0, 40) + "\n" + good.substr(40), unpadded,
          url_safe.replace(0, 1, "-")}) {
        EXPECT_EQ(skin_upload_body(text, "classic").error(),
                  CoreError::invalid(std::string(kSkinNotBase64Text)))
            << text.substr(0, 30);
    }
    // The image is checked after decoding, so a 64×32 file is still refused for "slim". A good
    // file gives compact JSON with "image" before "variant".
    EXPECT_EQ(skin_upload_body(json::base64_encode(png(64, 32)), "slim").error(),
              CoreError::invalid(std::string(kSkinImageText)));
    EXPECT_EQ(*skin_upload_body(good, "slim"), R"({"image":")" + good + R"(","variant":"slim"})");
}

// Only the exact lowercase "/textures/" prefix is accepted. A "..", a query, a percent escape or a
// space is refused, and "/textures/" alone is allowed while "/textures" is not.
TEST(SkinTexturePath, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"/textures/abc.png", true},    {"/textures/a-b_c/d.png", true},
        {"/textures/", true},           {"/textures/a..png", false},
        {"/textures/../secret", false}, {"/Textures/a.png", false},
        {"textures/a.png", false},      {"/textures/a.png?x=1", false},
        {"/textures/a%2e.png", false},  {"/textures/a b.png", false},
        {"/textures", false},
    };
    for (const auto& [path, ok] : cases) {
        EXPECT_EQ(is_texture_path(path), ok) << path;
    }
}

// Both the object form and a five-element array form are read. An extra key, a missing key, a
// short array, a duplicate key, a wrong type or empty text fails as Json. write_skin_view writes
// null for each field that is absent.
TEST(SkinStatus, ReadStrictly) {
    EXPECT_TRUE(read_skin_status(R"({"id":"x","name":"n","hasSkin":false})"));
    EXPECT_TRUE(read_skin_status(R"(["x","n",true,"slim","/textures/a.png"])"));
    for (const char* text :
         {R"({"id":"x","name":"n","hasSkin":false,"extra":null})", R"({"id":"x","name":"n"})",
          R"(["x","n",true])", R"({"id":"x","id":"x","name":"n","hasSkin":false})",
          R"({"id":"x","name":"n","hasSkin":"no"})", ""}) {
        EXPECT_EQ(read_skin_status(text).error().kind(), CoreError::Kind::Json) << text;
    }
    EXPECT_EQ(write_skin_view({true, "slim", "data:image/png;base64,AA=="}),
              R"({"hasSkin":true,"variant":"slim","previewDataUrl":"data:image/png;base64,AA=="})");
    EXPECT_EQ(write_skin_view({}), R"({"hasSkin":false,"variant":null,"previewDataUrl":null})");
}

// SetUp signs "steve" in, so every test starts with a live session for kProfileId.
class SkinServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
    }
    void SetUp() override {
        service.add_account("steve", "secret", {kProfileId, "Steve"});
        auto signed_in = authenticate(config, kAuthenticatePath,
                                      sign_in_body("client-1", "steve", "secret"), options);
        ASSERT_TRUE(signed_in);
        session = *signed_in;
    }
    // The body as the request takes it: an optional string turned into an optional view
    // here makes g++ 12 warn of a read of the empty optional's string.
    Result<SkinView> call(SkinMethod method, std::optional<std::string_view> body = std::nullopt) {
        return skin_request(config, session, method, body, options);
    }
    // Queues one reply for the next request to the skin endpoint.
    void reply_status(const std::string& status) {
        service.script("launcher/skin", {testnet::Reply{.body = status}});
    }

    // The service is mounted under "/base", so the skin endpoint appears at "/base/launcher/skin".
    testnet::AccountService service{"/base"};
    // No final "/": the skin endpoint still stays below the base path.
    LauncherConfig config = account_config(service.base_url());
    AuthOptions options{.timeout = 30s, .connect_timeout = 30s};
    Session session;
};

// GET, then POST, then GET, then DELETE: the upload returns a preview data URL built from the
// uploaded file, a later GET returns the same view, and DELETE goes back to no skin. Texture
// fetches carry no Authorization header. Skin requests carry the token as Bearer and never in the
// request target.
TEST_F(SkinServiceTest, UploadsShowsAndResets) {
    EXPECT_EQ(call(SkinMethod::get), (SkinView{false, std::nullopt, std::nullopt}));
    const std::string file = png(64, 64);
    const auto uploaded =
        call(SkinMethod::post, *skin_upload_body(json::base64_encode(file), "slim"));
    ASSERT_TRUE(uploaded) << uploaded.error().debug();
    EXPECT_EQ(*uploaded,
              (SkinView{true, "slim", "data:image/png;base64," + json::base64_encode(file)}));
    EXPECT_EQ(call(SkinMethod::get), uploaded);
    EXPECT_EQ(call(SkinMethod::del), (SkinView{false, std::nullopt, std::nullopt}));

    const auto log = service.requests();
    // At least three entries, because texture fetches are logged alongside the four skin requests.
    ASSERT_GE(log.size(), 3u);
    for (const auto& request : log) {
        if (request.path.starts_with("/textures/")) {
            EXPECT_EQ(request.header("Authorization"), std::nullopt);
            continue;
        }
        if (request.path == "/base/launcher/skin") {
            EXPECT_EQ(request.header("Authorization"), "Bearer " + session.access_token);
            EXPECT_EQ(request.target.find(session.access_token), std::string::npos);
        }
    }
    EXPECT_EQ(service.requests("launcher/skin").size(), 4u);
}

// The token goes out in the Authorization header: one that would break that
// line never leaves, so it cannot add a header of its own.
TEST_F(SkinServiceTest, ATokenWithALineBreakAddsNoHeader) {
    service.server().clear_log();
    // A token with CR LF, with a bare LF, or with an embedded NUL fails as a transport error, and
    // the empty log shows that none of the requests was sent.
    for (const std::string& token :
         {session.access_token + "\r\nX-Injected: yes", session.access_token + "\nX-Injected: yes",
          session.access_token + std::string("\0", 1) + "X"}) {
        Session forged = session;
        forged.access_token = token;
        const auto reply = skin_request(config, forged, SkinMethod::get, std::nullopt, options);
        ASSERT_FALSE(reply);
        EXPECT_EQ(error_message(reply.error()), "Сервер не ответил или соединение прервано");
    }
    EXPECT_EQ(service.requests().size(), 0u);
}

// The id must match the session's profile, ignoring case and dashes, and the name must match
// exactly, case included. The variant must be a known lowercase value. A texture path with hasSkin
// false, or one containing "..", gives kBadTexturePathText. A path the server does not serve makes
// the texture fetch fail with the unavailable text.
TEST_F(SkinServiceTest, TheReplyMustBeTheSessionsOwnProfile) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"0123456789ABCDEF0123456789ABCDEF","name":"Steve","hasSkin":false})", ""},
        {R"({"id":"01234567-89ab-cdef-0123-456789abcdef","name":"Steve","hasSkin":true})", ""},
        {R"({"id":"0123456789abcdef0123456789abcdef","name":"steve","hasSkin":false})",
         std::string(kForeignSkinText)},
        {R"({"id":"fedcba9876543210fedcba9876543210","name":"Steve","hasSkin":false})",
         std::string(kForeignSkinText)},
        {R"({"id":"not-a-uuid","name":"Steve","hasSkin":false})", std::string(kForeignSkinText)},
        {R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve","hasSkin":true,"variant":"Slim"})",
         std::string(kForeignSkinText)},
        {R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve","hasSkin":true,"variant":""})",
         std::string(kForeignSkinText)},
        {R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve","hasSkin":false,"texturePath":"/textures/a.png"})",
         std::string(kBadTexturePathText)},
        {R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve","hasSkin":true,"texturePath":"/textures/../x"})",
         std::string(kBadTexturePathText)},
        {R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve","hasSkin":true,"texturePath":"/textures/missing.png"})",
         "Сервис скинов временно недоступен"},
    };
    for (const auto& [status, text] : cases) {
        reply_status(status);
        const auto view = call(SkinMethod::get);
        if (text.empty()) {
            EXPECT_TRUE(view) << status << ": " << view.error().debug();
        } else {
            ASSERT_FALSE(view) << status;
            EXPECT_EQ(error_message(view.error()), text) << status;
        }
    }
    // With hasSkin true and no texture path the view has no preview.
    reply_status(R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve","hasSkin":true})");
    EXPECT_EQ(call(SkinMethod::get), (SkinView{true, std::nullopt, std::nullopt}));
}

// The status names "/textures/t.png", whose reply is replaced each round. A 64×32 texture passes
// even though the status says "slim". A short or oversized image, a 404 and a 401 each give their
// own text.
TEST_F(SkinServiceTest, TexturesAreCheckedAndBounded) {
    const std::string status =
        R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve","hasSkin":true,"variant":"slim","texturePath":"/textures/t.png"})";
    const std::pair<testnet::Reply, std::string> cases[] = {
        {{.body = png(64, 32)}, ""},
        {{.body = png(64, 64, 44)}, std::string(kSkinImageText)},
        {{.body = png(128, 128)}, std::string(kSkinImageText)},
        {{.body = png(64, 64, 65'537)}, "Слишком большой ответ сервиса скинов"},
        {{.status = 404}, "Сервис скинов временно недоступен"},
        {{.status = 401}, "Сессия ZOLV ID не подтверждена. Войди снова"},
    };
    for (const auto& [texture, text] : cases) {
        reply_status(status);
        service.server().route("GET", "/textures/t.png", texture);
        const auto view = call(SkinMethod::get);
        if (text.empty()) {
            EXPECT_TRUE(view) << view.error().debug();
        } else {
            ASSERT_FALSE(view) << text;
            EXPECT_EQ(error_message(view.error()), text);
        }
    }
}

// Error statuses on DELETE each map to a text; a 204 has no body to read, and a 65,537-byte body
// goes over the cap. Afterwards a valid record padded to exactly 65,536 bytes is still accepted.
TEST_F(SkinServiceTest, StatusesAndTheReplyCap) {
    const std::pair<testnet::Reply, std::string> cases[] = {
        {{.status = 400}, "Скин отклонён. Нужен PNG 64×64 или 64×32, до 64 КБ"},
        {{.status = 413}, "Скин отклонён. Нужен PNG 64×64 или 64×32, до 64 КБ"},
        {{.status = 403}, "Сессия ZOLV ID не подтверждена. Войди снова"},
        {{.status = 429}, "Слишком много попыток. Попробуй позже"},
        {{.status = 500}, "Сервис скинов временно недоступен"},
        {{.status = 204}, "Неверный формат данных сервера"},
        {{.body = std::string(65'537, ' ')}, "Слишком большой ответ сервиса скинов"},
    };
    for (const auto& [reply, text] : cases) {
        service.script("launcher/skin", {reply});
        EXPECT_EQ(error_message(call(SkinMethod::del).error()), text);
    }
    const std::string record =
        R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve","hasSkin":false})";
    reply_status(record + std::string(65'536 - record.size(), ' '));
    EXPECT_TRUE(call(SkinMethod::get));
}

// This test builds its own service and trust. For both forms of the base, the one skin request
// lands at "/base/launcher/skin"; clearing the log after sign-in leaves only that request to
// count.
TEST(SkinEndpoint, StaysBelowTheBasePathWithOrWithoutItsSlash) {
    testnet::AccountService service("/base");
    HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
    service.add_account("steve", "secret", {kProfileId, "Steve"});
    for (const std::string& base : {service.base_url(), service.base_url() + "/"}) {
        const LauncherConfig config = account_config(base);
        auto session = authenticate(config, kAuthenticatePath,
                                    sign_in_body("client-1", "steve", "secret"), {});
        ASSERT_TRUE(session);
        service.server().clear_log();
        EXPECT_TRUE(skin_request(config, *session, SkinMethod::get, std::nullopt, {})) << base;
        const auto log = service.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].path, "/base/launcher/skin") << base;
    }
}

// A development config is refused first, and then a profile the client rejects is refused. The
// empty log shows that neither check sends a request.
TEST(SkinRequest, DevelopmentAndBadProfilesSendNothing) {
    testnet::AccountService service("/id");
    LauncherConfig config = account_config(service.base_url());
    config.development = true;
    EXPECT_EQ(error_message(
                  skin_request(config, testing::sample_session(), SkinMethod::get, std::nullopt, {})
                      .error()),
              "Этот файл настроек предназначен только для разработки");
    config.development = false;
    EXPECT_EQ(skin_request(config, testing::sample_session("a", "c", "x"), SkinMethod::get,
                           std::nullopt, {})
                  .error(),
              CoreError::invalid(std::string(kBadProfileText)));
    EXPECT_EQ(service.requests().size(), 0u);
}

}  // namespace
}  // namespace zolvantia::core
