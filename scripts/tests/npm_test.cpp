// The setup's npm runs behind a proxy that inspects TLS with an authority of its own:
// the registry's certificate is signed by an authority that only the system's bundle
// holds, as after update-ca-certificates.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testnet/connect_proxy.hpp"
#include "testnet/server.hpp"
#include "testnet/test_ca.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zolvantia::testnet::ConnectProxy;
using zolvantia::testnet::Reply;
using zolvantia::testnet::Server;
using zolvantia::testnet::TestCa;
using zolvantia::testsupport::TempDir;

struct Outcome {
    int status = -1;
    std::string output;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs the setup's npm helper with only the environment given (the machine's own
// variables, such as a NODE_EXTRA_CA_CERTS of its own, do not belong to the case),
// and waits for it to end.
Outcome run_helper(const std::vector<std::string>& environment,
                   const std::vector<std::string>& arguments) {
    std::string command = "env -i";
    for (const std::string& variable : environment) {
        command += " " + quoted(variable);
    }
    command += " " + quoted(std::string(ZV_SOURCE_DIR) + "/scripts/npm.sh");
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    command += " 2>&1 </dev/null";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        outcome.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* kPackument = R"({"name":"zv-probe","dist-tags":{"latest":"1.4.2"},
"versions":{"1.4.2":{"name":"zv-probe","version":"1.4.2",
"dist":{"tarball":"https://127.0.0.1/zv-probe-1.4.2.tgz","shasum":"0000000000000000000000000000000000000000"}}}})";

struct Case {
    const char* name;
    // Whether the system's bundle (SSL_CERT_FILE) holds the registry's authority.
    bool system_trusts_registry;
    // A NODE_EXTRA_CA_CERTS that the user set, holding the registry's authority.
    bool user_extra_trusts_registry;
    // Whether the registry has the package.
    bool package_known;
    int status;
    // Texts the output must hold, and one it must not.
    std::vector<std::string> expected;
    std::string unexpected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class NpmHelper : public ::testing::TestWithParam<Case> {};

TEST_P(NpmHelper, TrustsTheSystemsAuthoritiesAndNamesACertificateFailureAsOne) {
    const Case& c = GetParam();
    // The registry stand-in, reached through a CONNECT proxy as on such networks, with a
    // certificate of an authority that Node.js does not carry.
    Server registry;
    if (c.package_known) {
        registry.route(
            "GET", "/zv-probe",
            Reply{.headers = {{"Content-Type", "application/json"}}, .body = kPackument});
    }
    ConnectProxy proxy;

    TempDir dir;
    const fs::path trusting = dir / "with-authority.pem";
    const fs::path other = dir / "without-authority.pem";
    registry.ca().write_ca_pem(trusting);
    TestCa().write_ca_pem(other);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "tmp");
    std::ofstream(dir / "npmrc").flush();
    const fs::path log = dir / "logs/npm.log";

    const std::string node_dir = fs::path(ZV_NODE).parent_path().string();
    std::vector<std::string> environment = {
        "PATH=" + node_dir + ":/usr/local/bin:/usr/bin:/bin",
        "HOME=" + (dir / "home").string(),
        "TMPDIR=" + (dir / "tmp").string(),
        "SSL_CERT_FILE=" + (c.system_trusts_registry ? trusting : other).string(),
        "npm_config_registry=" + registry.base_url() + "/",
        // The machine's own npm configuration does not belong to the case either: a
        // cafile named there replaces every other authority.
        "npm_config_globalconfig=" + (dir / "npmrc").string(),
        "https_proxy=" + proxy.url(),
        // npm tries a failed request again after 10 s and a minute; once is enough here.
        "npm_config_fetch_retries=0",
        "npm_config_update_notifier=false",
    };
    if (c.user_extra_trusts_registry) {
        environment.push_back("NODE_EXTRA_CA_CERTS=" + trusting.string());
    }

    const Outcome outcome =
        run_helper(environment, {log.string(), "look up zv-probe", "view", "zv-probe", "version"});

    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    for (const std::string& text : c.expected) {
        EXPECT_NE(outcome.output.find(text), std::string::npos) << "no \"" << text << "\" in:\n"
                                                                << outcome.output;
    }
    if (!c.unexpected.empty()) {
        EXPECT_EQ(outcome.output.find(c.unexpected), std::string::npos) << outcome.output;
    }
    // What npm said is kept for the explanation, and the requests went through the proxy.
    EXPECT_NE(read_file(log).find("npm"), std::string::npos);
    EXPECT_FALSE(proxy.targets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NpmHelper,
    ::testing::Values(
        Case{"AuthorityInTheSystemsBundle", true, false, true, 0, {"1.4.2"}, "setup:"},
        Case{"AuthorityOnlyInTheUsersOwnExtraBundle", false, true, true, 0, {"1.4.2"}, "setup:"},
        Case{"AuthorityMissing",
             false,
             false,
             true,
             2,
             {"setup: npm could not look up zv-probe: a certificate failure (",
              "update-ca-certificates"},
             "1.4.2"},
        Case{"OtherFailure",
             true,
             false,
             false,
             1,
             {"setup: npm could not look up zv-probe (exit status "},
             "certificate"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
