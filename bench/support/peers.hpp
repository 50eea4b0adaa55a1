#pragma once

// The peers a benchmark runs beside its own work: other programs started as
// processes, all at once, with their wall and CPU time; the files they are
// given split into one balanced batch per core; medians of several runs.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.hpp"

extern char** environ;

namespace zolvantia::bench {

// Wall seconds and CPU seconds (user + system) of one measured piece of work.
struct Timed {
    double wall = 0;
    double cpu = 0;
};

inline double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time of this process, every thread included.
inline double self_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpu_seconds(usage);
}

// Times work done inside this process.
template <class F>
Timed timed_here(F&& work) {
    const double cpu = self_cpu();
    const auto start = Clock::now();
    work();
    return Timed{seconds_since(start), self_cpu() - cpu};
}

inline unsigned processors() {
    return std::max(1u, std::thread::hardware_concurrency());
}

inline double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Ours over the strongest peer: the median over the runs of ours divided by
// the fastest peer of the same run, and which peer has the lowest median.
struct Strongest {
    double ratio = 0;
    std::size_t peer = 0;
};
inline Strongest ours_over_strongest(const std::vector<double>& ours,
                                     const std::vector<std::vector<double>>& peers) {
    Strongest out;
    std::vector<double> ratios;
    for (std::size_t run = 0; run < ours.size(); ++run) {
        double fastest = 0;
        for (const auto& peer : peers) {
            if (run < peer.size() && (fastest == 0 || peer[run] < fastest)) {
                fastest = peer[run];
            }
        }
        if (fastest > 0) {
            ratios.push_back(ours[run] / fastest);
        }
    }
    out.ratio = median(ratios);
    for (std::size_t i = 1; i < peers.size(); ++i) {
        if (median(peers[i]) < median(peers[out.peer])) {
            out.peer = i;
        }
    }
    return out;
}

// One row of a benchmark's table: a peer's commands, one process each, started
// at once (none: ours, in this process), and its times over the runs.
struct Tool {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    std::vector<double> wall;
    std::vector<double> cpu;
};

// The table's rows: each tool's median wall time, its rate over `mib` MiB
// when given, and its median CPU time.
template <class Row>
void print_rows(const std::vector<Row>& tools, double mib = 0) {
    for (const Row& tool : tools) {
        const double wall = median(tool.wall);
        std::printf("  %-26s %.3f s", tool.name, wall);
        if (mib > 0) {
            std::printf("  %8.1f MiB/s", mib / wall);
        }
        std::printf("  CPU %.3f s\n", median(tool.cpu));
    }
}

// The closing line of a table whose first row is ours and whose other rows are
// peers; `runs` names what was repeated ("runs", "rounds").
template <class Row>
void print_ours_over_strongest(const std::vector<Row>& tools, const char* runs) {
    std::vector<std::vector<double>> peers;
    for (std::size_t i = 1; i < tools.size(); ++i) {
        peers.push_back(tools[i].wall);
    }
    const Strongest strongest = ours_over_strongest(tools[0].wall, peers);
    std::printf("ours / strongest peer: %.2f (%s; median of the %s' ratios)\n", strongest.ratio,
                tools[1 + strongest.peer].name, runs);
}

// The pages another tool just wrote go to disk before the next tool runs, so
// that no tool pays for the writeback of the one before it.
inline void settle_writes() {
    ::sync();
}

struct SizedFile {
    std::string path;
    std::uint64_t size = 0;
};

// Every regular file below `dir`, with paths as given to the tools.
inline std::vector<SizedFile> regular_files_below(const std::filesystem::path& dir) {
    std::vector<SizedFile> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            out.push_back(SizedFile{entry.path().native(), entry.file_size()});
        }
    }
    return out;
}

// `count` batches with sums of sizes as even as the files allow: the largest
// file first, each to the batch with the fewest bytes so far.
inline std::vector<std::vector<std::string>> balanced_batches(std::vector<SizedFile> files,
                                                              std::size_t count) {
    count = std::max<std::size_t>(1, std::min(count, files.size()));
    std::sort(files.begin(), files.end(),
              [](const SizedFile& a, const SizedFile& b) { return a.size > b.size; });
    std::vector<std::vector<std::string>> batches(count);
    std::vector<std::uint64_t> bytes(count, 0);
    for (auto& file : files) {
        const std::size_t least =
            static_cast<std::size_t>(std::min_element(bytes.begin(), bytes.end()) - bytes.begin());
        bytes[least] += file.size;
        batches[least].push_back(std::move(file.path));
    }
    return batches;
}

// Starts every command at once (standard output to the null device, in
// `folder` when given) and waits for all; the CPU time is the sum of theirs.
// Nothing when one cannot start or does not end with 0.
inline std::optional<Timed> run_processes(const std::vector<std::vector<std::string>>& commands,
                                          const std::filesystem::path& folder = {}) {
    const auto start = Clock::now();
    std::vector<pid_t> children;
    bool started = true;
    for (const auto& command : commands) {
        std::vector<char*> argv;
        for (const auto& argument : command) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (!folder.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        }
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            started = false;
            break;
        }
        children.push_back(pid);
    }
    Timed timed;
    bool ok = started;
    for (pid_t pid : children) {
        int status = 0;
        rusage usage{};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        timed.cpu += cpu_seconds(usage);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    timed.wall = seconds_since(start);
    if (!ok) {
        return std::nullopt;
    }
    return timed;
}

// One command per batch: `tool` followed by the batch's files.
inline std::vector<std::vector<std::string>> per_batch(
    const std::vector<std::string>& tool, const std::vector<std::vector<std::string>>& batches) {
    std::vector<std::vector<std::string>> commands;
    for (const auto& batch : batches) {
        std::vector<std::string> command = tool;
        command.insert(command.end(), batch.begin(), batch.end());
        commands.push_back(std::move(command));
    }
    return commands;
}

// The one-minute load average, printed beside each run's figures.
inline double load_average() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = 0;
        }
        std::fclose(file);
    }
    return load;
}

// What one core digests per second with OpenSSL's fastest code for `digest`
// ("sha256", "sha1"), in 1 MiB blocks for a second (`openssl speed -evp`):
// with the processor count, the machine's limit for hashing a set of bytes.
// Nothing when openssl cannot say.
inline std::optional<double> digest_bytes_per_second(const std::string& digest) {
    const std::string command =
        "openssl speed -evp " + digest + " -bytes 1048576 -seconds 1 -mr 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::optional<double> rate;
    char line[512];
    const std::string prefix = ":" + digest + ":";
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text(line);
        const auto at = text.find(prefix);
        if (text.starts_with("+F:") && at != std::string::npos) {
            rate = std::strtod(text.c_str() + at + prefix.size(), nullptr);
        }
    }
    if (::pclose(pipe) != 0 || (rate && *rate <= 0)) {
        return std::nullopt;
    }
    return rate;
}

}  // namespace zolvantia::bench
