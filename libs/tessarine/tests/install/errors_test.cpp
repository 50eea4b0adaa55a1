/*
 * Checks the one-line debug texts of the installer's errors, from the loader's ForgeError through
 * MojError down to BaseError. Each case builds an error value, renders it with debug() and
 * compares it with the exact expected text: the variant name, then named fields in braces, with
 * strings quoted and escaped. Helpers build parsed coordinates, the two outer wrappings and
 * download entry cores so the expected texts stay readable. The texts cover OS errors, download
 * batches, undecodable path bytes and version-writer failures turned into Internal errors.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "tessarine/install/base/error.hpp"
#include "tessarine/install/loader/error.hpp"
#include "tessarine/install/mojang/error.hpp"

namespace tessarine {
namespace {

// Dereferences the parse result without checking, so each call site must pass text that parses.
Gav gav(std::string_view text) {
    return *parse_gav(text);
}

// Adds two layers around a base error, which is why its debug text is enclosed in
// Mojang(Base(...)).
ForgeError from_base(BaseError error) {
    return ForgeError{MojError{std::move(error)}};
}

// Takes url then file, the same order in which EntryCore prints its fields.
EntryCore core(std::string url, std::string file) {
    return EntryCore{std::move(url), std::move(file)};
}

// One table holds every shape of variant (bare name, fields, nested, bytes) so a single loop
// checks them all.
TEST(InstallErrors, DebugTextsOfEveryShape) {
    const struct {
        std::string debug;
        std::string expected;
    } cases[] = {
        {ForgeError{ForgeError::InstallerProfileNotFound{}}.debug(), "InstallerProfileNotFound"},
        {from_base(BaseError{BaseError::JvmNotFound{21}}).debug(),
         "Mojang(Base(JvmNotFound { major_version: 21 }))"},
        {ForgeError{ForgeError::LatestVersionNotFound{"1.21.1", true}}.debug(),
         R"(LatestVersionNotFound { game_version: "1.21.1", stable: true })"},
        {from_base(BaseError{BaseError::LibraryNotFound{gav("com.mojang:authlib:2.2.30")}}).debug(),
         R"(Mojang(Base(LibraryNotFound { name: Gav("com.mojang:authlib:2.2.30") })))"},
        {BaseError{BaseError::ClientNotFound{}}.debug(), "ClientNotFound"},
        {BaseError{BaseError::HierarchyLoop{"a\"b"}}.debug(),
         R"(HierarchyLoop { version: "a\"b" })"},
        {BaseError{BaseError::VersionNotFound{""}}.debug(), R"(VersionNotFound { version: "" })"},
        {MojError{MojError::LwjglFixNotFound{"1.6.4"}}.debug(),
         R"(LwjglFixNotFound { version: "1.6.4" })"},
        // Origins are texts: backslashes doubled, a line feed escaped, Cyrillic kept.
        {BaseError::custom("InvalidInput", "bad", R"(check file: C:\games\x.jar)").debug(),
         R"(Internal { error: Custom { kind: InvalidInput, error: "bad" }, origin: "check file: C:\\games\\x.jar" })"},
        {BaseError::io(ENOENT, "create dir: /home/Пётр/a\nb").debug(),
         R"(Internal { error: Os { code: 2, message: "No such file or directory" }, origin: "create dir: /home/Пётр/a\nb" })"},
        {ForgeError{ForgeError::InstallerProcessorCorrupted{
                        gav("net.neoforged:neoforge:21.1.252:client"), "/x/y.jar",
                        Sha1{{218, 57, 163, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}}}}
             .debug(),
         R"(InstallerProcessorCorrupted { name: Gav("net.neoforged:neoforge:21.1.252:client"), file: "/x/y.jar", expected_sha1: [218, 57, 163, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255] })"},
        // A valid UTF-8 stream is a text, any other a list of bytes.
        {ForgeError{ForgeError::InstallerProcessorFailed{
                        gav("a:b:1"), ProcessOutput{1, "ok\n", std::string("\xff\xfe", 2)}}}
             .debug(),
         R"(InstallerProcessorFailed { name: Gav("a:b:1"), output: Output { status: ExitStatus(ExitStatus(1)), stdout: "ok\n", stderr: [255, 254] } })"},
        {ForgeError{ForgeError::InstallerProcessDependencyNotFound{gav("a:b:1"), gav("c:d:2@zip")}}
             .debug(),
         R"(InstallerProcessDependencyNotFound { name: Gav("a:b:1"), dependency: Gav("c:d:2@zip") })"},
    };
    for (const auto& [debug, expected] : cases) {
        EXPECT_EQ(debug, expected);
        // Each text must also fit on one line, so a line feed in any field, such as the one in the
        // ENOENT origin, has to come out escaped.
        EXPECT_EQ(debug.find('\n'), std::string::npos);
    }
}

// Successes and failures are printed in batch order inside the one debug text, followed by the
// error indexes.
TEST(InstallErrors, DownloadCarriesEveryEntryOfTheBatch) {
    BatchResult batch;
    Sha1 digest{};
    digest[0] = 1;
    batch.entries.emplace_back(
        EntrySuccess{core("https://h/a", "/r/a"), {3, digest, std::nullopt}});
    batch.entries.emplace_back(
        EntryError{core("https://h/b", "/r/b"), EntryErrorKind::invalid_sha1()});
    batch.entries.emplace_back(
        EntryError{core("https://h/c", "/r/\"c\""), EntryErrorKind::invalid_status(404)});
    // Indexes 1 and 2 are the two failed entries; they are printed as given.
    batch.errors = {1, 2};
    // The digest has 20 bytes, so after the leading 1 come 19 zeros.
    const std::string zeros = "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0";
    EXPECT_EQ(
        from_base(BaseError{BaseError::Download{std::move(batch)}}).debug(),
        "Mojang(Base(Download { batch: BatchResult { entries: ["
        R"(Ok(EntrySuccess { core: EntryCore { url: "https://h/a", file: "/r/a" }, inner: EntrySuccessInner { size: 3, sha1: [1, )" +
            zeros +
            R"(], handle: None } }), )"
            R"(Err(EntryError { core: EntryCore { url: "https://h/b", file: "/r/b" }, kind: InvalidSha1 }), )"
            R"(Err(EntryError { core: EntryCore { url: "https://h/c", file: "/r/\"c\"" }, kind: InvalidStatus(404) })], errors: [1, 2] } })))");
}

TEST(InstallErrors, PathBytesThatFormNoCharacterAreEscaped) {
    const std::filesystem::path path(std::string("/r/\xff.jar"));
    EXPECT_EQ(
        BaseError::io(EACCES, "check file: " + path_text(path)).debug(),
        R"(Internal { error: Os { code: 13, message: "Permission denied" }, origin: "check file: /r/\u{ff}.jar" })");
}

// A writer error that carries an OS code becomes an Os error, and one with an empty code becomes a
// Custom InvalidData error with the writer's message. In both cases the writer's file becomes the
// origin.
TEST(InstallErrors, VersionWriterErrorJoinsAsInternal) {
    // The writer's message "No such file" is dropped: the Os message comes from the code.
    VersionWriteError io{"No such file", "/v/x.json",
                         std::error_code(ENOENT, std::generic_category())};
    EXPECT_EQ(
        BaseError::from_write_error(io).debug(),
        R"(Internal { error: Os { code: 2, message: "No such file or directory" }, origin: "/v/x.json" })");
    VersionWriteError refused{
        "libraries[0].downloads.artifact.path: path contains invalid UTF-8 characters",
        "/v/y.json",
        {}};
    EXPECT_EQ(
        BaseError::from_write_error(refused).debug(),
        R"(Internal { error: Custom { kind: InvalidData, error: "libraries[0].downloads.artifact.path: path contains invalid UTF-8 characters" }, origin: "/v/y.json" })");
}

}  // namespace
}  // namespace tessarine
