#include "testnet/account_service.hpp"

#include <nlohmann/json.hpp>

#include <random>

namespace zolvantia::testnet {
namespace {

Reply json_reply(int status, const nlohmann::json& body) {
    return Reply{
        .status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// Yggdrasil's refusal of a sign-in, a refresh of a dead session and the like.
Reply forbidden(std::string_view message) {
    return json_reply(403, {{"error", "ForbiddenOperationException"}, {"errorMessage", message}});
}

Reply bad_request(std::string_view message) {
    return json_reply(400, {{"error", "IllegalArgumentException"}, {"errorMessage", message}});
}

// The request's JSON object, or nothing when the body is not one.
std::optional<nlohmann::json> body_object(const Request& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

AccountService::AccountService(std::string base_path) : base_path_(std::move(base_path)) {
    serve_routes();
}

AccountService::AccountService(std::string base_path, std::shared_ptr<const TestCa> ca, int port)
    : base_path_(std::move(base_path)), server_(Scheme::https, std::move(ca), port) {
    serve_routes();
}

void AccountService::serve_routes() {
    serve("auth/authenticate", &AccountService::authenticate);
    serve("auth/refresh", &AccountService::refresh);
    serve("auth/invalidate", &AccountService::invalidate);
}

AccountService::~AccountService() {
    server_.stop();
}

std::string AccountService::base_url() const {
    return server_.base_url() + base_path_;
}

std::string AccountService::path(std::string_view route) const {
    return base_path_ + "/" + std::string(route);
}

void AccountService::add_account(std::string username, std::string password,
                                 AccountProfile profile) {
    std::lock_guard lock(mutex_);
    accounts_.insert_or_assign(std::move(username),
                               Account{std::move(password), std::move(profile)});
}

void AccountService::rename(std::string_view username, std::string new_name) {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(username);
    if (it != accounts_.end()) {
        it->second.profile.name = std::move(new_name);
    }
}

void AccountService::script(std::string_view route, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = scripted_[std::string(route)];
    queue.insert(queue.end(), std::make_move_iterator(replies.begin()),
                 std::make_move_iterator(replies.end()));
}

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
                           Reply (AccountService::*behaviour)(const Request&)) {
    server_.route("POST", path(route),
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
                      return (this->*behaviour)(request);
                  });
}

std::string AccountService::issue_token() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 64; ++i) {
        token += digits[random() % 16];
    }
    return token;
}

Reply AccountService::authenticate(const Request& request) {
    auto body = body_object(request);
    if (!body) {
        return bad_request("The request is not a JSON object.");
    }
    auto username = text_field(*body, "username");
    auto password = text_field(*body, "password");
    auto client_token = text_field(*body, "clientToken");
    const auto agent = body->find("agent");
    const bool agent_ok = agent != body->end() && agent->is_object() &&
                          text_field(*agent, "name") == "Minecraft" && agent->contains("version") &&
                          agent->at("version").is_number_integer() && agent->at("version") == 1;
    if (!username || !password || !client_token || !agent_ok) {
        return bad_request("Missing or malformed fields.");
    }
    std::lock_guard lock(mutex_);
    auto account = accounts_.find(*username);
    if (account == accounts_.end() || account->second.password != *password) {
        return forbidden("Invalid credentials. Invalid username or password.");
    }
    std::string token = issue_token();
    live_.insert_or_assign(token, Live{*client_token, *username});
    return json_reply(
        200, nlohmann::json::parse(session_json(token, *client_token, account->second.profile)));
}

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
    const Live owner = live->second;
    live_.erase(live);
    auto account = accounts_.find(owner.username);
    if (account == accounts_.end()) {
        return forbidden("Invalid token.");
    }
    std::string token = issue_token();
    live_.insert_or_assign(token, owner);
    return json_reply(200, nlohmann::json::parse(
                               session_json(token, owner.client_token, account->second.profile)));
}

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
