// tessarine-doc KIND FILE [--rewrite OUT]
//
// Reads FILE with the install library's reader for KIND and prints a one-line
// summary (exit 0) or the reader's error (exit 1). With --rewrite, a version
// document is written back to OUT as the installers store it.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessarine/asset_index.hpp"
#include "tessarine/jvm_manifest.hpp"
#include "tessarine/jvm_meta_manifest.hpp"
#include "tessarine/version.hpp"
#include "tessarine/version_manifest.hpp"
#include "tessarine/version_writer.hpp"

namespace {

// Exit code for wrong use, kept apart from 1, which means a reader or writer error.
constexpr int kUsage = 2;

int usage() {
    std::fputs(
        "usage: tessarine-doc KIND FILE [--rewrite OUT]\n"
        "KIND: version, manifest, asset-index, java-runtime-index, java-runtime-manifest\n"
        "--rewrite is for version documents only\n",
        stderr);
    return kUsage;
}

// Prints the reader's error after the file name and returns 1.
int refused(const std::filesystem::path& file, const tessarine::DocumentError& error) {
    fmt::print(stderr, "{}: {}\n", file.string(), error.text());
    return 1;
}

// Counts the places where whitespace is followed by a non-space character. For example, "--a b
// --c d" gives 4: the double space adds nothing.
std::size_t word_count(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space && !in_word) {
            ++words;
        }
        in_word = !space;
    }
    return words;
}

int version(const std::filesystem::path& file, const std::filesystem::path* rewrite) {
    auto read = tessarine::read_version_metadata_file(file);
    if (!read) {
        return refused(file, read.error());
    }
    const tessarine::VersionMetadata& v = *read;
    std::string arguments;
    // A document with an arguments object reports both lists. Failing that, the older single
    // minecraftArguments string is counted by words, with jvm arguments reported as 0.
    if (v.arguments) {
        arguments = fmt::format("{} game arguments, {} jvm arguments", v.arguments->game.size(),
                                v.arguments->jvm.size());
    } else if (v.minecraft_arguments) {
        arguments = fmt::format("{} game arguments (minecraftArguments), 0 jvm arguments",
                                word_count(*v.minecraft_arguments));
    } else {
        arguments = "0 game arguments, 0 jvm arguments";
    }
    // The rewrite is done before the summary is printed, so a failed write leaves stdout empty and
    // exits 1 with only the writer's error.
    if (rewrite != nullptr) {
        auto written = tessarine::write_version_metadata(*rewrite, v);
        if (!written) {
            fmt::print(stderr, "{}\n", written.error().text());
            return 1;
        }
    }
    fmt::print("version {}: {} libraries, {}\n", v.id, v.libraries.size(), arguments);
    return 0;
}

int manifest(const std::filesystem::path& file) {
    auto read = tessarine::read_version_manifest_file(file);
    if (!read) {
        return refused(file, read.error());
    }
    fmt::print("manifest: {} versions, latest release {}, latest snapshot {}\n",
               read->versions.size(), read->latest.release, read->latest.snapshot);
    return 0;
}

int asset_index(const std::filesystem::path& file) {
    auto read = tessarine::read_asset_index_file(file);
    if (!read) {
        return refused(file, read.error());
    }
    // The byte total is the sum of the sizes each object declares, added in a 64-bit counter.
    std::uint64_t bytes = 0;
    for (const auto& [name, object] : read->objects) {
        bytes += object.size;
    }
    fmt::print("asset index: {} objects, {} bytes{}{}\n", read->objects.size(), bytes,
               read->is_virtual ? ", virtual" : "",
               read->map_to_resources ? ", mapped to resources" : "");
    return 0;
}

int java_runtime_index(const std::filesystem::path& file) {
    auto read = tessarine::read_jvm_meta_manifest(file);
    if (!read) {
        return refused(file, read.error());
    }
    std::size_t components = 0;
    std::size_t variants = 0;
    // Counts platforms, the components under each platform, and the variants listed under each
    // component.
    for (const auto& [platform, entries] : *read) {
        components += entries.size();
        for (const auto& [component, list] : entries) {
            variants += list.size();
        }
    }
    fmt::print("java runtime index: {} platforms, {} components, {} variants\n", read->size(),
               components, variants);
    return 0;
}

int java_runtime_manifest(const std::filesystem::path& file) {
    auto read = tessarine::read_jvm_manifest(file);
    if (!read) {
        return refused(file, read.error());
    }
    std::size_t counts[3] = {};
    for (const auto& [path, entry] : read->files) {
        // The kind's numeric value indexes the array, and the printed labels assume the order
        // directory, file, link for the values 0, 1, 2.
        ++counts[static_cast<std::size_t>(entry.kind())];
    }
    fmt::print("java runtime manifest: {} entries ({} directories, {} files, {} links)\n",
               read->files.size(), counts[0], counts[1], counts[2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Accepts exactly two arguments, or four with "--rewrite" in third place; anything else exits
    // 2 with the usage text.
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--rewrite")) {
        return usage();
    }
    const std::string_view kind = args[0];
    const std::filesystem::path file(args[1]);
    const std::filesystem::path out = args.size() == 4 ? std::filesystem::path(args[3]) : "";
    // --rewrite with any kind other than version is wrong use, not a silently ignored option.
    if (args.size() == 4 && kind != "version") {
        return usage();
    }
    if (kind == "version") {
        return version(file, args.size() == 4 ? &out : nullptr);
    }
    if (kind == "manifest") {
        return manifest(file);
    }
    if (kind == "asset-index") {
        return asset_index(file);
    }
    if (kind == "java-runtime-index") {
        return java_runtime_index(file);
    }
    if (kind == "java-runtime-manifest") {
        return java_runtime_manifest(file);
    }
    return usage();
}
