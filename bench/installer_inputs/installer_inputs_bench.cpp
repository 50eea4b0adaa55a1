// Two installer inputs whose cost must not follow their size or their shape:
//
// 1. The main class of a processor jar whose manifest names it on line 2 and then
//    holds N MiB of short lines (zstd-compressed, so the jar stays small). Read in a
//    child process, whose time and peak memory are printed. Goal: both the same for
//    1 MiB and 512 MiB of lines (the line after the main class is never read).
// 2. The assets step over an index of 20,000 objects, none on disk, once with digests
//    that share their first 12 bytes and once with digests that share nothing. Goal:
//    the look-alike index takes no longer than about the plain one.
//
//   installer_inputs_bench [--manifest-mib N] [--folder DIR]
//
// Files go to a fresh folder below DIR (the system's temporary folder by default),
// removed at the end.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tessarine/install/base/assets.hpp"
#include "tessarine/install/base/installer.hpp"
#include "tessarine/install/loader/processors.hpp"
#include "testnet/zip.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Child mode: reads the main class and prints how long it took.
int read_main_class_child(const char* jar) {
    const auto start = Clock::now();
    auto main_class = tessarine::read_main_class(jar);
    const double ms = ms_since(start);
    if (!main_class || !*main_class) {
        std::fprintf(stderr, "no main class\n");
        return 1;
    }
    std::printf("%.1f\n", ms);
    return 0;
}

void manifest_round(const fs::path& folder, std::size_t mib, const char* self) {
    std::string manifest = "Manifest-Version: 1.0\nMain-Class: net.example.Main\n";
    const std::string line = "X-Filler: abcdefghijklmnopq\n";
    manifest.reserve(manifest.size() + mib * 1024 * 1024 + line.size());
    while (manifest.size() < mib * 1024 * 1024) {
        manifest += line;
    }
    const fs::path jar = folder / ("manifest-" + std::to_string(mib) + ".jar");
    {
        std::ofstream out(jar, std::ios::binary | std::ios::trunc);
        out << zolvantia::testnet::make_zip({{"META-INF/MANIFEST.MF", std::move(manifest),
                                              zolvantia::testnet::ZipEntry::Method::zstd}});
    }
    std::fflush(stdout);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::execl(self, self, "--read-main-class", jar.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(pipe_fds[1]);
    char text[64] = {};
    const ssize_t n = ::read(pipe_fds[0], text, sizeof text - 1);
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the reading child failed\n");
        std::exit(1);
    }
    std::printf("manifest of %4zu MiB: jar %7.1f KiB, read %8.2f ms, peak memory %6ld KiB\n", mib,
                static_cast<double>(fs::file_size(jar)) / 1024, std::strtod(text, nullptr),
                usage.ru_maxrss);
}

double assets_round(const fs::path& folder, bool look_alike) {
    const fs::path main = folder / (look_alike ? "look-alike" : "plain");
    fs::create_directories(main / "assets/indexes");
    std::mt19937_64 random(look_alike ? 1 : 2);
    std::string index = "{\"objects\":{";
    for (int i = 0; i < 20000; ++i) {
        char hex[41];
        for (int k = 0; k < 20; ++k) {
            const unsigned byte =
                look_alike && k < 12 ? 0xab : static_cast<unsigned>(random() & 0xff);
            std::snprintf(hex + 2 * k, 3, "%02x", byte);
        }
        index +=
            (i ? ",\"o" : "\"o") + std::to_string(i) + "\":{\"hash\":\"" + hex + "\",\"size\":1}";
    }
    index += "}}";
    std::ofstream(main / "assets/indexes/bench.json", std::ios::binary) << index;

    tessarine::BaseInstaller installer = tessarine::base_installer_in(main);
    tessarine::Hierarchy hierarchy(1);
    hierarchy[0].id = "bench";
    hierarchy[0].metadata.assets = "bench";
    tessarine::NoopBaseHandler handler;
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        tessarine::Batch batch;
        const auto start = Clock::now();
        auto assets = tessarine::install_assets(installer, handler, hierarchy, batch);
        best = std::min(best, ms_since(start));
        if (!assets || batch.size() != 20000) {
            std::fprintf(stderr, "the assets step did not queue every object\n");
            std::exit(1);
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read-main-class") == 0) {
        return read_main_class_child(argv[2]);
    }
    std::size_t mib = 512;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--manifest-mib") == 0) {
            mib = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--folder") == 0) {
            base = argv[i + 1];
        }
    }
    const fs::path folder = base / ("installer-inputs-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    manifest_round(folder, 1, argv[0]);
    manifest_round(folder, mib, argv[0]);
    const double plain = assets_round(folder, false);
    const double look_alike = assets_round(folder, true);
    std::printf("assets step, 20,000 objects: plain %.1f ms, look-alike %.1f ms, ratio %.2f\n",
                plain, look_alike, look_alike / plain);
    fs::remove_all(folder);
    return 0;
}
