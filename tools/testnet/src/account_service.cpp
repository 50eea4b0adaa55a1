/*
 * Runs an account service on a loopback HTTPS server. It offers Yggdrasil-style sign-in, refresh
 * and invalidation, plus launcher endpoints for capabilities, registration, a browser-based
 * Discord sign-in and skin uploads. Each route is registered through serve(), whose handler first
 * hands out any reply a test queued with script() for that route and otherwise runs the member
 * behaviour. Accounts, live sessions, Discord flows, skins, flags and scripted queues are shared
 * by the server's handler threads and the test's own calls, and each access takes mutex_. A
 * Discord sign-in goes flow, then approval with a code, then an exchange of verifier and code for
 * a session in live_.
 */
#include "testnet/account_service.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <random>

#include "json/base64.hpp"
#include "testnet/digest.hpp"

namespace zolvantia::testnet {
namespace {

// Wraps an already serialised JSON text, so callers that built an ordered_json keep their key
// order.
Reply json_text_reply(int status, std::string body) {
    return Reply{.status = status,
                 .headers = {{"Content-Type", "application/json"}},
                 .body = std::move(body)};
}

// Goes through nlohmann::json, whose objects are sorted by key, so the dumped body lists keys
// alphabetically.
Reply json_reply(int status, const nlohmann::json& body) {
    return json_text_reply(status, body.dump());
}

// Yggdrasil's refusal of a sign-in, a refresh of a dead session and the like.
Reply forbidden(std::string_view message) {
    return json_reply(403, {{"error", "ForbiddenOperationException"}, {"errorMessage", message}});
}

// The 400 answer every behaviour gives to a body that is not a JSON object or lacks a required
// field.
Reply bad_request(std::string_view message) {
    return json_reply(400, {{"error", "IllegalArgumentException"}, {"errorMessage", message}});
}

// The request's JSON object, or nothing when the body is not one.
std::optional<nlohmann::json> body_object(const Request& request) {
    // Parsing with exceptions off yields a discarded value on malformed input instead of throwing,
    // so a bad body becomes nullopt.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return std::nullopt;
    }
    return body;
}

// A field that is present but not a string counts as missing.
std::optional<std::string> text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Unpadded base64url. Bits accumulate in `bits`, and one character is emitted per full 6 bits
// held. Only the low `held` bits matter, so shifting old bits out of the 32-bit word is harmless.
// Example: the byte 0xFF gives '_' from its top six bits, then its last two bits shifted left by
// four give 'w', so the output is "_w".
std::string base64url(const unsigned char* bytes, std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | bytes[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += alphabet[(bits >> held) & 63];
        }
    }
    // Leftover bits are padded with zeros on the right. For 32 bytes, 256 bits make 42 full
    // characters with 4 bits left over, giving the 43rd.
    if (held > 0) {
        out += alphabet[(bits << (6 - held)) & 63];
    }
    return out;
}

// 43 base64url characters of 32 random bytes: flow ids, keys and codes.
std::string random_token43() {
    // One generator per thread, seeded once, because handlers run on several server threads at
    // once.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::array<unsigned char, 32> bytes{};
    for (auto& b : bytes) {
        b = static_cast<unsigned char>(random());
    }
    return base64url(bytes.data(), bytes.size());
}

// Each digit is one draw modulo 16, so `digits` draws give `digits` lower-case hex characters.
std::string random_hex(int digits) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char alphabet[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) {
        out += alphabet[random() % 16];
    }
    return out;
}

// 32 hex digits with no dashes, used as profile ids.
std::string random_uuid_hex() {
    return random_hex(32);
}

// Whether `verifier` is the one whose SHA-256, in base64url, is `challenge`.
bool verifier_matches(std::string_view verifier, std::string_view challenge) {
    // The challenge is the unpadded base64url of SHA-256 of the verifier, 43 characters, so an
    // exact string comparison suffices.
    const auto digest = sha256(verifier);
    return base64url(digest.data(), digest.size()) == challenge;
}

// Accepts exactly the shape random_token43() and verifier_matches() produce: 43 characters of
// letters, digits, '-' and '_'.
bool is_token43(std::string_view text) {
    if (text.size() != 43) {
        return false;
    }
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

// Names of 3 to 16 characters, each a letter, digit or '_'.
bool is_account_name(std::string_view name) {
    if (name.size() < 3 || name.size() > 16) {
        return false;
    }
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// Used for case-insensitive name comparison in registration and the "dc_" prefix check.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// A 64-pixel-wide PNG, 64 or 32 high, of at most 64 KiB.
std::optional<std::uint32_t> skin_height(std::string_view png) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    // 45 bytes is the 8-byte signature, a 25-byte IHDR chunk and a 12-byte empty chunk. IHDR must
    // be the first chunk, whose type sits at offset 12.
    if (png.size() < 45 || png.size() > 65'536 || !png.starts_with(signature) ||
        png.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    // Reads a big-endian 32-bit value, the byte order of PNG header fields.
    auto be = [&](std::size_t at) {
        return (std::uint32_t{static_cast<unsigned char>(png[at])} << 24) |
               (std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) |
               std::uint32_t{static_cast<unsigned char>(png[at + 3])};
    };
    // IHDR data starts at offset 16: width at 16, height at 20. Nothing else in the image is
    // checked.
    const std::uint32_t height = be(20);
    if (be(16) != 64 || (height != 64 && height != 32)) {
        return std::nullopt;
    }
    return height;
}

Reply html_reply(int status, std::string body) {
    return Reply{.status = status,
                 .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                 .body = std::move(body)};
}

}  // namespace

AccountService::AccountService(std::string base_path) : base_path_(std::move(base_path)) {
    serve_routes();
}

// Serves at a given port with a given CA, so others can find the service at a known address. The
// port rules are Server's.
AccountService::AccountService(std::string base_path, std::shared_ptr<const TestCa> ca, int port)
    : base_path_(std::move(base_path)), server_(Scheme::https, std::move(ca), port) {
    serve_routes();
}

void AccountService::serve_routes() {
    serve("auth/authenticate", &AccountService::authenticate);
    serve("auth/refresh", &AccountService::refresh);
    serve("auth/invalidate", &AccountService::invalidate);
    serve("launcher/capabilities", &AccountService::capabilities, "GET");
    serve("launcher/register", &AccountService::register_account);
    serve("launcher/discord/flows", &AccountService::discord_flows);
    serve("launcher/discord/start", &AccountService::discord_start, "GET");
    serve("launcher/discord/approve", &AccountService::discord_approve, "GET");
    serve("launcher/discord/exchange", &AccountService::discord_exchange);
    serve("launcher/discord/cancel", &AccountService::discord_cancel);
    // One path with three methods. skin() tells them apart by request.method.
    for (const char* method : {"GET", "POST", "DELETE"}) {
        serve("launcher/skin", &AccountService::skin, method);
    }
}

// stop() waits for the server's threads, so no handler that captured `this` is still running once
// this body returns.
AccountService::~AccountService() {
    server_.stop();
}

std::string AccountService::base_url() const {
    return server_.base_url() + base_path_;
}

// Example: base_path_ "/api" and route "auth/refresh" give "/api/auth/refresh", the path routes
// are registered and logged under.
std::string AccountService::path(std::string_view route) const {
    return base_path_ + "/" + std::string(route);
}

// insert_or_assign lets a test replace an existing account's password and profile by naming the
// same username.
void AccountService::add_account(std::string username, std::string password,
                                 AccountProfile profile) {
    std::lock_guard lock(mutex_);
    accounts_.insert_or_assign(std::move(username),
                               Account{std::move(password), std::move(profile)});
}

// Changes only the profile name. The sign-in username, the map key, stays the same. An unknown
// username is ignored.
void AccountService::rename(std::string_view username, std::string new_name) {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(username);
    if (it != accounts_.end()) {
        it->second.profile.name = std::move(new_name);
    }
}

// Replies are appended to the route's queue, so repeated calls accumulate. The key is the route as
// passed to serve(), e.g. "auth/refresh", not the full path.
void AccountService::script(std::string_view route, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = scripted_[std::string(route)];
    queue.insert(queue.end(), std::make_move_iterator(replies.begin()),
                 std::make_move_iterator(replies.end()));
}

// Filters the server's log by exact path, which excludes the query, so requests with any query
// string match.
std::vector<Request> AccountService::requests(std::string_view route) const {
    const std::string wanted = path(route);
    std::vector<Request> out;
    for (auto& request : server_.requests()) {
        if (request.path == wanted) {
            out.push_back(std::move(request));
        }
    }
    return out;
}

bool AccountService::is_live(std::string_view access_token) const {
    std::lock_guard lock(mutex_);
    return live_.find(access_token) != live_.end();
}

std::size_t AccountService::live_sessions() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

// Both profile fields hold the one profile. ordered_json keeps this key order in the dump.
std::string AccountService::session_json(std::string_view access_token,
                                         std::string_view client_token,
                                         const AccountProfile& profile) {
    const nlohmann::ordered_json body = {
        {"accessToken", access_token},
        {"clientToken", client_token},
        {"selectedProfile", {{"id", profile.id}, {"name", profile.name}}},
        {"availableProfiles", {{{"id", profile.id}, {"name", profile.name}}}},
    };
    return body.dump();
}

void AccountService::serve(std::string_view route,
                           Reply (AccountService::*behaviour)(const Request&), std::string method) {
    // The lambda holds the route name and member pointer. Each request consumes at most one
    // scripted reply, front first.
    server_.route(std::move(method), path(route),
                  [this, name = std::string(route), behaviour](const Request& request) {
                      {
                          std::lock_guard lock(mutex_);
                          auto it = scripted_.find(name);
                          if (it != scripted_.end() && !it->second.empty()) {
                              Reply reply = std::move(it->second.front());
                              it->second.erase(it->second.begin());
                              return reply;
                          }
                      }
                      // The inner scope has released mutex_ by now; every behaviour that uses
                      // shared state takes the lock itself.
                      return (this->*behaviour)(request);
                  });
}

// 64 hex digits, used as access tokens.
std::string AccountService::issue_token() {
    return random_hex(64);
}

Reply AccountService::authenticate(const Request& request) {
    auto body = body_object(request);
    if (!body) {
        return bad_request("The request is not a JSON object.");
    }
    auto username = text_field(*body, "username");
    auto password = text_field(*body, "password");
    auto client_token = text_field(*body, "clientToken");
    // The agent must be exactly an object with name "Minecraft" and integer version 1; anything
    // else is a 400, as for missing fields.
    const auto agent = body->find("agent");
    const bool agent_ok = agent != body->end() && agent->is_object() &&
                          text_field(*agent, "name") == "Minecraft" && agent->contains("version") &&
                          agent->at("version").is_number_integer() && agent->at("version") == 1;
    if (!username || !password || !client_token || !agent_ok) {
        return bad_request("Missing or malformed fields.");
    }
    // Unknown username and wrong password get the same 403, so the answer does not reveal which
    // one failed.
    std::lock_guard lock(mutex_);
    auto account = accounts_.find(*username);
    if (account == accounts_.end() || account->second.password != *password) {
        return forbidden("Invalid credentials. Invalid username or password.");
    }
    // Each sign-in adds a session; earlier tokens of the same account and client stay live.
    std::string token = issue_token();
    live_.insert_or_assign(token, Live{*client_token, *username});
    return json_reply(
        200, nlohmann::json::parse(session_json(token, *client_token, account->second.profile)));
}

// A refresh consumes the old token: on success it is erased and a new one is issued to the same
// owner and client token.
Reply AccountService::refresh(const Request& request) {
    auto body = body_object(request);
    if (!body) {
        return bad_request("The request is not a JSON object.");
    }
    auto access_token = text_field(*body, "accessToken");
    auto client_token = text_field(*body, "clientToken");
    if (!access_token || !client_token) {
        return bad_request("Missing or malformed fields.");
    }
    std::lock_guard lock(mutex_);
    auto live = live_.find(*access_token);
    if (live == live_.end() || live->second.client_token != *client_token) {
        return forbidden("Invalid token.");
    }
    // The owner is copied before the erase, since the erase destroys the map entry that `live`
    // refers to.
    const Live owner = live->second;
    live_.erase(live);
    auto account = accounts_.find(owner.username);
    // The old token is already gone, so a session whose account no longer exists ends here with
    // 403.
    if (account == accounts_.end()) {
        return forbidden("Invalid token.");
    }
    std::string token = issue_token();
    live_.insert_or_assign(token, owner);
    return json_reply(200, nlohmann::json::parse(
                               session_json(token, owner.client_token, account->second.profile)));
}

// A token is dropped only when its client token matches. A malformed body, unknown token or
// mismatch still gets 204.
Reply AccountService::invalidate(const Request& request) {
    auto body = body_object(request);
    if (body) {
        auto access_token = text_field(*body, "accessToken");
        auto client_token = text_field(*body, "clientToken");
        std::lock_guard lock(mutex_);
        if (access_token && client_token) {
            auto live = live_.find(*access_token);
            if (live != live_.end() && live->second.client_token == *client_token) {
                live_.erase(live);
            }
        }
    }
    // Like Yggdrasil: no content, whether or not the token was live.
    return Reply{.status = 204};
}

}  // namespace zolvantia::testnet

namespace zolvantia::testnet {

void AccountService::set_capabilities(bool password_registration, bool discord_enabled) {
    std::lock_guard lock(mutex_);
    password_registration_ = password_registration;
    discord_enabled_ = discord_enabled;
}

void AccountService::set_discord_account(std::string username) {
    std::lock_guard lock(mutex_);
    discord_account_ = std::move(username);
}

void AccountService::set_discord_expiry(std::uint64_t seconds) {
    std::lock_guard lock(mutex_);
    discord_expiry_ = seconds;
}

// flow_order_ keeps creation order. Flows ended by exchange or cancel remain in it but are skipped
// because they are gone from flows_.
std::vector<std::string> AccountService::discord_flows() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& id : flow_order_) {
        if (flows_.find(id) != flows_.end()) {
            out.push_back(id);
        }
    }
    return out;
}

// Returns the redirect address the browser approval would give, or nullopt for an unknown flow id.
std::optional<std::string> AccountService::approve_discord(std::string_view flow_id) {
    std::lock_guard lock(mutex_);
    auto flow = flows_.find(flow_id);
    if (flow == flows_.end()) {
        return std::nullopt;
    }
    return approve_locked(flow->second);
}

std::string AccountService::approve_locked(Flow& flow) {
    // The code is made on first approval only, so repeated approvals return the same address and
    // code.
    if (!flow.code) {
        flow.code = random_token43();
    }
    return flow.return_uri + "?code=" + *flow.code;
}

// Copies of the variant and PNG bytes, taken under the lock.
std::optional<std::pair<std::string, std::string>> AccountService::skin_of(
    std::string_view username) const {
    std::lock_guard lock(mutex_);
    auto it = skins_.find(username);
    if (it == skins_.end()) {
        return std::nullopt;
    }
    return std::make_pair(it->second.variant, it->second.png);
}

// Caller must hold mutex_. Empty means the default name "DC_Player". The account is created on
// first use, so later lookups by this name succeed.
std::string AccountService::discord_username_locked() {
    if (discord_account_.empty()) {
        discord_account_ = "DC_Player";
    }
    if (accounts_.find(discord_account_) == accounts_.end()) {
        // Discord accounts have no password of their own.
        accounts_.insert_or_assign(
            discord_account_, Account{random_token43(), {random_uuid_hex(), discord_account_}});
    }
    return discord_account_;
}

Reply AccountService::capabilities(const Request&) {
    std::lock_guard lock(mutex_);
    return json_reply(200, {{"version", 1},
                            {"passwordRegistration", password_registration_},
                            {"discordEnabled", discord_enabled_}});
}

// Field checks come before the lock and the capability flag, so a malformed request gets 400 even
// while registration is closed.
Reply AccountService::register_account(const Request& request) {
    auto body = body_object(request);
    if (!body) {
        return bad_request("The request is not a JSON object.");
    }
    auto username = text_field(*body, "username");
    auto password = text_field(*body, "password");
    // The "dc_" prefix, compared in lower case, is refused, keeping registered names apart from
    // the default Discord name's prefix.
    if (!username || !password || !is_account_name(*username) ||
        lower(*username).starts_with("dc_") || password->size() < 12) {
        return bad_request("Missing or malformed fields.");
    }
    std::lock_guard lock(mutex_);
    if (!password_registration_) {
        return json_reply(403, {{"error", "registration closed"}});
    }
    // Case-insensitive against both sign-in names and profile names, so a renamed profile also
    // blocks its new name. Example: with "Steve" present, "steve" gets 409.
    for (const auto& [name, account] : accounts_) {
        if (lower(name) == lower(*username) || lower(account.profile.name) == lower(*username)) {
            return json_reply(409, {{"error", "name taken"}});
        }
    }
    // The new account's sign-in name and profile name are both the requested username.
    AccountProfile profile{random_uuid_hex(), *username};
    accounts_.insert_or_assign(*username, Account{*password, profile});
    return json_reply(200, {{"id", profile.id}, {"name", profile.name}});
}

Reply AccountService::discord_flows(const Request& request) {
    auto body = body_object(request);
    if (!body) {
        return bad_request("The request is not a JSON object.");
    }
    auto challenge = text_field(*body, "challenge");
    auto client_token = text_field(*body, "clientToken");
    auto return_uri = text_field(*body, "returnUri");
    const auto version = body->find("version");
    if (!challenge || !client_token || !return_uri || !is_token43(*challenge) ||
        !return_uri->starts_with("http://127.0.0.1:") || version == body->end() ||
        !version->is_number_integer() || *version != 2) {
        return bad_request("Missing or malformed fields.");
    }
    std::lock_guard lock(mutex_);
    if (!discord_enabled_) {
        return json_reply(403, {{"error", "discord disabled"}});
    }
    // Id and key are both base64url, whose characters are URL-safe, so they go into the query
    // without escaping.
    std::string id = random_token43();
    Flow flow{*challenge, *client_token, *return_uri, random_token43(), std::nullopt};
    const std::string page =
        server_.base_url() + path("launcher/discord/start") + "?flow=" + id + "&key=" + flow.key;
    flows_.insert_or_assign(id, std::move(flow));
    flow_order_.push_back(id);
    // expiresIn reports discord_expiry_ as set by set_discord_expiry().
    nlohmann::ordered_json reply = {
        {"id", id}, {"authorizationUrl", page}, {"expiresIn", discord_expiry_}};
    return json_text_reply(200, reply.dump());
}

// Caller must hold mutex_. Needs both the flow id and its key in the query. A missing key is a
// nullopt that never equals the stored key. The pointer stays valid while the lock is held and the
// flow is not erased.
AccountService::Flow* AccountService::page_flow_locked(const Request& request) {
    const auto id = request.query_value("flow");
    const auto key = request.query_value("key");
    auto flow = id ? flows_.find(*id) : flows_.end();
    if (flow == flows_.end() || key != flow->second.key) {
        return nullptr;
    }
    return &flow->second;
}

Reply AccountService::discord_start(const Request& request) {
    std::lock_guard lock(mutex_);
    const Flow* flow = page_flow_locked(request);
    if (!flow) {
        return html_reply(404,
                          "<!doctype html><meta charset=utf-8><title>ZOLV ID</title>"
                          "<p>Вход не найден. Начни его в лаунчере заново.</p>");
    }
    // Ensures the Discord account exists before the page names it.
    const std::string name = discord_username_locked();
    // Safe to dereference: page_flow_locked found a flow by this value.
    const std::string id = *request.query_value("flow");
    // The link is relative, so from .../discord/start it resolves to .../discord/approve. "&amp;"
    // is the HTML form of the '&' the browser sends.
    return html_reply(200,
                      "<!doctype html><meta charset=utf-8><title>ZOLV ID · Discord</title>"
                      "<h1>ZOLV ID: вход через Discord</h1>"
                      "<p>Демонстрационный сервис: Discord здесь не вызывается.</p>"
                      "<p><a href=\"approve?flow=" +
                          id + "&amp;key=" + flow->key + "\">Войти как " + name + "</a></p>");
}

Reply AccountService::discord_approve(const Request& request) {
    std::lock_guard lock(mutex_);
    Flow* flow = page_flow_locked(request);
    if (!flow) {
        return html_reply(404, "<!doctype html><meta charset=utf-8><p>Вход не найден.</p>");
    }
    (void)discord_username_locked();
    // Approving does not end the flow; the flow stays open until the exchange or a cancel removes
    // it.
    return Reply{.status = 302, .headers = {{"Location", approve_locked(*flow)}}};
}

Reply AccountService::discord_exchange(const Request& request) {
    auto body = body_object(request);
    if (!body) {
        return bad_request("The request is not a JSON object.");
    }
    auto id = text_field(*body, "id");
    auto verifier = text_field(*body, "verifier");
    auto handoff = text_field(*body, "handoff");
    // handoff is optional, but when present it must be a string.
    if (!id || !verifier || (body->contains("handoff") && !handoff)) {
        return bad_request("Missing or malformed fields.");
    }
    std::lock_guard lock(mutex_);
    auto flow = flows_.find(*id);
    // 410 covers ids that never existed as well as flows already exchanged or cancelled.
    if (flow == flows_.end()) {
        return json_reply(410, {{"error", "flow ended"}});
    }
    if (!verifier_matches(*verifier, flow->second.challenge)) {
        return bad_request("The verifier does not match.");
    }
    // Without a hand-off code the caller is polling, and the answer is pending even if the flow
    // was already approved.
    if (!handoff) {
        return json_reply(200, {{"status", "pending"}});
    }
    // Rejects a code before approval (none issued) and any code other than the one approval
    // issued.
    if (!flow->second.code || *handoff != *flow->second.code) {
        return bad_request("Unknown hand-off code.");
    }
    // Taken before the erase. The session goes to the Discord account configured now, and the
    // client token comes from the flow's creation request.
    const std::string username = discord_username_locked();
    const std::string client_token = flow->second.client_token;
    // Erasing makes the code single-use: a second exchange gets 410.
    flows_.erase(flow);
    std::string token = issue_token();
    live_.insert_or_assign(token, Live{client_token, username});
    nlohmann::ordered_json reply = {
        {"status", "ready"},
        {"session", nlohmann::ordered_json::parse(
                        session_json(token, client_token, accounts_.at(username).profile))}};
    return json_text_reply(200, reply.dump());
}

// Always 200. `cancelled` is true only when the flow existed and the verifier matches its
// challenge.
Reply AccountService::discord_cancel(const Request& request) {
    auto body = body_object(request);
    if (!body) {
        return bad_request("The request is not a JSON object.");
    }
    auto id = text_field(*body, "id");
    auto verifier = text_field(*body, "verifier");
    if (!id || !verifier) {
        return bad_request("Missing or malformed fields.");
    }
    std::lock_guard lock(mutex_);
    bool cancelled = false;
    auto flow = flows_.find(*id);
    if (flow != flows_.end()) {
        if (verifier_matches(*verifier, flow->second.challenge)) {
            flows_.erase(flow);
            cancelled = true;
        }
    }
    return json_reply(200, {{"cancelled", cancelled}});
}

Reply AccountService::skin_status_locked(std::string_view username) {
    // Precondition: the account exists and mutex_ is held. skin() checks the account before
    // calling, since find() is dereferenced without a test.
    const Account& account = accounts_.find(username)->second;
    nlohmann::ordered_json status = {{"id", account.profile.id},
                                     {"name", account.profile.name},
                                     {"hasSkin", false},
                                     {"variant", nullptr},
                                     {"texturePath", nullptr}};
    auto skin = skins_.find(username);
    if (skin != skins_.end()) {
        status["hasSkin"] = true;
        status["variant"] = skin->second.variant;
        status["texturePath"] = skin->second.texture_path;
    }
    return json_text_reply(200, status.dump());
}

Reply AccountService::skin(const Request& request) {
    const auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) {
        return json_reply(401, {{"error", "no session"}});
    }
    // 7 is the length of "Bearer ".
    const std::string token = authorization->substr(7);
    // A unique_lock, because the POST branch unlocks and relocks it around the route change.
    std::unique_lock lock(mutex_);
    auto live = live_.find(token);
    if (live == live_.end() || accounts_.find(live->second.username) == accounts_.end()) {
        return json_reply(401, {{"error", "no session"}});
    }
    // Copied, since `live` may be invalidated while the lock is released below.
    const std::string username = live->second.username;
    // DELETE removes only the record. A texture route already added keeps serving its PNG.
    if (request.method == "DELETE") {
        skins_.erase(username);
    } else if (request.method == "POST") {
        auto body = body_object(request);
        auto image = body ? text_field(*body, "image") : std::nullopt;
        auto variant = body ? text_field(*body, "variant") : std::nullopt;
        auto decoded = image ? json::base64_decode(*image) : std::nullopt;
        if (!decoded || !variant || (*variant != "classic" && *variant != "slim")) {
            return json_reply(400, {{"error", "not a skin"}});
        }
        std::string png(decoded->begin(), decoded->end());
        // A slim skin must be 64 high. A classic skin may be 64 or 32 high.
        const auto height = skin_height(png);
        if (!height || (*variant == "slim" && *height != 64)) {
            return json_reply(400, {{"error", "not a skin"}});
        }
        // The texture path is at the server's root, not under base_path_, and named by the PNG's
        // SHA-256, so identical images share one route.
        Skin stored{*variant, png, "/textures/" + sha256_hex(png) + ".png"};
        const std::string texture_path = stored.texture_path;
        skins_.insert_or_assign(username, std::move(stored));
        // mutex_ is not held while the server's route table changes. It is retaken for the status
        // answer.
        lock.unlock();
        server_.route("GET", texture_path,
                      Reply{.headers = {{"Content-Type", "image/png"}}, .body = std::move(png)});
        lock.lock();
    }
    // GET reaches here directly; every method answers with the current skin status.
    return skin_status_locked(username);
}

}  // namespace zolvantia::testnet
