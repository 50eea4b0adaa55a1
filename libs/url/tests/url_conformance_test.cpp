// Runs every case of the web platform tests' URL data against the parser.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/url.hpp"

namespace zolvantia::url {
namespace {

// Cases where libidn2's UTS 46 processing differs from the one browsers use,
// keyed by input, with the reason. Each must still differ, so that a library
// fix shows up here. None at present: the work-arounds around libidn2 cover
// every case of the data.
const std::map<std::string, std::string>& expected_idna_failures() {
    static const std::map<std::string, std::string> failures = {};
    return failures;
}

nlohmann::json load_cases() {
    const std::string path = std::string(ZV_SHARED_DIR) + "/testdata/url/urltestdata.json";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// Compares one case; returns a description of every difference.
std::string check_case(const nlohmann::json& c) {
    const std::string input = c.at("input").get<std::string>();
    const bool has_base = !c.at("base").is_null();
    auto url = has_base ? Url::parse(input, c.at("base").get<std::string>()) : Url::parse(input);
    const bool expect_failure = c.contains("failure") && c.at("failure").get<bool>();
    if (expect_failure) {
        return url ? "parsed as " + url->href() + " but should fail" : "";
    }
    if (!url)
        return "failed (" + std::string(to_string(url.error())) + ") but should parse";

    std::string diff;
    auto compare = [&](const char* key, const std::string& actual) {
        if (!c.contains(key))
            return;
        const auto expected = c.at(key).get<std::string>();
        if (expected != actual) {
            diff += std::string(key) + ": got \"" + actual + "\" want \"" + expected + "\"; ";
        }
    };
    compare("href", url->href());
    compare("origin", url->origin().serialize());
    compare("protocol", url->protocol());
    compare("username", url->username());
    compare("password", url->password());
    compare("host", url->host());
    compare("hostname", url->hostname());
    compare("port", url->port_string());
    compare("pathname", url->pathname());
    compare("search", url->search());
    compare("hash", url->hash());

    // The serialization must parse back to itself.
    if (diff.empty()) {
        auto again = Url::parse(url->href());
        if (!again || again->href() != url->href())
            diff += "href does not reparse to itself; ";
    }
    return diff;
}

TEST(UrlConformance, WebPlatformTestData) {
    const auto cases = load_cases();
    ASSERT_TRUE(cases.is_array());
    int run = 0;
    int passed = 0;
    std::map<std::string, bool> listed_seen;
    for (const auto& c : cases) {
        if (!c.is_object())
            continue;
        ++run;
        const std::string input = c.at("input").get<std::string>();
        const std::string diff = check_case(c);
        const auto listed = expected_idna_failures().find(input);
        if (listed != expected_idna_failures().end()) {
            listed_seen[input] = true;
            EXPECT_FALSE(diff.empty())
                << "listed as an IDNA exception but now passes: \"" << input << "\"";
            continue;
        }
        if (diff.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << input << "\" base "
                          << (c.at("base").is_null() ? "null" : c.at("base").dump()) << ": "
                          << diff;
        }
    }
    EXPECT_EQ(run, 866);
    EXPECT_EQ(listed_seen.size(), expected_idna_failures().size())
        << "an expected failure names an input that is not in the data";
    std::cout << passed << " of " << run << " cases pass, " << expected_idna_failures().size()
              << " listed IDNA exceptions\n";
}

}  // namespace
}  // namespace zolvantia::url
