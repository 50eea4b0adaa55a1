#pragma once

// The HTTP steps every account call shares: the client with the caller's time
// limits, an address below the service's base, and a bounded reply.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher-core/account/sign_in.hpp"
#include "launcher-core/error.hpp"
#include "launcher-core/http.hpp"
#include "url/url.hpp"

namespace zolvantia::core::account_http {

// A client with the connect and request time limits of `options`.
Result<HttpClient> client_for(const AuthOptions& options);

// `relative` resolved below `base` taken as a folder: its path with exactly one final
// "/", its query and fragment dropped. Nothing when `base` has an opaque path or an
// address does not parse; the caller names the failure.
std::optional<url::Url> join_below(const url::Url& base, std::string_view relative);

// The body of a 2xx reply to `request`, read up to `limit` bytes. A failure status is
// answered by `status_error` alone, its body unread; a longer body by
// `oversized_text`; a failed transfer by its network error.
Result<std::string> bounded_reply(const HttpClient& client, const HttpRequest& request,
                                  std::size_t limit, std::string_view oversized_text,
                                  const std::function<CoreError(long status)>& status_error);

}  // namespace zolvantia::core::account_http
