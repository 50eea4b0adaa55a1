/*
 * Places the launcher's embedded Java agent jar under the runtime folder and builds the JVM
 * options that load it. The jar bytes and their expected SHA-256 hex digest come from symbols
 * linked into the program. ensure_agent_jar checks the embedded bytes against that digest and sets
 * aside a wrong-kind entry at the jar's place. It rewrites the file when it is absent or differs,
 * then hashes the file on disk again before returning its path. agent_arguments validates the
 * config, calls ensure_agent_jar, and returns the -javaagent option together with a fixed set of
 * authlib-injector system properties.
 */
#include "launcher-core/game/agent.hpp"

#include "json/utf8.hpp"
#include "launcher-core/game/legacy_progress.hpp"
#include "launcher-core/install_state.hpp"
#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/trust.hpp"
#include "platform_errors.hpp"

// The jar and its digest are given to the build (see cmake/AgentJar.cmake).
extern "C" const unsigned char zv_agent_jar[];
extern "C" const unsigned char zv_agent_jar_end[];
// It is compared by text equality with sha256_hex output, so its hex form must match exactly.
extern "C" const char zv_agent_jar_sha256[];

namespace zolvantia::core {
namespace {

// Hashes a file opened through the root handle; a failed open becomes an I/O error.
Result<std::string> digest_below(const platform::Dir& root, std::string_view path) {
    auto file = root.open_file(path, platform::OpenMode::read);
    if (!file) {
        return std::unexpected(io_error(file.error()));
    }
    return sha256_hex(std::move(*file));
}

}  // namespace

// No bytes are copied: the view points into the linked data, and its size is the end symbol's
// address minus the start's.
AgentJar embedded_agent_jar() {
    return {.bytes = std::string_view(reinterpret_cast<const char*>(zv_agent_jar),
                                      static_cast<std::size_t>(zv_agent_jar_end - zv_agent_jar)),
            .sha256 = zv_agent_jar_sha256};
}

Result<std::filesystem::path> ensure_agent_jar(const std::filesystem::path& runtime_folder,
                                               const AgentJar& jar) {
    // A mismatch means the embedded data itself is off, so nothing is written to disk.
    if (sha256_hex(jar.bytes) != jar.sha256) {
        return invalid(kAgentDamagedText);
    }
    auto root = open_instance_root(runtime_folder);
    if (!root) {
        return std::unexpected(root.error());
    }
    // A jar that is no file (a folder, a pipe, a socket), or a "zolvantia" that is
    // no folder, is set aside unopened into the runtime's quarantine and the jar
    // written anew.
    if (auto cleared =
            clear_wrong_kind(*root, kAgentJarPath, platform::EntryKind::file, kQuarantinePath);
        !cleared) {
        return std::unexpected(cleared.error());
    }
    if (auto checked = check_managed_path(*root, kAgentJarPath); !checked) {
        return std::unexpected(checked.error());
    }
    auto exists = entry_exists(*root, kAgentJarPath);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    // right stays false when no jar exists, so the write below runs; an existing jar with the
    // right digest is left untouched.
    bool right = false;
    if (*exists) {
        auto digest = digest_below(*root, kAgentJarPath);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        right = *digest == jar.sha256;
    }
    if (!right) {
        if (auto written = atomic_write(*root, kAgentJarPath, jar.bytes); !written) {
            return std::unexpected(written.error());
        }
    }
    // The file is hashed again after a possible write, so a path is returned only for bytes on
    // disk that matched the digest.
    auto digest = digest_below(*root, kAgentJarPath);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    if (*digest != jar.sha256) {
        return invalid(kAgentUnverifiedText);
    }
    // The path is built from the caller's runtime_folder, not from the opened handle.
    return runtime_folder / std::filesystem::path(std::string(kAgentJarPath));
}

Result<std::vector<std::string>> agent_arguments(const LauncherConfig& config,
                                                 const std::filesystem::path& runtime_folder,
                                                 const AgentJar& jar) {
    if (auto checked = check_launcher_config(config); !checked) {
        return std::unexpected(checked.error());
    }
    auto path = ensure_agent_jar(runtime_folder, jar);
    if (!path) {
        return std::unexpected(path.error());
    }
    const std::string text = path->string();
    // A path that is not valid UTF-8 is refused before any option is built.
    if (!json::is_valid_utf8(text)) {
        return invalid(kAgentPathText);
    }
    // The JVM reads everything after the first "=" as the agent's options.
    if (text.find('=') != std::string::npos) {
        return invalid(kAgentPathEqualsText);
    }
    // The first option has the form -javaagent:<jar path>=<serialized auth base URL>, so the URL
    // reaches the agent as its options.
    return std::vector<std::string>{
        "-javaagent:" + text + "=" + config.auth_base_url.serialize(),
        "-Dauthlibinjector.disableHttpd",
        "-Dauthlibinjector.noShowServerName",
        "-Dauthlibinjector.mojangNamespace=disabled",
        "-Dauthlibinjector.legacySkinPolyfill=disabled",
        "-Dauthlibinjector.usernameCheck=enabled",
        "-Dauthlibinjector.profileKey=enabled",
        "-Dauthlibinjector.mojangAntiFeatures=enabled",
    };
}

}  // namespace zolvantia::core
