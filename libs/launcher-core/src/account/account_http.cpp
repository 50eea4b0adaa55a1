/*
 * Implements the HTTP steps shared by the account calls: a client with the caller's time limits,
 * an address resolved below the service base, and a reply read under a byte limit.
 */
#include "account/account_http.hpp"

namespace zolvantia::core::account_http {

Result<HttpClient> client_for(const AuthOptions& options) {
    HttpClientOptions client_options;
    client_options.connect_timeout = options.connect_timeout;
    client_options.request_timeout = options.timeout;
    return new_http_client(client_options);
}

std::optional<url::Url> join_below(const url::Url& base, std::string_view relative) {
    if (base.has_opaque_path()) {
        return std::nullopt;
    }
    // The URL value cannot be edited in place, so the base is written again with its
    // new path: everything the serialization holds before the path, then the path.
    const std::string& href = base.href();
    const std::string path = base.pathname();
    std::size_t tail = 0;
    if (base.query()) {
        tail += 1 + base.query()->size();
    }
    if (base.fragment()) {
        tail += 1 + base.fragment()->size();
    }
    // If the serialization is shorter than path plus tail, the measured pieces do not line up with
    // it, and no address is made.
    if (href.size() < tail + path.size()) {
        return std::nullopt;
    }
    std::string directory = path;
    // Trailing slashes collapse to one: "/api//" becomes "/api/", and "" becomes "/".
    while (!directory.empty() && directory.back() == '/') {
        directory.pop_back();
    }
    directory += '/';
    auto copy = url::Url::parse(href.substr(0, href.size() - tail - path.size()) + directory);
    if (!copy) {
        return std::nullopt;
    }
    auto address = copy->join(relative);
    if (!address) {
        return std::nullopt;
    }
    return std::move(*address);
}

Result<std::string> bounded_reply(const HttpClient& client, const HttpRequest& request,
                                  std::size_t limit, std::string_view oversized_text,
                                  const std::function<CoreError(long status)>& status_error) {
    const auto is_success = [](long status) { return status >= 200 && status <= 299; };
    long status = 0;
    bool oversized = false;
    std::string body;
    // The head callback records the status and returns false for a non-2xx status, so the body of
    // a failure is never read.
    const auto outcome = client.perform(
        request,
        [&](long head_status) {
            status = head_status;
            return is_success(head_status);
        },
        [&](std::string_view piece) {
            // Checked before appending, so the body never exceeds `limit`. The piece that would
            // cross it aborts the transfer.
            if (body.size() + piece.size() > limit) {
                oversized = true;
                return false;
            }
            body.append(piece);
            return true;
        });
    // The two flags are checked before perform's own result, so an abort from a callback is
    // reported by its specific cause. Status 0 means no head arrived.
    if (oversized) {
        return invalid(oversized_text);
    }
    if (status != 0 && !is_success(status)) {
        return std::unexpected(status_error(status));
    }
    if (!outcome) {
        return std::unexpected(CoreError::network(outcome.error().detail));
    }
    return body;
}

}  // namespace zolvantia::core::account_http
