// Reads a generated asset index (4,000 objects with `hash` and `size`) with
// the streaming record reader, from memory and through the 8 KiB stream
// buffer, and parses the same bytes with nlohmann-json in the same run.
// Prints the best time of each and the ratio. Goal: not slower than
// nlohmann-json.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace json = zolvantia::json;

namespace {

struct AssetObject {
    std::uint32_t size = 0;
    json::Sha1 hash;
};
// The record is a function-local static, so it is built on the first read and reused by every
// later round; each field ties a member to the JSON key named beside it.
const json::Record<AssetObject>& json_record(json::tag<AssetObject>) {
    static const json::Record<AssetObject> record{"AssetObject",
                                                  {
                                                      json::field<&AssetObject::size>("size"),
                                                      json::field<&AssetObject::hash>("hash"),
                                                  }};
    return record;
}

struct AssetIndex {
    bool map_to_resources = false;
    bool is_virtual = false;
    std::unordered_map<std::string, AssetObject> objects;
};
// The generated document carries only "objects", so both flags rely on DefaultOrNull to be left
// out; the key "virtual" fills is_virtual.
const json::Record<AssetIndex>& json_record(json::tag<AssetIndex>) {
    static const json::Record<AssetIndex> record{
        "AssetIndex",
        {
            json::field<&AssetIndex::map_to_resources>("map_to_resources",
                                                       json::Presence::DefaultOrNull),
            json::field<&AssetIndex::is_virtual>("virtual", json::Presence::DefaultOrNull),
            json::field<&AssetIndex::objects>("objects"),
        }};
    return record;
}

// Hands the same text out in caller-sized pieces, so read_document goes through its stream path
// instead of reading the whole string at once.
class MemoryStream final : public json::ByteStream {
  public:
    explicit MemoryStream(std::string_view text) : text_(text) {}
    std::size_t read(char* buffer, std::size_t size) override {
        // Takes what is left, capped by the request: with 10 bytes of text and pos_ at 8, a
        // request of 8192 gives 2, and the next call gives 0.
        const std::size_t n = std::min(size, text_.size() - pos_);
        text_.copy(buffer, n, pos_);
        pos_ += n;
        return n;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string generate(int count) {
    std::string out = "{\"objects\": {";
    // A fixed seed makes every run generate the same document, so timings compare across runs.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < count; ++i) {
        std::string hash;
        for (int k = 0; k < 40; ++k) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Each step's top bits pick one hex digit, so 40 steps give a 40-character digest
            // string.
            hash += "0123456789abcdef"[(state >> 59) & 15];
        }
        if (i != 0) {
            out += ", ";
        }
        out += "\"minecraft/sounds/block/sample_" + std::to_string(i) + ".ogg\": {\"hash\": \"" +
               hash + "\", \"size\": " + std::to_string(1000 + (state >> 40) % 900000) + "}";
    }
    out += "}}";
    return out;
}

template <class F>
double best_ms(int rounds, F&& f) {
    // Starts far above any real time, so the first round always replaces it; keeping the minimum
    // damps noise from other load.
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

}  // namespace

int main() {
    const std::string text = generate(4000);
    // Adds up the object counts and is printed, so the results of each parse are used.
    std::size_t sink = 0;

    const double ours_memory = best_ms(50, [&] {
        const auto index = json::read_document<AssetIndex>(text);
        if (!index) {
            std::fprintf(stderr, "%s\n", index.error().text().c_str());
            std::exit(1);
        }
        sink += index->objects.size();
    });
    const double ours_stream = best_ms(50, [&] {
        MemoryStream stream(text);
        const auto index = json::read_document<AssetIndex>(stream);
        sink += index->objects.size();
    });
    const double theirs = best_ms(50, [&] {
        const auto value = nlohmann::json::parse(text);
        sink += value["objects"].size();
    });

    std::printf("document: %zu bytes, 4000 objects (sink %zu)\n", text.size(), sink);
    std::printf("zolvantia::json records, memory source:  %8.3f ms\n", ours_memory);
    std::printf("zolvantia::json records, stream source:  %8.3f ms\n", ours_stream);
    std::printf("nlohmann::json::parse:                   %8.3f ms\n", theirs);
    std::printf("ratio nlohmann / ours (memory): %.2fx, (stream): %.2fx\n", theirs / ours_memory,
                theirs / ours_stream);
    return 0;
}
