/*
 * Holds JSON documents as inline constexpr raw-string views, one definition shared by every test
 * that includes this header. Together they probe the readers' edge cases: keys in an order other
 * than the declared one, null where a value or object is expected, unknown members at several
 * depths, repeated keys, text after the closing brace, records given as arrays in declared field
 * order, and dates written with "T" or a space and with Z, +hh:mm, +hhmm or no offset. The URLs
 * use example hosts.
 */
#pragma once

#include <string_view>

namespace tessarine::test {

// Version documents in the shapes the vendor and the loaders publish.

inline constexpr std::string_view kMinimalVersion = R"({"id": "minimal"})";

// Conditional arguments with features and an OS-version pattern, libraries
// with artifacts, natives and classifiers, logging, the asset index and the
// Java version; keys in the vendor's (alphabetical) order, not the declared one.
inline constexpr std::string_view kModernVersion = R"({
  "arguments": {
    "game": [
      "--username", "${auth_player_name}", "--version", "${version_name}",
      {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
      {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
       "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
      {"rules": [], "value": []}
    ],
    "jvm": [
      {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
      {"rules": [{"action": "allow", "os": {"name": "windows"}}],
       "value": "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},
      {"rules": [{"action": "allow", "os": {"name": "windows", "version": "^10\\."}}],
       "value": ["-Dos.name=Windows 10", "-Dos.version=10.0"]},
      {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
      {"value": "-Dalways=\u00e9\"quoted\"\\"},
      "-Djava.library.path=${natives_directory}", "-cp", "${classpath}"
    ]
  },
  "assetIndex": {"id": "5", "sha1": "C0943C4D8E2A2D6E0A9FE6C8D0D0E1C4B7E2B7E7", "size": 412017,
                 "totalSize": 618552542, "url": "https://meta.example/v1/packages/5.json"},
  "assets": "5",
  "complianceLevel": 1,
  "downloads": {
    "client": {"sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "size": 23028853,
               "url": "https://files.example/client.jar"},
    "client_mappings": {"url": "https://files.example/client.txt", "size": null},
    "server": {"sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "size": 49150256,
               "url": "https://files.example/server.jar"}
  },
  "id": "1.20.1",
  "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17},
  "libraries": [
    {"downloads": {"artifact": {"path": "com/mojang/logging/1.1.1/logging-1.1.1.jar",
                                "sha1": "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7", "size": 15343,
                                "url": "https://libraries.example/logging-1.1.1.jar"}},
     "name": "com.mojang:logging:1.1.1"},
    {"downloads": {
       "artifact": {"path": "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4.jar",
                    "sha1": "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7", "size": 22,
                    "url": "https://libraries.example/lwjgl-platform-2.9.4.jar"},
       "classifiers": {
         "natives-linux": {"path": "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar",
                           "sha1": "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7", "size": 578680,
                           "url": "https://libraries.example/natives-linux.jar"},
         "natives-windows-64": {"sha1": "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7", "size": 613748,
                                "url": "https://libraries.example/natives-windows-64.jar"}
       }},
     "extract": {"exclude": ["META-INF/"]},
     "name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209",
     "natives": {"linux": "natives-linux", "windows": "natives-windows-${arch}"},
     "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]},
    {"name": "net.fabricmc:sponge-mixin:0.12.5+mixin.0.8.5@jar", "url": "https://maven.example/",
     "natives": {}, "rules": []}
  ],
  "logging": {
    "client": {"argument": "-Dlog4j.configurationFile=${path}",
               "file": {"id": "client-1.12.xml", "sha1": "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7",
                        "size": 888, "url": "https://files.example/client-1.12.xml"},
               "type": "log4j2-xml"}
  },
  "mainClass": "net.minecraft.client.main.Main",
  "minimumLauncherVersion": 21,
  "releaseTime": "2023-06-12T13:25:51+00:00",
  "time": "2023-06-12T13:25:51.120-07:30",
  "type": "release"
})";

// The older form: one text of game arguments, dates with +hhmm offsets.
inline constexpr std::string_view kLegacyVersion = R"({
  "assets": "1.7.10",
  "downloads": {"client": {"sha1": "e80d9b3bf5085002218d4be59e668bac718abbc6", "size": 5256245,
                           "url": "https://files.example/1.7.10/client.jar"}},
  "id": "1.7.10",
  "libraries": [
    {"name": "net.java.jinput:jinput-platform:2.0.5",
     "natives": {"linux": "natives-linux", "osx": "natives-osx", "windows": "natives-windows"},
     "extract": {"exclude": ["META-INF/"]},
     "downloads": {"classifiers": {"natives-windows": {"url": "https://libraries.example/jinput.jar",
                                                       "sha1": null, "size": 155179, "path": null}}}}
  ],
  "mainClass": "net.minecraft.client.main.Main",
  "minecraftArguments": "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory}",
  "minimumLauncherVersion": 13,
  "releaseTime": "2014-05-14T19:29:23+0000",
  "time": "2014-05-14T19:29:23-0130",
  "type": "release"
} this text after the document is never read)";

// A loader's version: inherits from a game version, a date without offset.
inline constexpr std::string_view kLoaderVersion = R"({
  "id": "fabric-loader-0.14.21-1.20.1",
  "inheritsFrom": "1.20.1",
  "releaseTime": "2023-06-15T16:12:01",
  "time": null,
  "type": "release",
  "javaVersion": {"majorVersion": 17, "component": null},
  "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
  "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
  "libraries": [{"name": "net.fabricmc:tiny-mappings-parser:0.3.0+build.17",
                 "url": "https://maven.example/"}]
})";

// The array form: the sixteen values in declared order.
inline constexpr std::string_view kArrayVersion = R"([
  "a1.0.4", "old_alpha", "2010-06-30T00:00:00+00:00", "2010-06-30 00:00:00z", null, 4,
  [null, 8], null, "pre-1.6", null,
  {"client": {"url": "https://files.example/a1.0.4.jar"}},
  [{"name": "org.lwjgl.lwjgl:lwjgl:2.9.0"}],
  "net.minecraft.client.Minecraft", "${auth_player_name} ${auth_session}", null,
  {}
])";

// Top-level manifest whose entries carry url, sha1 and size at entry level, the shape the
// flattened download field reads. Dates vary per entry: "+00:00", a space before "Z", "+0000", "
// UTC" and "-02:00". The second entry adds size, a null complianceLevel and an unknown "extra"
// member holding an array. The third omits sha1 and complianceLevel. The fourth repeats the id
// "1.20.1" with another url and plain "Z" dates, so a test can check how a duplicated id is read.
inline constexpr std::string_view kVersionManifest = R"({
  "latest": {"release": "1.20.1", "snapshot": "23w31a"},
  "versions": [
    {"id": "23w31a", "type": "snapshot", "url": "https://meta.example/v1/packages/23w31a.json",
     "time": "2023-08-01T12:00:00+00:00", "releaseTime": "2023-08-01T11:36:32+00:00",
     "sha1": "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7", "complianceLevel": 1},
    {"id": "1.20.1", "type": "release", "url": "https://meta.example/v1/packages/1.20.1.json",
     "time": "2023-06-12 13:25:51Z", "releaseTime": "2023-06-12T13:25:51+0000",
     "sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "size": 26836, "complianceLevel": null,
     "extra": {"ignored": [1, 2]}},
    {"id": "b1.7.3", "type": "old_beta", "url": "https://meta.example/b1.7.3.json",
     "time": "2011-07-08 00:00:00 UTC", "releaseTime": "2011-07-07T22:00:00-02:00"},
    {"id": "1.20.1", "type": "release", "url": "https://meta.example/again.json",
     "time": "2023-06-12T13:25:51Z", "releaseTime": "2023-06-12T13:25:51Z"}
  ]
})";

// "icons/icon_16x16.png" is given twice: the later object stays.
inline constexpr std::string_view kAssetIndex = R"({
  "objects": {
    "icons/icon_16x16.png": {"hash": "bdf48ef6b5d0d23bbb02e17d04865216179f510a", "size": 3665},
    "minecraft/sounds/ambient/cave/cave1.ogg": {"size": 10937, "hash": "C0943C4D8E2A2D6E0A9FE6C8D0D0E1C4B7E2B7E7"},
    "icons/icon_16x16.png": {"hash": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "size": 0},
    "pack.mcmeta": [117, "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7"]
  },
  "virtual": null
})";

// Runtime index keyed by platform, then by component name, each mapping to a list of entries.
// "gamecore" has only empty lists. Under "linux", "jre-legacy" is given twice, and its first list
// mixes an object entry (with an unknown "rollout" member and a manifest holding only a url) with
// an entry in array form: availability, manifest, version in that order. The group 4294967295 is
// 2^32 − 1, the largest 32-bit unsigned value. The release dates use "T" or a space, with
// "+00:00", " +0000" or "Z".
inline constexpr std::string_view kJvmIndex = R"({
  "gamecore": {"java-runtime-gamma": [], "jre-legacy": []},
  "linux": {
    "java-runtime-gamma": [{
      "availability": {"group": 5851, "progress": 100},
      "manifest": {"sha1": "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7", "size": 131503,
                   "url": "https://runtime.example/gamma/manifest.json"},
      "version": {"name": "17.0.8", "released": "2023-07-17T18:26:37+00:00"}
    }],
    "jre-legacy": [{
      "availability": {"group": 4294967295, "progress": 0},
      "manifest": {"url": "https://runtime.example/legacy/first.json"},
      "version": {"name": "8u51", "released": "2021-03-02 08:01:06 +0000"},
      "rollout": {"unused": true}
    }, [{"group": 1, "progress": 255}, {"url": "https://runtime.example/legacy/second.json"},
        ["8u50", "2020-01-01T00:00:00Z"]]],
    "jre-legacy": [{
      "availability": {"group": 7, "progress": 1},
      "manifest": {"url": "https://runtime.example/legacy/later.json"},
      "version": {"name": "8u52", "released": "2021-03-02T08:01:06Z"}
    }]
  },
  "windows-x64": {
    "jre-legacy": [{
      "availability": {"group": 1, "progress": 2},
      "manifest": {"url": "https://runtime.example/win/manifest.json", "size": 1,
                   "sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      "version": {"name": "8u51", "released": "2021-03-02T08:01:06Z"}
    }]
  }
})";

// A folder, a file with both downloads, a file with only `raw`, a link; the
// key order inside the entries varies and `type` may come last.
inline constexpr std::string_view kJvmManifest = R"({
  "files": {
    "bin": {"type": "directory", "downloads": {"raw": {"url": "ignored"}}},
    "bin/java": {
      "downloads": {
        "lzma": {"sha1": "c0943c4d8e2a2d6e0a9fe6c8d0d0e1c4b7e2b7e7", "size": 5842,
                 "url": "https://runtime.example/java.lzma"},
        "raw": {"sha1": "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "size": 12704,
                "url": "https://runtime.example/java"}
      },
      "executable": true,
      "type": "file"
    },
    "lib/libjli.so": {"type": "file", "downloads": {"raw": {"url": "https://runtime.example/jli"},
                                                    "lzma": null}},
    "bin/jre": {"target": "../lib/jre", "type": "link", "extra": 1}
  },
  "ignored": {"deep": [[[]]]}
})";

}  // namespace tessarine::test
