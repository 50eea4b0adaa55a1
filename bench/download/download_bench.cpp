// Downloads a list of files with run_batch_blocking and prints the time it took.
//
//   download_bench LIST BASE_URL OUT_DIR CA_PEM
//
// LIST has one file a line: relative path, size and SHA-1 (hex), separated by tabs.
// Every entry uses the download cache (a sidecar next to each file), so that a second
// run over the same folder sends conditional requests.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

    // The list read whole and split in place: reading it is part of the measured process,
    // as reading its configuration is part of curl's.
    // One read of the known size: a stream iterator takes a character at a time.
    std::ifstream list(argv[1], std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(list.tellg(), 0)), '\0');
    list.seekg(0);
    list.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(list.gcount(), 0)));
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.emplace_back(text.data() + at, end - at);
        at = end + 1;
    }
    tessarine::Batch batch;
    batch.reserve(lines.size());
    std::string base = argv[2];
    std::filesystem::path out = argv[3];
    std::uint64_t total = 0;
    for (std::string_view line : lines) {
        std::size_t tab1 = line.find('\t');
        std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) {
            continue;
        }
        std::string_view path = line.substr(0, tab1);
        std::string_view size = line.substr(tab1 + 1, tab2 - tab1 - 1);
        std::string_view sha1 = line.substr(tab2 + 1);
        std::uint32_t bytes = 0;
        std::from_chars(size.data(), size.data() + size.size(), bytes);
        std::string url = base;
        url += '/';
        url += path;
        tessarine::Entry& e = tessarine::push_entry(batch, std::move(url), out / path);
        e.expected_size = bytes;
        e.expected_sha1 = tessarine::parse_sha1_hex(sha1);
        e.use_cache = true;
        total += bytes;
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
