// Downloads a list of files with run_batch_blocking and prints the time it took.
//
//   download_bench LIST BASE_URL OUT_DIR CA_PEM
//
// LIST has one file a line: relative path, size and SHA-1 (hex), separated by tabs.
// Every entry uses the download cache (a sidecar next to each file), so that a second
// run over the same folder sends conditional requests.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tessarine/download_engine.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: download_bench LIST BASE_URL OUT_DIR CA_PEM\n";
        return 2;
    }
    std::ifstream ca_in(argv[4]);
    std::stringstream ca;
    ca << ca_in.rdbuf();
#ifdef ZV_TEST_HOOKS
    tessarine::testing::trust_extra_ca(ca.str());
#else
    std::cerr << "download_bench needs a build with test hooks (not ZV_RELEASE)\n";
    return 2;
#endif

    tessarine::Batch batch;
    std::ifstream list(argv[1]);
    std::string base = argv[2];
    std::filesystem::path out = argv[3];
    std::uint64_t total = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string path, size, sha1;
        if (!std::getline(fields, path, '\t') || !std::getline(fields, size, '\t') ||
            !std::getline(fields, sha1, '\t')) {
            continue;
        }
        tessarine::Entry& e = tessarine::push_entry(batch, base + "/" + path, out / path);
        e.expected_size = static_cast<std::uint32_t>(std::stoul(size));
        e.expected_sha1 = tessarine::parse_sha1_hex(sha1);
        e.use_cache = true;
        total += *e.expected_size;
    }
    std::size_t count = batch.size();

    tessarine::NoopDownloadHandler handler;
    auto start = std::chrono::steady_clock::now();
    auto result = tessarine::run_batch_blocking(batch, handler);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::cerr << result.error().message() << "\n";
        return 1;
    }
    if (!result->errors.empty()) {
        std::cerr << result->errors.size() << " of " << count << " entries failed, first: "
                  << tessarine::debug_text(
                         std::get<tessarine::EntryError>(result->entries[result->errors[0]]))
                  << "\n";
        return 1;
    }
    std::printf("%.3f\n", seconds);
    std::fprintf(stderr,
                 "download_bench: %zu files, %.1f MB, %.3f s, all sizes and SHA-1 checked\n", count,
                 static_cast<double>(total) / 1e6, seconds);
    return 0;
}
