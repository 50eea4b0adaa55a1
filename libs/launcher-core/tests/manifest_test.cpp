/*
 * Covers the manifest record in three steps: writing it as compact JSON and reading it back,
 * refusing any text outside the strict form, and validating a parsed manifest against a launcher
 * configuration. Small builders give a valid base manifest and file entry, and each case changes
 * one thing, so the expected outcome, 'ok' or a fixed refusal text, shows which rule fires and in
 * which order. The last test checks an installed file against its manifest entry through the
 * instance root.
 */
#include "launcher-core/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher-core/instance_files.hpp"
#include "launcher-core/sha256.hpp"
#include "testsupport/temp_dir.hpp"

namespace zolvantia::core {
namespace {

// 64 lower-case hex characters, the digest shape that validation accepts.
const std::string kDigest(64, 'a');
const std::string kUnsupported = "Версия игры или формат сборки не поддерживается";
const std::string kBadId = "Неверный идентификатор сервера";
const std::string kBadFile = "Недопустимый файл в составе сборки";
const std::string kBadShaderPack = "Некорректный архив шейдеров";
const std::string kBadMods = "Папка mods содержит недопустимый файл";
const std::string kTooLarge = "Слишком большая сборка";
const std::string kFileIsFolder = "Файл и папка имеют одинаковый путь";
const std::string kUntrusted = "Источник файла отсутствует в списке доверенных серверов";
const std::string kNotHttps = "Для сервера требуется защищённое HTTPS-соединение";

// A text that fails to parse is recorded as a test failure and replaced by a default Url, so the
// builders still return.
url::Url parse_url(std::string_view text) {
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : url::Url{};
}

// Two trusted download origins; a file's URL passes only if its origin matches one of them.
LauncherConfig config() {
    return LauncherConfig{.catalog_url = parse_url("https://cdn.zolvantia.example/catalog.json"),
                          .auth_base_url = parse_url("https://id.zolvantia.example/"),
                          .download_origins = {parse_url("https://cdn.zolvantia.example"),
                                               parse_url("https://cdn.modrinth.com")}};
}

// By default a managed file of 10 bytes, whose URL lies under the first trusted origin.
PackFile file(std::string path, FilePolicy policy = FilePolicy::managed, std::uint64_t size = 10) {
    return PackFile{.path = std::move(path),
                    .size = size,
                    .sha256 = kDigest,
                    .url = parse_url("https://cdn.zolvantia.example/files/" + kDigest),
                    .policy = policy};
}

// A manifest that passes validation as it is; expires_at of 4,000,000,000 lies beyond the 32-bit
// signed range.
Manifest manifest(std::vector<PackFile> files = {}) {
    return Manifest{.schema = 1,
                    .server_id = "main-1",
                    .release_id = "r2026-12-16",
                    .sequence = 7,
                    .expires_at = 4'000'000'000,
                    .minecraft = "1.21.1",
                    .loader = "neoforge",
                    .loader_version = "21.1.77",
                    .files = std::move(files)};
}

// Turns a result into 'ok' or its display text, so the cases compare plain strings.
std::string outcome(const Result<void>& result) {
    return result ? "ok" : result.error().display();
}

TEST(ManifestRecord, WritesCompactlyInDeclaredOrderAndReadsBack) {
    auto m = manifest({file("mods/a.jar"), file("config/b.toml", FilePolicy::seed, 3)});
    // A URL is held parsed and written back in its serialized form.
    m.files[1].url = parse_url("HTTPS://CDN.Zolvantia.example:443/x");
    // The written URL is normalized: the scheme and host lower-cased and the default port 443
    // dropped.
    const std::string expected =
        R"({"schema":1,"serverId":"main-1","releaseId":"r2026-12-16","sequence":7,)"
        R"("expiresAt":4000000000,"minecraft":"1.21.1","loader":"neoforge",)"
        R"("loaderVersion":"21.1.77","files":[{"path":"mods/a.jar","size":10,"sha256":")" +
        kDigest + R"(","url":"https://cdn.zolvantia.example/files/)" + kDigest +
        R"(","policy":"managed"},{"path":"config/b.toml","size":3,"sha256":")" + kDigest +
        R"(","url":"https://cdn.zolvantia.example/x","policy":"seed"}]})";
    const std::string written = write_manifest(m);
    EXPECT_EQ(written, expected);

    // Whitespace around the document is accepted, and the manifest read back equals the written
    // one field by field.
    auto read = read_manifest(" \n" + written + "\r\n\t");
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(*read, m);
    EXPECT_EQ(read->files[1].url.href(), "https://cdn.zolvantia.example/x");
}

TEST(ManifestRecord, RefusesAnythingButTheStrictForm) {
    const std::string good_file = R"({"path":"mods/a.jar","size":1,"sha256":")" + kDigest +
                                  R"(","url":"https://cdn.zolvantia.example/a","policy":"seed"})";
    // Builds a manifest of nine keys around the given files text; extra keys go just before
    // 'files'.
    auto document = [](const std::string& files, const std::string& extra = "") {
        return R"({"schema":1,"serverId":"s","releaseId":"r","sequence":1,"expiresAt":2,)"
               R"("minecraft":"1.21.1","loader":"neoforge","loaderVersion":"21.1.1",)" +
               extra + R"("files":[)" + files + "]}";
    };
    // Replaces the first occurrence of one piece of the valid file entry, so each case differs
    // from a valid document in one place.
    auto with_file = [&](std::string_view from, std::string_view to) {
        std::string f = good_file;
        f.replace(f.find(from), from.size(), to);
        return document(f);
    };
    ASSERT_TRUE(read_manifest(document(good_file)));

    struct Case {
        const char* name;
        std::string text;
    };
    // The base manifest has nine keys and a file entry five, hence the tenth and sixth key cases;
    // 18446744073709551616 is 2^64, one past the 64-bit range.
    const Case cases[] = {
        {"tenth manifest key", document(good_file, R"("note":"x",)")},
        {"sixth file key", with_file(R"("policy")", R"("mode":1,"policy")")},
        {"repeated key", document(good_file, R"("schema":1,)")},
        {"missing policy", with_file(R"(,"policy":"seed")", "")},
        {"size 1.0", with_file(R"("size":1)", R"("size":1.0)")},
        {"size -1", with_file(R"("size":1)", R"("size":-1)")},
        {"size null", with_file(R"("size":1)", R"("size":null)")},
        {"size past 64 bits", with_file(R"("size":1)", R"("size":18446744073709551616)")},
        {"url without a scheme", with_file("https://cdn.zolvantia.example/a", "cdn/a")},
        {"policy in another case", with_file(R"("seed")", R"("Seed")")},
        {"policy as an object", with_file(R"("seed")", R"({"seed":null})")},
        {"schema past 32 bits",
         [&] {
             std::string d = document(good_file);
             // Replaces the 10 characters of "schema":1 with 2^32, one past the 32-bit range.
             d.replace(d.find(R"("schema":1)"), 10, R"("schema":4294967296)");
             return d;
         }()},
        {"files as an object", document("").replace(document("").find("[]"), 2, "{}")},
        {"text after the object", document(good_file) + " x"},
        {"second value", document(good_file) + "{}"},
    };
    for (const auto& c : cases) {
        const auto read = read_manifest(c.text);
        ASSERT_FALSE(read) << c.name;
        // Each refusal, whatever its cause, is a Json-kind error.
        EXPECT_EQ(read.error().kind(), CoreError::Kind::Json) << c.name;
    }
}

TEST(ManifestValidation, ChecksIdsThenVersions) {
    struct Case {
        const char* name;
        void (*change)(Manifest&);
        std::string expected;
    };
    // A bad id wins even when the schema is wrong too; ids may have up to 64 bytes. Loader '21.1.'
    // plus 25 nines (30 bytes) passes, plus 26 (31 bytes) fails, and '21.1', '21.10.1' and a
    // '-beta' suffix fail.
    const Case cases[] = {
        {"valid", [](Manifest&) {}, "ok"},
        {"64-byte id", [](Manifest& m) { m.server_id = std::string(64, 'z'); }, "ok"},
        {"65-byte id", [](Manifest& m) { m.server_id = std::string(65, 'z'); }, kBadId},
        {"empty id", [](Manifest& m) { m.server_id.clear(); }, kBadId},
        {"upper case id", [](Manifest& m) { m.server_id = "Main"; }, kBadId},
        {"underscore in release", [](Manifest& m) { m.release_id = "main_1"; }, kBadId},
        {"id wins over schema",
         [](Manifest& m) {
             m.release_id = "";
             m.schema = 2;
         },
         kBadId},
        {"schema 2", [](Manifest& m) { m.schema = 2; }, kUnsupported},
        {"other game", [](Manifest& m) { m.minecraft = "1.21"; }, kUnsupported},
        {"other loader", [](Manifest& m) { m.loader = "forge"; }, kUnsupported},
        {"loader 21.1.", [](Manifest& m) { m.loader_version = "21.1."; }, "ok"},
        {"loader of 30 bytes",
         [](Manifest& m) { m.loader_version = "21.1." + std::string(25, '9'); }, "ok"},
        {"loader of 31 bytes",
         [](Manifest& m) { m.loader_version = "21.1." + std::string(26, '9'); }, kUnsupported},
        {"loader 21.1", [](Manifest& m) { m.loader_version = "21.1"; }, kUnsupported},
        {"loader beta", [](Manifest& m) { m.loader_version = "21.1.0-beta"; }, kUnsupported},
        {"loader 21.10.", [](Manifest& m) { m.loader_version = "21.10.1"; }, kUnsupported},
    };
    for (const auto& c : cases) {
        auto m = manifest({file("mods/a.jar")});
        c.change(m);
        EXPECT_EQ(outcome(validate_manifest(m, config())), c.expected) << c.name;
    }
}

TEST(ManifestValidation, FileRulesInListOrder) {
    auto sized = [](std::string path, std::uint64_t size) {
        return file(std::move(path), FilePolicy::managed, size);
    };
    auto with_digest = [](std::string path, std::string digest) {
        auto f = file(std::move(path));
        f.sha256 = std::move(digest);
        return f;
    };
    auto from = [](std::string path, std::string_view address) {
        auto f = file(std::move(path));
        f.url = parse_url(address);
        return f;
    };
    // 32 files of 2 GiB make exactly 64 GiB.
    std::vector<PackFile> full;
    for (int i = 0; i < 32; ++i) {
        // Each file is exactly at the per-file limit, so the 32 together reach the total limit.
        full.push_back(sized("resourcepacks/p" + std::to_string(i) + ".zip", kMaxBuildFileSize));
    }
    auto one_more = full;
    // One byte over the 64 GiB total.
    one_more.push_back(sized("config/one-byte", 1));
    auto collision_over_size = one_more;
    // Puts a file-and-folder collision first in the oversized list; the expected kTooLarge shows
    // that the total is judged before collisions.
    collision_over_size.insert(collision_over_size.begin(),
                               {file("config/x"), file("config/X/y.toml")});

    struct Case {
        const char* name;
        std::vector<PackFile> files;
        std::string expected;
    };
    // 'config/' is 7 bytes, so 234 more make 241 bytes and fail while 233 make 240 and pass; for
    // the listed order rules, the first failing file decides, whatever rule it breaks.
    const std::vector<Case> cases = {
        {"no files", {}, "ok"},
        {"every folder",
         {file("mods/a.jar"), file("shaderpacks/pack.zip"),
          file("resourcepacks/x.zip", FilePolicy::seed), file("config/a.toml", FilePolicy::seed),
          file("kubejs/startup_scripts/a.js"), file("scripts/a.zs"),
          file("defaultconfigs/deep/er/b.toml", FilePolicy::seed)},
         "ok"},
        // The path rule's own texts come through unchanged.
        {"path too long", {file("config/" + std::string(234, 'a'))}, "Неверный путь файла сборки"},
        {"path of 240 bytes", {file("config/" + std::string(233, 'a'))}, "ok"},
        {"non-ASCII path", {file("config/ключ.toml")}, "Неверный путь файла сборки"},
        {"climbing path", {file("config/../mods/a.jar")}, "Небезопасный путь файла сборки"},
        {"reserved name", {file("config/nul.tar.gz")}, "Небезопасный путь файла сборки"},
        // Top folders.
        {"Mods/", {file("Mods/a.jar")}, kBadFile},
        {"bare mods", {file("mods")}, kBadFile},
        {"other folder", {file("saves/a.dat")}, kBadFile},
        // Mods and shader packs.
        {"seed mod", {file("mods/a.jar", FilePolicy::seed)}, kBadMods},
        {"mod in a subfolder", {file("mods/sub/a.jar")}, kBadMods},
        {".JAR", {file("mods/a.JAR")}, kBadMods},
        {"text in mods", {file("mods/readme.txt")}, kBadMods},
        {"shader pack in a subfolder", {file("shaderpacks/pack/x.zip")}, kBadShaderPack},
        {".ZIP", {file("shaderpacks/pack.ZIP")}, kBadShaderPack},
        {"seed shader pack", {file("shaderpacks/pack.zip", FilePolicy::seed)}, kBadShaderPack},
        // Duplicates after folding.
        {"config/A after config/a", {file("config/a.toml"), file("config/A.toml")}, kBadFile},
        {"same path twice", {file("mods/a.jar"), file("mods/a.jar")}, kBadFile},
        // Digests and sizes.
        {"upper-case digest", {with_digest("config/a", std::string(64, 'A'))}, kBadFile},
        {"63 digits", {with_digest("config/a", std::string(63, 'a'))}, kBadFile},
        {"size 2 GiB", {sized("config/big", kMaxBuildFileSize)}, "ok"},
        {"size 2 GiB + 1", {sized("config/big", kMaxBuildFileSize + 1)}, kBadFile},
        {"total 64 GiB", full, "ok"},
        {"total 64 GiB + 1", one_more, kTooLarge},
        // Download addresses, in list order.
        {"untrusted origin before a bad digest",
         {from("config/a", "https://evil.example/a"), with_digest("config/b", "x")},
         kUntrusted},
        {"bad digest before an untrusted origin",
         {with_digest("config/b", "x"), from("config/a", "https://evil.example/a")},
         kBadFile},
        {"plain http", {from("config/a", "http://cdn.zolvantia.example/a")}, kNotHttps},
        {"other port", {from("config/a", "https://cdn.zolvantia.example:8443/a")}, kUntrusted},
        {"second trusted origin", {from("config/a", "https://cdn.modrinth.com/data/a")}, "ok"},
        // A file where another file's folder is: only after every other rule.
        {"config/x before config/X/y", {file("config/x"), file("config/X/y.toml")}, kFileIsFolder},
        {"config/X/y before config/x", {file("config/X/y.toml"), file("config/x")}, kFileIsFolder},
        {"deeper folder", {file("kubejs/a/b/c.js"), file("kubejs/A")}, kFileIsFolder},
        {"collision yields to a later bad file",
         {file("config/x"), file("config/X/y.toml"), with_digest("config/z", "")},
         kBadFile},
        {"collision yields to the total", collision_over_size, kTooLarge},
        {"same stem is no collision", {file("config/x"), file("config/x.d/y")}, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(validate_manifest(manifest(c.files), config())), c.expected) << c.name;
    }
}

TEST(ManifestValidation, AtMostTenThousandFiles) {
    std::vector<PackFile> files;
    for (std::size_t i = 0; i < kMaxManifestFiles; ++i) {
        // Exactly kMaxManifestFiles files still pass.
        files.push_back(file("mods/m" + std::to_string(i) + ".jar"));
    }
    EXPECT_EQ(outcome(validate_manifest(manifest(files), config())), "ok");

    // One more fails before any file is looked at, even a bad first one.
    files.push_back(file("mods/extra.jar"));
    // Makes the first file invalid too; kUnsupported rather than kBadFile shows the count is
    // judged first.
    files.front().path = "saves/x";
    EXPECT_EQ(outcome(validate_manifest(manifest(files), config())), kUnsupported);
}

TEST(ManifestValidation, AnInstalledFileIsCheckedAgainstItsEntry) {
    testsupport::TempDir temp;
    auto root = open_instance_root(temp / "instance");
    ASSERT_TRUE(root);
    std::filesystem::create_directories(temp / "instance" / "mods");
    std::ofstream(temp / "instance" / "mods" / "a.jar", std::ios::binary) << "jar bytes";
    std::filesystem::create_directories(temp / "instance" / "mods" / "dir.jar");

    // 9 bytes is the length of 'jar bytes'; both the size and the digest of the entry must match.
    auto entry = file("mods/a.jar", FilePolicy::managed, 9);
    entry.sha256 = sha256_hex("jar bytes");
    auto shorter = entry;
    shorter.size = 8;
    auto other = entry;
    other.sha256 = sha256_hex("jar byteZ");

    // This overload takes the whole entry and a separate path, so one entry is also checked at
    // other places; a folder or a missing file gives false.
    EXPECT_EQ(verify_installed_file(*root, entry, entry.path), true);
    EXPECT_EQ(verify_installed_file(*root, shorter, entry.path), false);
    EXPECT_EQ(verify_installed_file(*root, other, entry.path), false);
    EXPECT_EQ(verify_installed_file(*root, entry, "mods/dir.jar"), false);
    EXPECT_EQ(verify_installed_file(*root, entry, "mods/missing.jar"), false);
}

}  // namespace
}  // namespace zolvantia::core
