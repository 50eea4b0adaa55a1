#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
// Later account requests (`launcher/...`) add their routes here.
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

    void serve_routes();
    Reply authenticate(const Request& request);
    Reply refresh(const Request& request);
    Reply invalidate(const Request& request);
    void serve(std::string_view route, Reply (AccountService::*behaviour)(const Request&));
    std::string issue_token();

    std::string base_path_;
    mutable std::mutex mutex_;
    std::map<std::string, Account, std::less<>> accounts_;
    std::map<std::string, Live, std::less<>> live_;
    std::map<std::string, std::vector<Reply>, std::less<>> scripted_;
    // Last: stopped first, so no handler runs on a half-destroyed service.
    Server server_;
};

}  // namespace zolvantia::testnet
