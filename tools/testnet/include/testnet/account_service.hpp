#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testnet/server.hpp"

namespace zolvantia::testnet {

// An account's game profile.
struct AccountProfile {
    std::string id;
    std::string name;
};

// A stand-in of the ZOLV ID account service on a loopback HTTPS server: accounts with
// passwords, sessions issued, refreshed and revoked as the launcher and the game's
// authentication agent expect (Yggdrasil `auth/` paths), scripted replies for faults
// and statuses, and the server's request log.
//
//     testnet::AccountService service("/id");
//     service.add_account("steve", "secret", {"0123...cdef", "Steve"});
//     config.auth_base_url = *url::Url::parse(service.base_url());
//     service.script("auth/refresh", {testnet::Reply{.status = 401}});
//     EXPECT_EQ(service.requests("auth/refresh").size(), 1u);
//
// It also serves the launcher paths: capabilities, registration, the Discord flow
// (whose browser side a test plays with approve_discord and a GET of the hand-off
// address it gives), and skins with their textures under "/textures/" on the
// server's root.
class AccountService {
  public:
    // `base_path` is the service's place below the server's root: "" or, for
    // example, "/id" (no trailing slash).
    explicit AccountService(std::string base_path = "");
    // Served over HTTPS with `ca`'s server certificate on a given port of 127.0.0.1
    // (0: a free one), so that other routes can share its origin.
    AccountService(std::string base_path, std::shared_ptr<const TestCa> ca, int port);
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    Server& server() { return server_; }
    // The address a launcher configuration names as its account service.
    std::string base_url() const;
    // The server path of a route, e.g. "/id/auth/refresh" for "auth/refresh".
    std::string path(std::string_view route) const;

    void add_account(std::string username, std::string password, AccountProfile profile);
    // Changes an account's profile name; sessions issued later carry the new name.
    void rename(std::string_view username, std::string new_name);

    // Replies answered by the route, in order, before its own behaviour resumes. A
    // scripted request is logged like any other and changes no session.
    void script(std::string_view route, std::vector<Reply> replies);

    // The server's log, all routes or one route, in arrival order.
    std::vector<Request> requests() const { return server_.requests(); }
    std::vector<Request> requests(std::string_view route) const;

    // Whether an access token is live (issued and neither refreshed nor revoked).
    bool is_live(std::string_view access_token) const;
    std::size_t live_sessions() const;

    // What launcher/capabilities answers.
    void set_capabilities(bool password_registration, bool discord_enabled);

    // The account a Discord sign-in ends in: an existing account by its user name.
    // Without one, the first approved flow makes the account "DC_Player".
    void set_discord_account(std::string username);
    // Flow ids the service has handed out and not yet ended, oldest first.
    std::vector<std::string> discord_flows() const;
    // Plays the player finishing at Discord: the flow is approved and the address
    // the browser is sent to (the flow's return address with its `code`) comes back;
    // no value for an unknown flow.
    std::optional<std::string> approve_discord(std::string_view flow_id);
    // How long new flows live, in seconds (the `expiresIn` answered).
    void set_discord_expiry(std::uint64_t seconds);

    // The skin an account holds: its variant and PNG bytes, or no value.
    std::optional<std::pair<std::string, std::string>> skin_of(std::string_view username) const;

    // A session reply as the service writes it.
    static std::string session_json(std::string_view access_token, std::string_view client_token,
                                    const AccountProfile& profile);

  private:
    struct Account {
        std::string password;
        AccountProfile profile;
    };
    struct Live {
        std::string client_token;
        std::string username;
    };
    struct Flow {
        std::string challenge;
        std::string client_token;
        std::string return_uri;
        std::string key;
        std::optional<std::string> code;  // once approved
    };
    struct Skin {
        std::string variant;
        std::string png;
        std::string texture_path;
    };

    void serve_routes();
    Reply authenticate(const Request& request);
    Reply refresh(const Request& request);
    Reply invalidate(const Request& request);
    Reply capabilities(const Request& request);
    Reply register_account(const Request& request);
    Reply discord_flows(const Request& request);
    Reply discord_start(const Request& request);
    Reply discord_approve(const Request& request);
    Reply discord_exchange(const Request& request);
    Reply discord_cancel(const Request& request);
    Reply skin(const Request& request);
    void serve(std::string_view route, Reply (AccountService::*behaviour)(const Request&),
               std::string method = "POST");
    std::string issue_token();
    // The flow a start or approve page names by its "flow" and "key" query fields,
    // or null; the lock is held.
    Flow* page_flow_locked(const Request& request);
    // The address and code of an approved flow; the lock is held.
    std::string approve_locked(Flow& flow);
    std::string discord_username_locked();
    Reply skin_status_locked(std::string_view username);

    std::string base_path_;
    mutable std::mutex mutex_;
    std::map<std::string, Account, std::less<>> accounts_;
    std::map<std::string, Live, std::less<>> live_;
    std::map<std::string, std::vector<Reply>, std::less<>> scripted_;
    bool password_registration_ = true;
    bool discord_enabled_ = true;
    std::map<std::string, Flow, std::less<>> flows_;
    std::vector<std::string> flow_order_;
    std::uint64_t discord_expiry_ = 180;
    std::string discord_account_;
    std::map<std::string, Skin, std::less<>> skins_;  // by user name
    // Last: stopped first, so no handler runs on a half-destroyed service.
    Server server_;
};

}  // namespace zolvantia::testnet
