/*
 * Builds, in memory, an installer jar for the loader for launcher tests: an install profile whose
 * processors run a tiny Java program, a version document, the client source data and the
 * Maven-layout libraries the profile names. loader_processor_jar compiles that program once per
 * process with javac and zips it. loader_installer_jar embeds it and passes options.mode as the
 * client processor's first argument, so a test picks whether it copies, fails, hangs or hangs
 * quietly. In copy mode the output is the SOURCE data, whose SHA-1 the profile declares as the
 * expected output. route_launcher_loader serves one such installer on a Server.
 */
#include "testnet/loader_installer.hpp"

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "testnet/digest.hpp"
#include "testnet/zip.hpp"

namespace zolvantia::testnet {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Reads a whole file as bytes; a missing or unreadable file yields an empty string, which the
// caller takes as a failed compile.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "copy <to> <from>" copies a file, "fail" writes to both streams and exits 1, "hang"
// sleeps far longer than any test, "quiet-hang <to>" writes its process id to
// "<to>.pid", closes both streams and then sleeps as long.
const char* kProcessorSource = R"(
import java.nio.file.*;
public class Proc {
    public static void main(String[] a) throws Exception {
        if (a[0].equals("copy")) {
            Path to = Paths.get(a[1]);
            Files.createDirectories(to.getParent());
            Files.write(to, Files.readAllBytes(Paths.get(a[2])));
            System.out.println("copied " + a[2]);
        } else if (a[0].equals("fail")) {
            System.out.println("processor says out");
            System.err.println("processor says err");
            System.exit(1);
        } else if (a[0].equals("hang")) {
            Thread.sleep(3600000L);
        } else if (a[0].equals("quiet-hang")) {
            Path pid = Paths.get(a[1] + ".pid");
            Files.createDirectories(pid.getParent());
            Path part = Paths.get(a[1] + ".pid.part");
            Files.write(part, Long.toString(ProcessHandle.current().pid()).getBytes());
            Files.move(part, pid, StandardCopyOption.ATOMIC_MOVE);
            System.out.close();
            System.err.close();
            Thread.sleep(3600000L);
        }
    }
}
)";

// One value feeds both the MCP-layout client artifact names and the --fml.neoFormVersion game
// argument, so the two always agree.
const char* kNeoFormVersion = "20240808";

}  // namespace

// Both the data/client.lzma entry and the SHA-1 declared for the client processor's output come
// from this string, so changing it keeps them in step.
const std::string& loader_patched_content() {
    static const std::string content = "the patched client of this test\n";
    return content;
}

const std::string& loader_processor_jar() {
    // Built once per process by a function-local static; if the initializer throws, the next call
    // runs it again.
    static const std::string jar = [] {
        std::string pattern = (fs::temp_directory_path() / "zv-proc-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so pattern becomes the created directory's path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        const fs::path dir = pattern;
        std::ofstream(dir / "Proc.java") << kProcessorSource;
        // Without its performance-data file, which would outlive it in /tmp.
        const std::string command = "javac -J-XX:-UsePerfData --release 17 -d '" +
                                    (dir / "classes").string() + "' '" +
                                    (dir / "Proc.java").string() + "'";
        const int status = std::system(command.c_str());
        // The class file is read before the directory is removed; status is checked only
        // afterwards, so a failed compile still leaves no temporary directory behind.
        const std::string compiled = read(dir / "classes/Proc.class");
        std::error_code ec;
        // The error_code overload keeps a cleanup failure from throwing ahead of the javac check.
        fs::remove_all(dir, ec);
        if (status != 0 || compiled.empty()) {
            throw std::runtime_error("javac failed");
        }
        // The manifest names Proc as Main-Class, so the jar can be started from its manifest
        // alone.
        return make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Proc\r\n"},
                         {"Proc.class", compiled}});
    }();
    return jar;
}

std::string loader_installer_jar(const LoaderInstallerOptions& options) {
    const std::string& version = options.loader_version;
    const std::string& game = options.game_version;
    const std::string processor = "net.neoforged.installertools:proc:1.0";
    const std::string universal = "net.neoforged:neoforge:" + version + ":universal";
    // With mcp_layout the patched client is the loader's own client classifier, otherwise a
    // separate artifact; PATCHED wraps it in brackets, e.g.
    // "[net.neoforged:neoforge:21.1.77:client]".
    const std::string patched = options.mcp_layout
                                    ? "net.neoforged:neoforge:" + version + ":client"
                                    : "net.neoforged:minecraft-client-patched:" + version;
    const std::string mcp = game + "-" + kNeoFormVersion;
    // Processors run in list order: a server-only tool whose jar is not in the zip, the mappings
    // download with no sides given, then the client-only processor driven by options.mode. The
    // processor library is listed twice, the second time with a non-empty URL.
    json profile = {
        {"minecraft", game},
        {"json", "/version.json"},
        {"path", nullptr},
        {"data",
         {{"PATCHED", {{"client", "[" + patched + "]"}, {"server", "[x:y:1]"}}},
          {"SOURCE", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
          {"MOJMAPS",
           {{"client", "[net.minecraft:client:" + game + ":mappings@txt]"}, {"server", "''"}}},
          {"SIDE", {{"client", "'server'"}, {"server", "'server'"}}}}},
        {"libraries",
         json::array(
             {{{"name", processor}, {"downloads", {{"artifact", {{"url", ""}}}}}},
              {{"name", universal}, {"downloads", {{"artifact", {{"url", ""}}}}}},
              {{"name", processor}, {"downloads", {{"artifact", {{"url", "https://unused"}}}}}}})},
        {"processors",
         json::array(
             {{{"jar", "no.such:server-tool:1"}, {"sides", {"server"}}, {"args", {"x"}}},
              {{"jar", processor},
               {"args",
                {"--task", "DOWNLOAD_MOJMAPS", "--version", "{MINECRAFT_VERSION}", "--side",
                 "{SIDE}", "--output", "{MOJMAPS}"}}},
              {{"jar", processor},
               {"sides", {"client"}},
               {"args", {options.mode, "{PATCHED}", "{SOURCE}"}},
               {"outputs", {{"{PATCHED}", "'" + sha1_hex(loader_patched_content()) + "'"}}}}})},
    };
    std::vector<ZipEntry> entries;
    if (options.mcp_layout) {
        // For each of srg and extra, the profile gains a client library named
        // "<game>-<kNeoFormVersion>" with that classifier, and the zip gains a stub jar at the
        // matching maven path.
        for (const char* kind : {"srg", "extra"}) {
            profile["libraries"].push_back({{"name", "net.minecraft:client:" + mcp + ":" + kind},
                                            {"downloads", {{"artifact", {{"url", ""}}}}}});
            entries.push_back(
                {"maven/net/minecraft/client/" + mcp + "/client-" + mcp + "-" + kind + ".jar",
                 std::string(kind) + " jar"});
        }
    }
    json version_doc = {
        {"id", "own-id-of-the-jar"},
        {"inheritsFrom", game},
        {"arguments",
         {{"game", {"--fml.neoFormVersion", kNeoFormVersion}}, {"jvm", json::array()}}},
        {"libraries", json::array({{{"name", universal}}})},
    };
    // An empty main_class leaves mainClass out of the document rather than writing it empty.
    if (!options.main_class.empty()) {
        version_doc["mainClass"] = options.main_class;
    }
    // Inserted at the front, so the fixed entries come before any MCP stubs in the zip.
    entries.insert(
        entries.begin(),
        {
            {"install_profile.json", profile.dump()},
            {"version.json", version_doc.dump()},
            {"data/client.lzma", loader_patched_content()},
            {"maven/net/neoforged/installertools/proc/1.0/proc-1.0.jar", loader_processor_jar()},
            {"maven/net/neoforged/neoforge/" + version + "/neoforge-" + version + "-universal.jar",
             "universal"},
        });
    return make_zip(entries);
}

std::string neoforge_installer_path(const std::string& version) {
    return "/net/neoforged/neoforge/" + version + "/neoforge-" + version + "-installer.jar";
}

void route_launcher_loader(Server& server, const std::string& mode) {
    // Only the processor mode varies per test; the version, game version and MCP layout are fixed
    // here.
    server.route("GET", "/releases" + neoforge_installer_path("21.1.77"),
                 Reply{.body = loader_installer_jar({.loader_version = "21.1.77",
                                                     .game_version = "1.21.1",
                                                     .mode = mode,
                                                     .main_class = "",
                                                     .mcp_layout = true})});
}

}  // namespace zolvantia::testnet
