#pragma once

// A NeoForge-style installer jar made at run time: an install profile, the loader's
// version document, a client patch and a processor jar compiled with javac. Its
// processors are a server-only one (never run for the client), the mappings task and
// a client step that copies the patch into the patched client's place.

#include <string>

#include "testnet/server.hpp"

namespace zolvantia::testnet {

struct LoaderInstallerOptions {
    std::string loader_version;
    std::string game_version;
    // What the client processor does: "copy" installs the patched client, "fail" writes
    // to both streams and exits 1, "hang" sleeps far longer than any test, "quiet-hang"
    // writes its process id beside the patched client's place (its name and ".pid"),
    // closes both streams and then sleeps as long.
    std::string mode = "copy";
    // The loader document's main class; empty: none, so the game's own is inherited.
    std::string main_class = "net.neoforged.Main";
    // The older layout (NeoForge before 21.10.37): the patched client is the loader's
    // "client" jar, and the MCP srg and extra jars come with the installer.
    bool mcp_layout = false;
};

// The content the client processor copies into the patched client's place.
const std::string& loader_patched_content();

// The processor jar (main class "Proc"), compiled once per process; throws when javac
// fails.
const std::string& loader_processor_jar();

std::string loader_installer_jar(const LoaderInstallerOptions& options);

// Where the jar of `version` lies below the NeoForge repository's base path.
std::string neoforge_installer_path(const std::string& version);

// Serves below "/releases" on `server` the installer of the loader the launcher's
// manifests name (NeoForge 21.1.77 for 1.21.1, older layout), whose document inherits
// the game's main class; `mode` is what its client processor does.
void route_launcher_loader(Server& server, const std::string& mode = "copy");

}  // namespace zolvantia::testnet
