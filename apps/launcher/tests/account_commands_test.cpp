// The account commands through the dispatcher, against the loopback account service
// and a credential store in memory: guards in their order, and whole sign-in,
// registration, Discord and skin journeys.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "json/base64.hpp"
#include "launcher-core/account/session_store.hpp"
#include "launcher-core/http.hpp"
#include "launcher/dispatcher.hpp"
#include "testnet/account_service.hpp"
#include "testnet/dead_ends.hpp"
#include "testnet/loopback_peer.hpp"
#include "testnet/test_ca.hpp"

namespace zolvantia::app {
namespace {

using namespace std::chrono_literals;
using testing::ConfigText;
using testing::Launcher;
using testing::shown;

// 32 hex characters, the same id that the expected profile texts below carry.
constexpr const char* kProfileId = "0123456789abcdef0123456789abcdef";
const std::string kBusy = "error: " + std::string(kBusyText);
const std::string kSignedInFirst = "error: Сначала выйди из текущего аккаунта";
const std::string kGameAccount = "error: Заверши игру перед сменой аккаунта";
const std::string kDevelopment = "error: Этот файл настроек предназначен только для разработки";
const std::string kRules =
    "error: Имя: 3–16 букв, цифр или _. Пароль: от 12 символов; подтверждение должно совпадать";

// Records every address it is asked to open, including those it then fails on, so tests can see
// attempts as well as successes. fails is read under the same mutex on each call, so a test can
// switch it between calls.
class RecordingOpener final : public platform::Opener {
  public:
    // Folder opening always succeeds and is not recorded.
    platform::Result<void> open_folder(const std::filesystem::path&) override { return {}; }
    platform::Result<void> open_address(std::string_view address) override {
        std::lock_guard lock(mutex);
        opened.emplace_back(address);
        if (fails) {
            return std::unexpected(platform::Error::system(ENOENT, "open", "browser"));
        }
        return {};
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while another
    // thread appends to it.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return opened;
    }
    std::mutex mutex;
    std::vector<std::string> opened;
    bool fails = false;
};

// Builds only the PNG signature and an IHDR chunk header, with width 64 and the given height, each
// written as four big-endian bytes. For example, height 32 gives 00 00 00 20 after 00 00 00 40.
// The result is zero-padded to 80 bytes, so the image checks see a plausible size but no real
// image data.
std::string skin_png(std::uint32_t height) {
    std::string out = "\x89PNG\r\n\x1a\n";
    out += std::string("\0\0\0\x0d", 4);
    out += "IHDR";
    for (const std::uint32_t v : {64u, height}) {
        out += static_cast<char>(v >> 24);
        out += static_cast<char>(v >> 16);
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v);
    }
    out.resize(80, '\0');
    return out;
}

ConfigText config_at(std::string base) {
    ConfigText config;
    config.auth_base_url = std::move(base);
    return config;
}

class AccountCommands : public ::testing::Test {
  protected:
    // The test authority has to be trusted before any launcher makes HTTPS calls to the loopback
    // service. The account and Discord identity are added before the start, so the first command
    // already finds them.
    void SetUp() override {
        core::HttpClient::trust_test_authority_for_tests(testnet::TestCa::shared()->ca_pem());
        service.add_account("steve", "secret-password", {kProfileId, "Steve"});
        service.set_discord_account("DC_Steve");
        start(config_at(service.base_url()));
    }
    // Can be called again to replace the launcher. store and opener are members outside the
    // launcher, so a restart keeps the stored credentials and the recorded addresses.
    void start(ConfigText config) {
        launcher = std::make_unique<Launcher>(std::move(config));
        AppServices services;
        services.credentials = store;
        services.opener = opener;
        // Long timeouts keep slow machines from turning service calls into timeout errors.
        services.account.http = {.timeout = 30s, .connect_timeout = 30s};
        launcher->start(std::move(services));
    }
    CommandOutcome call(std::string_view name, std::string_view args = "{}") {
        return launcher->call(name, args);
    }
    std::string login() {
        return shown(call("login", R"({"username":"steve","password":"secret-password"})"));
    }
    // Cuts the raw profile value out of the bootstrap view: 10 is the length of "profile": and the
    // value ends where ,"dataDirectory" begins. This yields either null or the profile object
    // exactly as shown.
    std::string profile_shown() {
        auto view = call("bootstrap");
        EXPECT_TRUE(view) << view.error();
        const auto at = view->find(R"("profile":)");
        return view->substr(at + 10, view->find(",\"dataDirectory\"") - at - 10);
    }

    testnet::AccountService service{"/id"};
    std::shared_ptr<testing::MemoryStore> store = std::make_shared<testing::MemoryStore>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<Launcher> launcher;
};

TEST_F(AccountCommands, SignInRenewAndSignOut) {
    const std::string steve = R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve"})";
    // Before sign-in, bootstrap shows no profile and renew refuses with the signed-out text.
    EXPECT_EQ(profile_shown(), "null");
    EXPECT_EQ(shown(call("renew_account")), "error: Войди в аккаунт ZOLVANTIA");
    EXPECT_EQ(login(), steve);
    EXPECT_EQ(profile_shown(), steve);
    // A second login while signed in is refused and does not replace the session.
    EXPECT_EQ(login(), kSignedInFirst);

    // The name changes on the service only. Renew has to fetch it, and the live session count
    // shows that renewing did not open a second session.
    service.rename("steve", "Steve_2");
    EXPECT_EQ(shown(call("renew_account")),
              R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve_2"})");
    EXPECT_EQ(service.live_sessions(), 1u);

    EXPECT_EQ(shown(call("logout")), "null");
    EXPECT_EQ(profile_shown(), "null");
    EXPECT_EQ(service.live_sessions(), 0u);
    // After the sequence, the operation lock must be free again, or the next operation would be
    // refused.
    EXPECT_FALSE(launcher->state().operation_lock.held());
}

TEST_F(AccountCommands, LoginGuardsComeInTheirOrder) {
    ASSERT_EQ(login().substr(0, 1), "{");
    // Empty credentials would fail the argument checks, so the refusals seen here prove that the
    // game and signed-in guards run before validation, with the game guard first.
    launcher->state().game_running->store(true);
    // Signed in and a game runs: the game is named first.
    EXPECT_EQ(shown(call("login", R"({"username":"","password":""})")), kGameAccount);
    launcher->state().game_running->store(false);
    EXPECT_EQ(shown(call("login", R"({"username":"","password":""})")), kSignedInFirst);
    // A mismatched confirmation is not reached either: the signed-in guard already refuses.
    EXPECT_EQ(
        shown(call("register_account", R"({"username":"","password":"","confirmation":"x"})")),
        kSignedInFirst);
    EXPECT_EQ(shown(call("begin_discord_login")), kSignedInFirst);
}

TEST_F(AccountCommands, LogoutWithTheServiceDownStillForgetsTheSession) {
    testnet::RefusingPort refusing;
    // The launcher points at a port that refuses connections, and the session is written straight
    // into the store, so bootstrap loads it without any service.
    start(config_at(refusing.url("/id")));
    const core::Session session{"access-1", "client-1", {kProfileId, "Steve"}};
    const std::string base = launcher->state().config.auth_base_url.href();
    ASSERT_TRUE(core::store_session(*store, base, session));
    EXPECT_NE(profile_shown(), "null");

    // Logout reports that the server did not confirm revocation, but it still removes the stored
    // entry and empties the profile.
    EXPECT_EQ(shown(call("logout")),
              "error: На этом ПК выполнен выход, но сервер не подтвердил отзыв сессии");
    EXPECT_EQ(core::load_stored_session(*store, base).value(), std::nullopt);
    EXPECT_EQ(profile_shown(), "null");
}

TEST_F(AccountCommands, RegistrationLeavesThePlayerSignedOut) {
    // This name is refused with the rules text by the launcher itself, and the service's request
    // log stays empty.
    EXPECT_EQ(
        shown(call(
            "register_account",
            R"({"username":"dc_player","password":"long-password-1","confirmation":"long-password-1"})")),
        kRules);
    EXPECT_EQ(service.requests().size(), 0u);
    const std::string created = shown(call(
        "register_account",
        R"({"username":"NewPlayer","password":"long-password-1","confirmation":"long-password-1"})"));
    // The created account's id is generated by the service, so only the tail of the reply is
    // compared.
    EXPECT_TRUE(created.ends_with(R"(","name":"NewPlayer"})")) << created;
    // Registration neither opens a session on the service nor stores one locally.
    EXPECT_EQ(service.live_sessions(), 0u);
    EXPECT_EQ(profile_shown(), "null");
    EXPECT_EQ(
        core::load_stored_session(*store, launcher->state().config.auth_base_url.href()).value(),
        std::nullopt);
    // A second registration under the same name is refused by the service, and that refusal is
    // passed on as its own error text.
    EXPECT_EQ(
        shown(call(
            "register_account",
            R"({"username":"NewPlayer","password":"long-password-1","confirmation":"long-password-1"})")),
        "error: Запрос отклонён. Проверь данные; имя может быть занято");
}

TEST_F(AccountCommands, DevelopmentRefusesAfterTheArgumentRules) {
    ConfigText config = config_at(service.base_url());
    config.development = true;
    start(config);
    // "ab" and a short password break the argument rules, and the rules text wins over the
    // development refusal, so arguments are checked first.
    EXPECT_EQ(
        shown(call("register_account", R"({"username":"ab","password":"x","confirmation":"x"})")),
        kRules);
    EXPECT_EQ(
        shown(call(
            "register_account",
            R"({"username":"Player","password":"long-password-1","confirmation":"long-password-1"})")),
        kDevelopment);
    EXPECT_EQ(shown(call("login", R"({"username":"steve","password":"secret-password"})")),
              kDevelopment);
    EXPECT_EQ(shown(call("open_registration")), kDevelopment);
    EXPECT_EQ(shown(call("auth_capabilities")), kDevelopment);
    EXPECT_EQ(shown(call("begin_discord_login")), kDevelopment);
    // In development mode no command opens a browser or sends any request to the service.
    EXPECT_TRUE(opener->seen().empty());
    EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(AccountCommands, CapabilitiesAnswerWhileAnOperationOrAGameRuns) {
    service.set_capabilities(true, false);
    launcher->state().game_running->store(true);
    // The held guard stays alive until the end of the test, so the operation lock stays taken
    // during every call below.
    auto held = launcher->state().operation_lock.try_acquire();
    ASSERT_TRUE(held);
    // Capabilities and open_registration are answered even with a game running and the lock held.
    // The reply carries the service's settings from set_capabilities(true, false).
    EXPECT_EQ(shown(call("auth_capabilities")),
              R"({"version":1,"passwordRegistration":true,"discordEnabled":false})");
    EXPECT_EQ(shown(call("open_registration")), "null");
    EXPECT_EQ(opener->seen(), std::vector<std::string>{service.base_url() + "/web/registration"});
    opener->fails = true;
    EXPECT_EQ(shown(call("open_registration")), "error: Не удалось открыть браузер");
}

TEST_F(AccountCommands, DiscordSignInThroughTheHandOff) {
    // Polling before any begin is refused, because no flow is stored.
    EXPECT_EQ(shown(call("poll_discord_login")), "error: Начни вход через Discord заново");
    EXPECT_EQ(shown(call("begin_discord_login")), "null");
    const auto opened = opener->seen();
    ASSERT_EQ(opened.size(), 1u);
    // The opened address is the service's Discord start page with a flow parameter. Its value is
    // generated, so only the prefix is checked.
    EXPECT_TRUE(opened[0].starts_with(service.base_url() + "/launcher/discord/start?flow="));
    // A null poll means the flow is still pending on the service.
    EXPECT_EQ(shown(call("poll_discord_login")), "null");

    // While a game runs the poll refuses and the flow waits on.
    launcher->state().game_running->store(true);
    EXPECT_EQ(shown(call("poll_discord_login")), kGameAccount);
    launcher->state().game_running->store(false);
    ASSERT_EQ(service.discord_flows().size(), 1u);

    // Approval returns the address the browser would follow. Fetching it completes the hand-off on
    // the service side, so the next poll gets the profile.
    const auto address = service.approve_discord(service.discord_flows()[0]);
    ASSERT_TRUE(address);
    EXPECT_EQ(testnet::browser_get(*address).status, 200);
    const std::string profile = shown(call("poll_discord_login"));
    EXPECT_NE(profile.find(R"("name":"DC_Steve")"), std::string::npos) << profile;
    // The signed-in profile from the poll is the one bootstrap now shows.
    EXPECT_EQ(profile_shown(), profile);
    // The flow is used up once it signs in, so a further poll is refused like one before any
    // begin.
    EXPECT_EQ(shown(call("poll_discord_login")), "error: Начни вход через Discord заново");
}

TEST_F(AccountCommands, CancelWorksWhileAGameRuns) {
    EXPECT_EQ(shown(call("begin_discord_login")), "null");
    launcher->state().game_running->store(true);
    // Cancelling is not held back by a running game. It removes the flow from the service with
    // exactly one cancel request.
    EXPECT_EQ(shown(call("cancel_discord_login")), "null");
    EXPECT_TRUE(service.discord_flows().empty());
    EXPECT_EQ(service.requests("launcher/discord/cancel").size(), 1u);
    launcher->state().game_running->store(false);
    // With no flow left, a second cancel still answers null and sends no request.
    EXPECT_EQ(shown(call("cancel_discord_login")), "null");
    EXPECT_EQ(service.requests("launcher/discord/cancel").size(), 1u);
}

TEST_F(AccountCommands, ABrowserThatWillNotOpenCancelsTheFlow) {
    opener->fails = true;
    // When the browser cannot open, begin fails and cancels its flow on the service, so no flow is
    // left waiting.
    EXPECT_EQ(shown(call("begin_discord_login")),
              "error: Не удалось открыть браузер. Повтори вход");
    EXPECT_TRUE(service.discord_flows().empty());
    EXPECT_EQ(shown(call("poll_discord_login")), "error: Начни вход через Discord заново");
}

TEST_F(AccountCommands, Skins) {
    // Signed out: the session step comes before the image checks.
    EXPECT_EQ(shown(call("upload_skin", R"({"image":"not base64","variant":"classic"})")),
              "error: Войди в аккаунт ZOLVANTIA");
    EXPECT_EQ(shown(call("get_skin")), "error: Войди в аккаунт ZOLVANTIA");
    ASSERT_EQ(login().substr(0, 1), "{");
    // A signed-in account without a skin shows hasSkin false with null variant and preview.
    EXPECT_EQ(shown(call("get_skin")), R"({"hasSkin":false,"variant":null,"previewDataUrl":null})");

    // A 64×32 image with the slim variant is refused with the size rules text, because only the
    // classic variant accepts 64×32.
    const std::string image = json::base64_encode(skin_png(32));
    EXPECT_EQ(shown(call("upload_skin", R"({"image":")" + image + R"(","variant":"slim"})")),
              "error: Нужен PNG 64×64; 64×32 поддерживает классические руки. Максимум 64 КБ");
    // The same bytes behind a data URL prefix are refused as an invalid image, so upload takes
    // bare base64 only.
    EXPECT_EQ(shown(call("upload_skin", R"({"image":"data:image/png;base64,)" + image +
                                            R"(","variant":"classic"})")),
              "error: Некорректное изображение скина");
    // The accepted upload comes back with the same base64 as a data URL preview, and the service
    // stores it as classic.
    EXPECT_EQ(shown(call("upload_skin", R"({"image":")" + image + R"(","variant":"classic"})")),
              R"({"hasSkin":true,"variant":"classic","previewDataUrl":"data:image/png;base64,)" +
                  image + R"("})");
    ASSERT_TRUE(service.skin_of("steve"));
    EXPECT_EQ(service.skin_of("steve")->first, "classic");

    launcher->state().game_running->store(true);
    // Even reading the skin is refused while the game runs.
    EXPECT_EQ(shown(call("get_skin")), "error: Заверши Minecraft перед изменением скина");
    launcher->state().game_running->store(false);
    // Reset removes the skin on the service and frees the operation lock.
    EXPECT_EQ(shown(call("reset_skin")),
              R"({"hasSkin":false,"variant":null,"previewDataUrl":null})");
    EXPECT_FALSE(service.skin_of("steve"));
    EXPECT_FALSE(launcher->state().operation_lock.held());
}

}  // namespace
}  // namespace zolvantia::app
