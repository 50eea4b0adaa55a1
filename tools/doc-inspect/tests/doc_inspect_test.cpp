/*
 * Tests the tessarine-doc tool by running its built binary as a child process. run_tool starts it
 * with posix_spawn, sends its stdout and stderr to files in the test's temporary directory, waits
 * for it and reads both files back. One test feeds small hand-written documents of each kind and
 * compares the exit code and both streams exactly, including the readers' error texts and the
 * usage exits. The other rewrites a version document, reads the rewrite again, and checks that a
 * destination that cannot be written fails.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"

// The test's own environment, handed unchanged to the spawned tool.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    // Stays -1 when the tool cannot be started or does not exit normally.
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, std::string_view bytes) {
    // The temporary stream is flushed and closed at the end of the statement, before any tool run
    // reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the tool as a child process, its output streams going to files.
ToolRun run_tool(const zolvantia::testsupport::TempDir& dir, std::vector<std::string> args) {
    // The tool's path becomes argv[0]. posix_spawn does not search PATH, so TESSARINE_DOC must be
    // a path to the binary.
    args.insert(args.begin(), TESSARINE_DOC);
    std::vector<char*> argv;
    for (std::string& a : args) {
        // argv points into args' strings, which stay alive until posix_spawn has returned.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const fs::path out = dir / "stdout";
    const fs::path err = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File descriptors 1 and 2 are opened in the child with truncation, so each run reads back
    // only its own output even though every run reuses the same two files.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    int status = 0;
    // waitpid is retried until it succeeds, so an interrupted wait does not leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

TEST(DocInspect, SummariesAndRefusals) {
    zolvantia::testsupport::TempDir dir;
    // One library, two game arguments and one jvm argument, matching the first expected summary.
    put(dir / "version.json", R"({"id": "1.20.1", "libraries": [{"name": "g:a:1"}],
        "arguments": {"game": ["--demo", "x"], "jvm": ["-cp"]},
        "time": "2023-06-12T13:25:51+0000"})");
    put(dir / "legacy.json", R"({"id": "1.7.10", "minecraftArguments": "--a b  --c d"})");
    // The library name has only two colon-separated parts, which the reader refuses.
    put(dir / "bad.json", R"({"id": "x", "libraries": [{"name": "g:a"}]})");
    put(dir / "assets.json",
        R"({"objects": {"a": {"hash": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "size": 5}}})");
    // One entry of each kind, so the summary reports 1 directory, 1 file and 1 link.
    put(dir / "runtime.json", R"({"files": {"bin": {"type": "directory"},
        "bin/java": {"type": "file", "executable": true, "downloads": {"raw": {"url": "u"}}},
        "lib/x": {"type": "link", "target": "../bin/java"}}})");

    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    };
    const std::string version = (dir / "version.json").string();
    const std::string bad = (dir / "bad.json").string();
    const Case cases[] = {
        {{"version", version},
         0,
         "version 1.20.1: 1 libraries, 2 game arguments, 1 jvm arguments\n",
         ""},
        {{"version", (dir / "legacy.json").string()},
         0,
         "version 1.7.10: 0 libraries, 4 game arguments (minecraftArguments), 0 jvm arguments\n",
         ""},
        {{"version", bad},
         1,
         "",
         bad + ": libraries[0].name: invalid string gav "
               "(group:artifact:version[:classifier][@extension]) at line 1 column 40\n"},
        {{"asset-index", (dir / "assets.json").string()},
         0,
         "asset index: 1 objects, 5 bytes\n",
         ""},
        {{"java-runtime-manifest", (dir / "runtime.json").string()},
         0,
         "java runtime manifest: 3 entries (1 directories, 1 files, 1 links)\n",
         ""},
        {{"manifest", version}, 1, "", version + ": missing field `latest` at line 3 column 43\n"},
        {{"java-runtime-index", (dir / "absent.json").string()},
         1,
         "",
         (dir / "absent.json").string() + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ToolRun run = run_tool(dir, c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }

    // Wrong use: a usage text and exit code 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"version"}, {"profile", version}, {"manifest", version, "--rewrite", "out.json"}}) {
        const ToolRun run = run_tool(dir, args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.err.starts_with("usage: tessarine-doc")) << run.err;
    }
}

TEST(DocInspect, RewritesAVersionDocument) {
    zolvantia::testsupport::TempDir dir;
    // Uppercase sha1, an unknown field and keys out of order, to show how the writer normalises a
    // document.
    put(dir / "version.json", R"({"time": "2023-06-12T13:25:51+0000", "unknown": 1,
        "downloads": {"client": {"url": "u", "sha1": "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}},
        "id": "1.20.1"})");
    // The directories above out do not exist yet, and the rewrite is expected to succeed anyway.
    const fs::path out = dir / "versions" / "1.20.1" / "1.20.1.json";
    const ToolRun run =
        run_tool(dir, {"version", (dir / "version.json").string(), "--rewrite", out.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The writer drops the unknown field, orders the keys id, time, downloads, writes the time
    // with Z, lowercases the sha1 and writes the missing size as null.
    EXPECT_EQ(
        slurp(out),
        R"({"id":"1.20.1","time":"2023-06-12T13:25:51Z","downloads":{"client":{"url":"u","size":null,"sha1":"da39a3ee5e6b4b0d3255bfef95601890afd80709"}}})");

    // The rewritten document reads again.
    const ToolRun again = run_tool(dir, {"version", out.string()});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "version 1.20.1: 0 libraries, 0 game arguments, 0 jvm arguments\n");

    // A place that cannot be written is an error, not a summary.
    put(dir / "blocker", "x");
    const ToolRun blocked = run_tool(dir, {"version", (dir / "version.json").string(), "--rewrite",
                                           (dir / "blocker" / "v.json").string()});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_EQ(blocked.out, "");
    EXPECT_EQ(blocked.err, (dir / "blocker").string() + ": Not a directory\n");
}

}  // namespace
