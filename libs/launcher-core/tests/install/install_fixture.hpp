/*
 * Sets up the environment the install tests run in. Helpers write and read files, build manifests
 * and deterministic file bodies, and snapshot a folder as a map from relative path to content.
 * RecordingEvents captures every progress event. InstallFixture joins a temporary instance folder,
 * a local test server whose certificate authority the HTTP client is told to trust, and a
 * LauncherConfig that accepts downloads only from that server. A test calls serve() for each build
 * file, builds a Manifest from the returned PackFiles, runs install(), and then inspects the
 * instance, its .zolvantia service folder and the events. NextBuildFixture starts each test with
 * one build already installed.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launcher-core/http.hpp"
#include "launcher-core/install.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "testnet/server.hpp"
#include "testnet/signing.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in CoreError's own
// namespace. It makes failed EXPECT_EQ checks on errors print the debug text instead of raw bytes.
inline void PrintTo(const CoreError& error, std::ostream* out) {
    *out << error.debug();
}
}  // namespace zolvantia::core

namespace zolvantia::core::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
    // Binary mode keeps bytes exactly as stored. A missing file gives a stream that reads nothing,
    // so the result is an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const fs::path& path, const std::string& text) {
    // Parent folders are created first so a test can place a file at any depth. The ofstream
    // truncates, so an existing file is overwritten.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline url::Url parse_url(std::string_view text) {
    auto parsed = url::Url::parse(text);
    // A bad URL records a test failure but still returns a default Url, so the caller can keep
    // running and report more.
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : url::Url{};
}

// A configuration that trusts one content host.
inline LauncherConfig config_for(std::string_view origin) {
    // The catalog URL and the single download origin both come from `origin`. Any file URL on
    // another host is refused, which the untrusted-origin cases rely on. The key is derived from
    // the fixed label "catalog", so every call yields the same key.
    return LauncherConfig{.catalog_url = parse_url(std::string(origin) + "/catalog.json"),
                          .auth_base_url = parse_url("https://id.zolvantia.example/"),
                          .public_key = testnet::KeyPair::from_label("catalog").public_key_base64(),
                          .download_origins = {parse_url(origin)}};
}

// Bytes that differ by label and are long enough to come in several pieces.
inline std::string content(std::string_view label, std::size_t size = 40'000) {
    std::string out;
    out.reserve(size);
    // The label's bytes are folded into a 32-bit seed by xor-then-multiply. Equal labels always
    // give equal bodies, and different labels give different ones; for example, "a1" and "a2" give
    // distinct builds of the same path.
    std::uint32_t state = 2166136261u;
    for (char c : label) {
        state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    // Each pass runs three shift-xor steps on the state and appends one letter, 'a' + state % 26.
    // The result is exactly `size` lowercase letters; the default 40'000 spans several 8192-byte
    // chunks.
    while (out.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out += static_cast<char>('a' + state % 26);
    }
    return out;
}

inline Manifest make_manifest(std::uint64_t sequence, std::vector<PackFile> files) {
    // release_id is "r" plus the sequence, so sequence 5 reports "r5". expires_at is kept far
    // beyond the current clock so the expiry check passes. The expires-now case overrides it.
    return Manifest{.schema = 1,
                    .server_id = "main-1",
                    .release_id = "r" + std::to_string(sequence),
                    .sequence = sequence,
                    .expires_at = 4'000'000'000,
                    .minecraft = "1.21.1",
                    .loader = "neoforge",
                    .loader_version = "21.1.77",
                    .files = std::move(files)};
}

inline std::string manifest_hash(const Manifest& manifest) {
    // This is the hash install() passes as the expected manifest hash. The anti-rollback tests
    // pass other values in its place.
    return sha256_hex(write_manifest(manifest));
}

// Records every event as it was sent.
class RecordingEvents final : public EventSender {
  public:
    Result<void> send(std::string_view event, std::string_view payload_json) override {
        // The event is stored before the failure check, so sends that return an error still appear
        // in raw(). The progress test counts them.
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::string(payload_json));
        if (fail_) {
            return std::unexpected(CoreError::io_text("window closed"));
        }
        return {};
    }
    void fail_every_send() { fail_ = true; }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<std::pair<std::string, std::string>> raw() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The payloads, parsed, in order.
    std::vector<ProgressPayload> payloads() const {
        std::lock_guard lock(mutex_);
        std::vector<ProgressPayload> out;
        for (const auto& [event, json] : events_) {
            EXPECT_EQ(event, "installation-progress");
            // at() throws on a missing key, and every event is expected to be
            // "installation-progress"; any other event fails the test.
            auto parsed = nlohmann::json::parse(json);
            out.push_back(ProgressPayload{parsed.at("phase"), parsed.at("message"),
                                          parsed.at("completed"), parsed.at("total")});
        }
        return out;
    }
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& payload : payloads()) {
            out.push_back(payload.phase);
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    bool fail_ = false;
};

// Files below a folder (relative path -> content), without `skip` folders.
inline std::map<std::string, std::string> tree(const fs::path& folder,
                                               std::vector<std::string> skip = {}) {
    // Keys use generic_string, with '/' separators, so they compare directly with manifest paths
    // on any platform. A missing folder gives an empty map.
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) {
        return out;
    }
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string relative = fs::relative(it->path(), folder).generic_string();
        // `skip` holds paths relative to `folder`, so ".zolvantia" matches only at the top.
        // disable_recursion_pending stops the walk from descending into a skipped folder.
        if (std::find(skip.begin(), skip.end(), relative) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) {
            out[relative] = slurp(it->path());
        }
    }
    return out;
}

// An instance folder, a content host serving build files and the launcher's
// trust in it.
class InstallFixture : public ::testing::Test {
  public:
    InstallFixture() {
        // Trust must be set before any request. config_ is built from the running server's base
        // URL, so it trusts only this test's server.
        HttpClient::trust_test_authority_for_tests(server_.ca().ca_pem());
        config_ = config_for(server_.base_url());
    }

    void SetUp() override {
        // A failed ASSERT here aborts the test before its body runs. root_ is the handle every
        // core call below works through.
        auto opened = open_instance_root(folder());
        ASSERT_TRUE(opened) << opened.error().debug();
        root_ = std::move(*opened);
    }

    // folder() is the instance root; zolvantia() is its service folder, which holds state.json,
    // journal.json, cache, pending and quarantine.
    fs::path folder() const { return temp_ / "instances" / "main-1"; }
    fs::path zolvantia() const { return folder() / ".zolvantia"; }

    // A build file served at "/files/<sha256>".
    PackFile serve(std::string path, const std::string& body,
                   FilePolicy policy = FilePolicy::managed) {
        // Routes are keyed by content digest. Two files with the same body share one route, and
        // serving a body again replaces its reply, which is how a test restores a route after a
        // fault. The size is taken from the body, so the PackFile always matches what is served.
        const std::string digest = sha256_hex(body);
        server_.route("GET", "/files/" + digest, testnet::Reply{.body = body});
        return PackFile{.path = std::move(path),
                        .size = body.size(),
                        .sha256 = digest,
                        .url = parse_url(server_.url("/files/" + digest)),
                        .policy = policy};
    }

    InstallOptions options() const {
        InstallOptions out;
        // hash_threads is 3 so the look-ahead checks run on several threads.
        out.http.connect_timeout = std::chrono::seconds(30);
        out.hash_threads = 3;
        // Files here are fresh: the apply takes the check ahead's word for them
        // as it does for the older files of a real instance.
        out.settled = std::chrono::milliseconds(0);
        return out;
    }

    Result<InstallReport> install(const Manifest& manifest) {
        // The manifest's own hash is passed, so an install of the same or a newer build passes the
        // anti-rollback check.
        return apply_server_build(manifest_hash(manifest), root_, config_, manifest, events_,
                                  options());
    }

    // Every file of the manifest stands at its path (seeds: some file does).
    void expect_in_place(const Manifest& manifest) {
        for (const auto& file : manifest.files) {
            // Seeds only have to exist, because the player may edit them; managed files must match
            // size and hash. The ASSERT returns from this helper only, not from the test.
            if (file.policy == FilePolicy::seed) {
                EXPECT_TRUE(fs::exists(folder() / file.path)) << file.path;
                continue;
            }
            auto ok = verify_installed_file(root_, file, file.path);
            ASSERT_TRUE(ok) << ok.error().debug();
            EXPECT_TRUE(*ok) << file.path;
        }
    }

    // Every file kept in quarantine, by its relative path, with its content,
    // once per copy.
    std::multimap<std::string, std::string> quarantined() const {
        // A multimap is used because separate transactions can each keep a copy of the same
        // relative path. A missing quarantine folder yields an empty result.
        std::multimap<std::string, std::string> out;
        const fs::path base = zolvantia() / "quarantine";
        if (!fs::exists(base)) {
            return out;
        }
        for (const auto& transaction : fs::directory_iterator(base)) {
            // Transactions are folders named by a UUID; a record set aside
            // ("journal-….json") may be a folder as well.
            if (!transaction.is_directory() || transaction.path().extension() == ".json") {
                continue;
            }
            for (const auto& [path, body] : tree(transaction.path())) {
                out.emplace(path, body);
            }
        }
        return out;
    }

    // Members are destroyed in reverse order. root_ and server_ therefore go before temp_ removes
    // the folder they use.
    testsupport::TempDir temp_;
    testnet::Server server_;
    LauncherConfig config_;
    platform::Dir root_;
    RecordingEvents events_;
};

// An instance with a first build in place, and the next build, which replaces
// both of its files.
class NextBuildFixture : public InstallFixture {
  public:
    void SetUp() override {
        InstallFixture::SetUp();
        // Both builds' files are served before the first install, so the second needs no further
        // setup. They share paths but differ in content, so installing new_ replaces every file. A
        // failed first install aborts the test in SetUp.
        old_ = make_manifest(
            1, {serve("mods/a.jar", content("a1")), serve("config/b.toml", content("b1"))});
        new_ = make_manifest(
            2, {serve("mods/a.jar", content("a2")), serve("config/b.toml", content("b2"))});
        ASSERT_TRUE(install(old_));
    }

    Manifest old_, new_;
};

}  // namespace zolvantia::core::test
