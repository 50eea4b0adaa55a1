// Hashes one file with sha256_hex, with `openssl dgst -sha256` (which uses the
// processor's SHA instructions) and with coreutils' sha256sum (which does not,
// kept for reference), in turn in every round with the file in the page cache;
// prints the medians, CPU times and ours over the strongest peer.
//
//   bench_sha256 [--size-mib N] [--folder DIR] [--rounds N]
//
// The file (1 GiB by default) is written into a fresh folder below DIR (the
// system's temporary folder by default) and removed at the end. Every tool's
// digest is compared with ours.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/bench_files.hpp"
#include "../support/peers.hpp"
#include "launcher-core/sha256.hpp"
#include "platform/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zolvantia::bench;

// Runs `argv` and answers the first 64 hexadecimal digits of its output that
// follow "= " (openssl) or start it (sha256sum), with the child's CPU time.
std::optional<std::string> run_tool(std::vector<std::string> command, double& cpu) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    zolvantia::platform::UniqueFd reader(out[0]);
    if (spawned != 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cpu = cpu_seconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    const std::size_t at = text.find("= ");
    const std::size_t from = at == std::string::npos ? 0 : at + 2;
    if (text.size() < from + 64) {
        return std::nullopt;
    }
    return text.substr(from, 64);
}

std::optional<std::string> run_ours(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    auto digest = zolvantia::core::sha256_hex(zolvantia::platform::UniqueFd(fd));
    if (!digest) {
        return std::nullopt;
    }
    return *digest;
}

// One row of the table: a command that prints the file's digest.
struct HashTool {
    const char* name;
    std::vector<std::string> command;  // empty: ours, in this process
    std::vector<double> wall;
    std::vector<double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mib = 1024;
    int rounds = 5;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib") {
            size_mib = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (option == "--folder") {
            base = argv[i + 1];
        } else if (option == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (rounds <= 0) {
        std::fprintf(stderr, "nothing to measure\n");
        return 2;
    }

    std::string pattern = (base / "zv-sha256-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const fs::path file = folder / "data.bin";
    int exit_code = 0;

    std::printf("writing %llu MiB to %s\n", static_cast<unsigned long long>(size_mib),
                file.c_str());
    if (!write_random_file(file, size_mib * 1024 * 1024)) {
        std::perror("write");
        exit_code = 1;
    } else {
        settle_writes();
        std::vector<HashTool> tools{
            {"sha256_hex (ours)", {}, {}, {}},
            {"openssl dgst -sha256", {"openssl", "dgst", "-sha256", file.native()}, {}, {}},
            {"sha256sum (coreutils)", {"sha256sum", file.native()}, {}, {}},
        };
        const auto ours_digest = run_ours(file);  // brings the file into the page cache
        for (int round = 0; round < rounds && exit_code == 0; ++round) {
            for (std::size_t k = 0; k < tools.size() && exit_code == 0; ++k) {
                HashTool& tool = tools[(static_cast<std::size_t>(round) + k) % tools.size()];
                std::optional<std::string> digest;
                Timed timed;
                if (tool.command.empty()) {
                    timed = timed_here([&] { digest = run_ours(file); });
                } else {
                    const auto start = Clock::now();
                    digest = run_tool(tool.command, timed.cpu);
                    timed.wall = seconds_since(start);
                }
                if (!digest || !ours_digest || *digest != *ours_digest) {
                    std::fprintf(stderr, "%s: no digest or another digest than ours\n", tool.name);
                    exit_code = 1;
                }
                tool.wall.push_back(timed.wall);
                tool.cpu.push_back(timed.cpu);
            }
        }
        if (exit_code == 0) {
            std::printf("median of %d rounds, load average %.1f:\n", rounds, load_average());
            print_rows(tools, static_cast<double>(size_mib));
            print_ours_over_strongest(tools, "rounds");
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return exit_code;
}
