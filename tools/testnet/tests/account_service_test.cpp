// The stand-in's Discord pages as a browser meets them: the start page leads to an
// approval that sends the browser back to the flow's return address with a code,
// which the exchange then takes.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "testnet/account_service.hpp"

namespace zolvantia::testnet {
namespace {

// status stays 0 when the transfer fails; location holds the redirect target without its line
// ending.
struct Answer {
    long status = 0;
    std::string body;
    std::string location;
};

// Returning the full byte count tells curl that every byte was taken; any other value would abort
// the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<Answer*>(user)->body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    const std::string line(data, size * count);
    // Only a header that starts with exactly "Location: " is matched. For "Location: /x\r\n" the
    // last index before CR LF is 11, so the length is 11 - 9 = 2 and the result is "/x".
    if (line.rfind("Location: ", 0) == 0) {
        static_cast<Answer*>(user)->location = line.substr(10, line.find_last_not_of("\r\n") - 9);
    }
    return size * count;
}

// When a body is given the request becomes a JSON POST; otherwise it is a GET. The status is read
// only when curl finished, so a failed transfer returns status 0.
Answer request(AccountService& service, const std::string& url, const std::string& body = {}) {
    Answer answer;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    // CURL_BLOB_COPY makes curl copy the PEM, so the blob may go out of scope before the transfer
    // runs.
    curl_blob ca{const_cast<char*>(service.server().ca().ca_pem().data()),
                 service.server().ca().ca_pem().size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // An empty proxy keeps proxy environment variables from routing the request away from the
    // local server.
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 60'000L);
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &answer);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
    if (!body.empty()) {
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    }
    if (curl_easy_perform(easy.get()) == CURLE_OK) {
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    }
    return answer;
}

// Builds the S256-style challenge: the base64url text of the verifier's SHA-256, without padding,
// so 32 bytes become 43 characters and fit the 64-byte buffer.
std::string challenge_of(const std::string& verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                       verifier.size());
    char text[64];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return text;
}

TEST(AccountServiceDiscord, TheBrowserIsSentBackWithACode) {
    ASSERT_GE(sodium_init(), 0);
    AccountService service("/id");
    const std::string verifier(43, 'v');
    // Redirects are not followed, so nothing ever connects to this address; the test only reads it
    // back from the Location header.
    const std::string return_uri = "http://127.0.0.1:1/zolv-id/discord/nonce";
    const nlohmann::json start = {{"challenge", challenge_of(verifier)},
                                  {"clientToken", "client-9"},
                                  {"returnUri", return_uri},
                                  {"version", 2}};
    const Answer started =
        request(service, service.base_url() + "/launcher/discord/flows", start.dump());
    ASSERT_EQ(started.status, 200) << started.body;
    const auto flow = nlohmann::json::parse(started.body);
    const std::string id = flow.at("id");
    EXPECT_EQ(flow.at("expiresIn"), 180);

    const Answer page = request(service, flow.at("authorizationUrl"));
    ASSERT_EQ(page.status, 200);
    // The approval link is taken from the page's HTML. Adding 6 skips `href="`, and the value runs
    // to the next quote.
    const auto link = page.body.find("href=\"approve?");
    ASSERT_NE(link, std::string::npos) << page.body;
    std::string approve = page.body.substr(link + 6, page.body.find('"', link + 6) - link - 6);
    // The link is HTML-escaped, so its first "&amp;" is turned back into "&" before it is used as
    // a URL.
    approve.replace(approve.find("&amp;"), 5, "&");

    const std::string exchange_url = service.base_url() + "/launcher/discord/exchange";
    // Exchanging before the browser has approved reports the flow as pending rather than failing.
    const nlohmann::json pending = {{"id", id}, {"verifier", verifier}};
    EXPECT_EQ(nlohmann::json::parse(request(service, exchange_url, pending.dump()).body),
              nlohmann::json({{"status", "pending"}}));

    // The approve link is relative, so it resolves under /launcher/discord/.
    const Answer back = request(service, service.base_url() + "/launcher/discord/" + approve);
    EXPECT_EQ(back.status, 302);
    ASSERT_TRUE(back.location.starts_with(return_uri + "?code=")) << back.location;
    // Adding 6 skips "?code=", leaving only the code.
    const std::string code = back.location.substr(return_uri.size() + 6);
    EXPECT_EQ(code.size(), 43u);

    // A wrong verifier or code is refused; the right pair ends the flow.
    EXPECT_EQ(request(service, exchange_url,
                      nlohmann::json({{"id", id}, {"verifier", std::string(43, 'w')}}).dump())
                  .status,
              400);
    const nlohmann::json ready = {{"handoff", code}, {"id", id}, {"verifier", verifier}};
    const Answer done = request(service, exchange_url, ready.dump());
    ASSERT_EQ(done.status, 200) << done.body;
    const auto reply = nlohmann::json::parse(done.body);
    EXPECT_EQ(reply.at("status"), "ready");
    EXPECT_EQ(reply.at("session").at("clientToken"), "client-9");
    EXPECT_EQ(reply.at("session").at("selectedProfile").at("name"), "DC_Player");
    EXPECT_TRUE(service.is_live(reply.at("session").at("accessToken").get<std::string>()));
    // The same id, verifier and code used a second time get 410, because the flow ended with the
    // first successful exchange.
    EXPECT_EQ(request(service, exchange_url, ready.dump()).status, 410);
}

}  // namespace
}  // namespace zolvantia::testnet
