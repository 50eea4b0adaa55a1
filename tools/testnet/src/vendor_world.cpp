/*
 * Fills a test HTTP server with a complete fake launcher download tree: a client jar, Maven-style
 * libraries with natives, a ruled-out and a repeated library, an asset index and its objects, a
 * logging configuration, a Java runtime whose launcher is a shell script, the version document and
 * the version manifest that names it. Everything is built in the constructor and registered as GET
 * routes. Most paths embed the SHA-1 of their body, and each document refers to the next by URL,
 * SHA-1 and size, so the chain from manifest to version to files can be verified. Members keep the
 * expected paths and contents for tests to compare against.
 */
#include "testnet/vendor_world.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "testnet/digest.hpp"
#include "testnet/zip.hpp"

namespace zolvantia::testnet {

namespace {

using json = nlohmann::json;

// Deterministic bytes that do not compress: a xorshift stream seeded by `seed`.
std::string filler(std::uint64_t seed, std::size_t size) {
    std::string out(size, '\0');
    // The added 1 starts seed 0 from state 1, since a zero xorshift state would emit only zeros.
    // Only the low byte of each state is kept, and the same seed and size always give the same
    // bytes.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

// The descriptor shape every document uses for a download: the SHA-1 and size of the exact body
// served, plus its URL.
json download_of(const std::string& url, const std::string& body) {
    return json{{"sha1", sha1_hex(body)}, {"size", body.size()}, {"url", url}};
}

// Takes the object by value and returns it, so calls can be nested, as in the asset index entry
// that gains both id and totalSize.
json with_key(json object, const std::string& key, json value) {
    object[key] = std::move(value);
    return object;
}

// Dots in the group become slashes, e.g. ("org.lwjgl", "lwjgl-natives", "3.3.3", "natives-linux")
// gives "org/lwjgl/lwjgl-natives/3.3.3/lwjgl-natives-3.3.3-natives-linux.jar".
std::string maven_path(const std::string& group, const std::string& artifact,
                       const std::string& version, const std::string& classifier = "") {
    std::string path;
    for (char c : group) {
        path += c == '.' ? '/' : c;
    }
    path += "/" + artifact + "/" + version + "/" + artifact + "-" + version;
    if (!classifier.empty()) {
        path += "-" + classifier;
    }
    return path + ".jar";
}

}  // namespace

VendorWorld::VendorWorld(Server& server, VendorWorldOptions options)
    : server_(server), options_(std::move(options)) {
    // Falls back to /usr/bin/java with symlinks resolved; the error_code overload returns an empty
    // path instead of throwing, so host_java stays empty if that fails.
    if (options_.host_java.empty()) {
        std::error_code ec;
        options_.host_java = std::filesystem::canonical("/usr/bin/java", ec);
    }
    const std::string& id = options_.version_id;

    // The client jar. An if, not a conditional expression: g++ 12 takes the temporaries
    // of the branch not taken for uninitialized ones.
    std::string client = options_.client_jar;
    // With no client jar in the options, a small zip holding a placeholder Main.class and a
    // version.json naming id is generated.
    if (client.empty()) {
        client = make_zip({{"net/minecraft/client/main/Main.class", "not a class"},
                           {"version.json", "{\"id\":\"" + id + "\"}"}});
    }
    // The route path embeds the jar's SHA-1, e.g. "/v1/objects/<sha1>/client.jar", and the
    // recorded size and hash describe the same bytes that are served.
    client_jar_ = VendorFile{"/v1/objects/" + sha1_hex(client) + "/client.jar",
                             static_cast<std::uint32_t>(client.size()), sha1_hex(client)};
    add_file(client_jar_.path, client);

    // Libraries.
    json libraries = json::array();
    // Each call serves the body under "/libraries/" + path and returns its library entry; the
    // artifact URL is that same path under libraries_base(), so it resolves to the route just
    // added.
    auto library = [&](const std::string& group, const std::string& artifact,
                       const std::string& version, std::string body) {
        const std::string path = maven_path(group, artifact, version);
        const std::string url = libraries_base() + path;
        add_file("/libraries/" + path, body);
        return json{{"name", group + ":" + artifact + ":" + version},
                    {"downloads", {{"artifact", with_key(download_of(url, body), "path", path)}}}};
    };
    libraries.push_back(library("com.example", "alpha", "1.0", filler(1, options_.library_size)));
    // linux_libraries_ lists, in order, the library jars a Linux install should fetch; the
    // macOS-only jar, the second alpha listing and the Windows natives are not added to it.
    linux_libraries_.push_back(maven_path("com.example", "alpha", "1.0"));
    for (std::size_t i = 0; i < options_.extra_libraries; ++i) {
        const std::string artifact = "extra" + std::to_string(i);
        libraries.push_back(
            library("com.example.extra", artifact, "2.0", filler(1000 + i, options_.library_size)));
        linux_libraries_.push_back(maven_path("com.example.extra", artifact, "2.0"));
    }
    // Natives the old way: a natives map and a classifier per system.
    native_file_ = "liblwjgl.so";
    // native_file_ and native_content_ record what extracting the natives should produce; only the
    // native entry asks for zstd, and the readme beside it is not a native.
    native_content_ = filler(7, 3000);
    std::string natives_jar = make_zip({
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
        {"linux/x64/org/lwjgl/" + native_file_, native_content_, ZipEntry::Method::zstd},
        {"linux/x64/org/lwjgl/readme.txt", "not a native"},
    });
    // The Windows classifier jar is served and listed but is not part of the Linux set.
    std::string windows_jar = make_zip({{"lwjgl.dll", "dll"}});
    const std::string natives_path =
        maven_path("org.lwjgl", "lwjgl-natives", "3.3.3", "natives-linux");
    const std::string windows_path =
        maven_path("org.lwjgl", "lwjgl-natives", "3.3.3", "natives-windows");
    add_file("/libraries/" + natives_path, natives_jar);
    add_file("/libraries/" + windows_path, windows_jar);
    linux_libraries_.push_back(natives_path);
    // Natives in the old style: the natives map gives a classifier per system, and
    // downloads.classifiers holds each classifier's descriptor, with no plain artifact entry.
    libraries.push_back(json{
        {"name", "org.lwjgl:lwjgl-natives:3.3.3"},
        {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}},
        {"downloads",
         {{"classifiers",
           {{"natives-linux", with_key(download_of(libraries_base() + natives_path, natives_jar),
                                       "path", natives_path)},
            {"natives-windows", with_key(download_of(libraries_base() + windows_path, windows_jar),
                                         "path", windows_path)}}}}}});
    // Ruled out for Linux.
    {
        json mac = library("com.example", "macos-only", "1.0", filler(2, 100));
        // The single rule allows only osx, so the library is excluded on Linux even though its jar
        // is still served.
        mac["rules"] = json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}});
        ruled_out_path_ = maven_path("com.example", "macos-only", "1.0");
        libraries.push_back(mac);
    }
    // Listed twice: the first listing wins.
    libraries.push_back(library("com.example", "alpha", "0.9", filler(3, 50)));
    duplicate_path_ = maven_path("com.example", "alpha", "0.9");

    // Assets: distinct objects, and two names that share the first one.
    json objects = json::object();
    for (std::size_t i = 0; i < options_.asset_count; ++i) {
        // Seeds start at 10000 so asset bodies differ from library bodies; asset_content(index)
        // regenerates the same bytes from the same seed.
        const std::string body = filler(10000 + i, options_.asset_size);
        const std::string hash = sha1_hex(body);
        objects["minecraft/sounds/s" + std::to_string(i) + ".ogg"] =
            json{{"hash", hash}, {"size", body.size()}};
        // Objects are served under their hash's first two hex digits, e.g. a hash starting "3f"
        // gives "/resources/3f/3f…".
        asset_objects_.push_back(VendorFile{"/resources/" + hash.substr(0, 2) + "/" + hash,
                                            static_cast<std::uint32_t>(body.size()), hash});
        const std::size_t index = i;
        // The asset body is rebuilt on each request instead of being stored. The lambda captures
        // this, so the VendorWorld must outlive the server's use of these routes.
        server_.route("GET", asset_objects_.back().path, [this, index](const Request&) {
            return Reply{.body = asset_content(index)};
        });
    }
    if (options_.asset_count > 0) {
        // nlohmann::json keeps object keys sorted, so begin() is the s0 sound entry; the copy
        // shares its hash and size, giving two names for one object, and asset_names_ counts both.
        objects["minecraft/lang/copy-of-first.json"] = objects.begin().value();
    }
    asset_names_ = objects.size();
    const std::string index = json{{"objects", objects}}.dump();
    // The index is served under its own SHA-1 and named 17, matching the version document's assets
    // id.
    const std::string index_path = "/v1/packages/" + sha1_hex(index) + "/17.json";
    add_file(index_path, index);

    // Logging configuration.
    const std::string logging = "<Configuration status=\"WARN\"></Configuration>\n";
    const std::string logging_path = "/v1/objects/" + sha1_hex(logging) + "/client-1.12.xml";
    add_file(logging_path, logging);

    // The Java runtime: a script that answers the version probe as Java 21 and otherwise
    // runs the machine's Java, skipping options only newer versions know, and without
    // its performance-data file, which would outlive it in /tmp.
    const std::string host_check =
        options_.host_version_check
            ? "  '" + options_.host_java.native() + "' --version >/dev/null || exit 1\n"
            : std::string();
    // When --version is the first argument, the script prints a fixed Java 21 line, after first
    // running the host Java when host_version_check is set. A -version anywhere among the
    // arguments prints the other banner to stderr. Any other call execs the host Java with the
    // given arguments.
    const std::string java_script =
        "#!/bin/sh\n"
        "if [ \"$1\" = \"--version\" ]; then\n" +
        host_check +
        "  echo 'openjdk 21.0.3 2024-04-16 LTS'\n"
        "  exit 0\n"
        "fi\n"
        "for a in \"$@\"; do\n"
        "  if [ \"$a\" = \"-version\" ]; then\n"
        "    echo 'openjdk version \"21.0.3\" 2024-04-16 LTS' >&2\n"
        "    exit 0\n"
        "  fi\n"
        "done\n"
        "exec '" +
        options_.host_java.native() +
        "' -XX:+IgnoreUnrecognizedVMOptions -XX:-UsePerfData \"$@\"\n";
    // The release file declares the same version that the script reports.
    const std::string release = "JAVA_VERSION=\"21.0.3\"\n";
    const std::string modules = filler(9, 2048);
    json runtime_files = json::object();
    // Serves a runtime file under its hash, records it in runtime_files_, and enters it in the
    // runtime manifest under its path inside the runtime tree.
    auto runtime_file = [&](const std::string& name, const std::string& body, bool executable) {
        const std::string path = "/v1/objects/" + sha1_hex(body) + "/" + name;
        add_file(path, body);
        runtime_files_.push_back(
            VendorFile{path, static_cast<std::uint32_t>(body.size()), sha1_hex(body)});
        runtime_files[name] = json{{"type", "file"},
                                   {"executable", executable},
                                   {"downloads", {{"raw", download_of(server_.url(path), body)}}}};
    };
    // Directory and link entries carry no downloads; the link target ../release resolves from lib/
    // to the release file at the runtime root.
    runtime_files["bin"] = json{{"type", "directory"}};
    runtime_files["lib"] = json{{"type", "directory"}};
    runtime_file("bin/java", java_script, true);
    runtime_file("lib/modules", modules, false);
    runtime_file("release", release, false);
    runtime_files["lib/release-link"] = json{{"type", "link"}, {"target", "../release"}};
    const std::string runtime_manifest = json{{"files", runtime_files}}.dump();
    const std::string manifest_path =
        "/v1/packages/" + sha1_hex(runtime_manifest) + "/manifest.json";
    add_file(manifest_path, runtime_manifest);
    const json variant = {
        {"availability", {{"group", 1}, {"progress", 100}}},
        {"manifest", download_of(server_.url(manifest_path), runtime_manifest)},
        {"version", {{"name", "21.0.3"}, {"released", "2024-04-16T00:00:00+00:00"}}}};
    // linux and windows-x64 offer the same variant, so both point at the one runtime manifest.
    const std::string jvm_index =
        json{{"linux", {{"java-runtime-delta", json::array({variant})}}},
             {"windows-x64", {{"java-runtime-delta", json::array({variant})}}}}
            .dump();
    // The listing path is fixed rather than derived from the body; add_listing can add cache
    // validators to it.
    add_listing("/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json",
                jvm_index);

    // The version document and the manifest that names it.
    json version = {
        {"id", id},
        {"type", "release"},
        {"time", "2024-08-08T12:24:45+00:00"},
        {"releaseTime", "2024-08-08T12:24:45+00:00"},
        {"mainClass", options_.main_class.empty() ? std::string("net.minecraft.client.main.Main")
                                                  : options_.main_class},
        {"minimumLauncherVersion", 21},
        {"complianceLevel", 1},
        {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", 21}}},
        {"assets", "17"},
        {"assetIndex", with_key(with_key(download_of(server_.url(index_path), index), "id", "17"),
                                "totalSize", options_.asset_count * options_.asset_size)},
        {"downloads", {{"client", download_of(server_.url(client_jar_.path), client)}}},
        {"logging",
         {{"client",
           {{"argument", "-Dlog4j.configurationFile=${path}"},
            {"type", "log4j2-xml"},
            {"file", with_key(download_of(server_.url(logging_path), logging), "id",
                              "client-1.12.xml")}}}}},
        {"libraries", libraries},
        {"arguments",
         {{"game", json::array({"--username",
                                "${auth_player_name}",
                                "--version",
                                "${version_name}",
                                "--gameDir",
                                "${game_directory}",
                                "--assetsDir",
                                "${assets_root}",
                                "--assetIndex",
                                "${assets_index_name}",
                                "--versionType",
                                "${version_type}",
                                {{"rules",
                                  json::array({{{"action", "allow"},
                                                {"features", {{"has_custom_resolution", true}}}}})},
                                 {"value", json::array({"--width", "${resolution_width}"})}}})},
          {"jvm",
           json::array({{{"rules", json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})},
                         {"value", json::array({"-XstartOnFirstThread"})}},
                        "-Djava.library.path=${natives_directory}",
                        "-Dminecraft.launcher.brand=${launcher_name}",
                        "-Dminecraft.launcher.version=${launcher_version}",
                        "-cp",
                        "${classpath}"})}}}};
    // Account arguments and a feature-gated quick-play pair are appended after the base game
    // arguments, so they always come last in the list.
    if (options_.account_arguments) {
        auto& game = version["arguments"]["game"];
        for (const char* piece :
             {"--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}", "--clientId",
              "${clientid}", "--xuid", "${auth_xuid}", "--userType", "${user_type}"}) {
            game.push_back(piece);
        }
        game.push_back(
            {{"rules", json::array({{{"action", "allow"},
                                     {"features", {{"is_quick_play_multiplayer", true}}}}})},
             {"value", json::array({"--quickPlayMultiplayer", "${quickPlayMultiplayer}"})}});
    }
    // Optional client mappings become an extra downloads entry, hashed and served like the other
    // objects.
    if (options_.client_mappings) {
        const std::string mappings = "# client mappings of " + id + "\n" + filler(11, 512);
        const std::string path = "/v1/objects/" + sha1_hex(mappings) + "/client.txt";
        add_file(path, mappings);
        version["downloads"]["client_mappings"] = download_of(server_.url(path), mappings);
    }
    // The version document is serialised once, and that exact text is hashed, served and
    // referenced by the manifest, so the manifest's sha1 matches the bytes served.
    version_document_ = version.dump();
    const std::string version_path =
        "/v1/packages/" + sha1_hex(version_document_) + "/" + id + ".json";
    add_file(version_path, version_document_);
    // Both latest release and latest snapshot name the single version.
    const json manifest = {{"latest", {{"release", id}, {"snapshot", id}}},
                           {"versions", json::array({{{"id", id},
                                                      {"type", "release"},
                                                      {"url", server_.url(version_path)},
                                                      {"time", "2024-08-08T12:24:45+00:00"},
                                                      {"releaseTime", "2024-08-08T12:24:45+00:00"},
                                                      {"sha1", sha1_hex(version_document_)},
                                                      {"complianceLevel", 1}}})}};
    // The manifest sits at a fixed path, and every other URL is reached from it.
    add_listing("/mc/game/version_manifest_v2.json", manifest.dump());
}

std::string VendorWorld::metadata_host() const {
    return server_.base_url();
}

std::string VendorWorld::libraries_base() const {
    return server_.url("/libraries/");
}

std::string VendorWorld::resources_base() const {
    return server_.url("/resources/");
}

// Must use the same seed and size as the constructor's asset loop, or served assets would not
// match the hashes in the index.
std::string VendorWorld::asset_content(std::size_t index) const {
    return filler(10000 + index, options_.asset_size);
}

// Every stored file goes through here as a GET route with a fixed body.
void VendorWorld::add_file(const std::string& path, std::string body) {
    server_.route("GET", path, Reply{.body = std::move(body)});
}

// With validators on, a listing gets an ETag made of the quoted SHA-1 of its body and a fixed
// Last-Modified, wrapped by conditional; without them it is served as a plain file.
void VendorWorld::add_listing(const std::string& path, std::string body) {
    if (!options_.validators) {
        add_file(path, std::move(body));
        return;
    }
    const std::string etag = "\"" + sha1_hex(body) + "\"";
    server_.route("GET", path,
                  conditional(Reply{.headers = {{"ETag", etag},
                                                {"Last-Modified", "Thu, 08 Aug 2024 12:24:45 GMT"}},
                                    .body = std::move(body)}));
}

}  // namespace zolvantia::testnet
