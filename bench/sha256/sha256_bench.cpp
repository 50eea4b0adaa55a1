// Hashes one file with sha256_hex and with sha256sum, several rounds each with
// the file in the page cache, and prints the best times and their ratio.
//
//   bench_sha256 [--size-mib N] [--folder DIR] [--rounds N]
//
// The file (1 GiB by default) is written into a fresh folder below DIR (the
// system's temporary folder by default) and removed at the end.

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
#include "launcher-core/sha256.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zolvantia::bench::Clock;

// Runs `sha256sum path` and answers its digest.
std::optional<std::string> run_sha256sum(const fs::path& path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = "sha256sum";
    std::string argument = path.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    zolvantia::platform::UniqueFd reader(out[0]);
    if (spawned != 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() < 64) {
        return std::nullopt;
    }
    return text.substr(0, 64);
}

std::optional<std::string> run_ours(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    auto digest = zolvantia::core::sha256_hex(zolvantia::platform::UniqueFd(fd));
    if (!digest) {
        return std::nullopt;
    }
    return *digest;
}

template <class F>
double seconds_of(F&& work, std::optional<std::string>& result) {
    auto start = Clock::now();
    result = work();
    return zolvantia::bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mib = 1024;
    int rounds = 3;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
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

    std::string pattern = (base / "zv-sha256-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path folder = pattern;
    fs::path file = folder / "data.bin";
    int exit_code = 0;

    std::printf("writing %llu MiB to %s\n", static_cast<unsigned long long>(size_mib),
                file.c_str());
    if (!zolvantia::bench::write_random_file(file, size_mib * 1024 * 1024)) {
        std::perror("write");
        exit_code = 1;
    } else {
        std::optional<std::string> theirs;
        std::optional<std::string> ours;
        seconds_of([&] { return run_sha256sum(file); }, theirs);  // brings the file into the cache
        double best_theirs = 1e300;
        double best_ours = 1e300;
        for (int round = 0; round < rounds; ++round) {
            best_theirs =
                std::min(best_theirs, seconds_of([&] { return run_sha256sum(file); }, theirs));
            best_ours = std::min(best_ours, seconds_of([&] { return run_ours(file); }, ours));
        }
        double mib = static_cast<double>(size_mib);
        std::printf("sha256sum:  %.3f s  %8.1f MiB/s  %s\n", best_theirs, mib / best_theirs,
                    theirs ? theirs->c_str() : "(failed)");
        std::printf("sha256_hex: %.3f s  %8.1f MiB/s  %s\n", best_ours, mib / best_ours,
                    ours ? ours->c_str() : "(failed)");
        std::printf(
            "ratio sha256sum/sha256_hex: %.2f (1.00 or more: sha256_hex at least as fast)\n",
            best_theirs / best_ours);
        if (!theirs || !ours || *theirs != *ours) {
            std::fprintf(stderr, "digests differ or a run failed\n");
            exit_code = 1;
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return exit_code;
}
