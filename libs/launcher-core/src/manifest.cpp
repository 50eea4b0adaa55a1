/*
 * Reads a build manifest from JSON, refusing unknown keys, and validates it against fixed game and
 * loader values, count and size limits, and rules for each file. Validation runs every file
 * through check_file in list order, collecting case-folded paths and the running size total. It
 * then checks the total and finally looks for a file whose path is also a folder of another file.
 * The first rule that fails ends validation with its error.
 */
#include "launcher-core/manifest.hpp"

#include <algorithm>
#include <unordered_set>

#include "json/document.hpp"
#include "launcher-core/catalog.hpp"
#include "launcher-core/file_paths.hpp"
#include "launcher-core/json_values.hpp"
#include "launcher-core/sha256.hpp"
#include "launcher-core/trust.hpp"

namespace zolvantia::core {
namespace {

// read_policy casts the matched index straight to FilePolicy, so index 0 gives managed and 1 gives
// seed, and this order must follow the enum's.
constexpr std::string_view kPolicyNames[] = {"managed", "seed"};

const char* const kBadId = "Неверный идентификатор сервера";
const char* const kUnsupported = "Версия игры или формат сборки не поддерживается";
const char* const kBadFile = "Недопустимый файл в составе сборки";
const char* const kBadShaderPack = "Некорректный архив шейдеров";
const char* const kBadMods = "Папка mods содержит недопустимый файл";
const char* const kTooLarge = "Слишком большая сборка";
const char* const kFileIsFolder = "Файл и папка имеют одинаковый путь";

// The policy is a plain string: another kind is "expected variant identifier".
FilePolicy read_policy(json::Reader& r) {
    return static_cast<FilePolicy>(json::read_variant_identifier(r, kPolicyNames));
}

// "21.1.77" passes: it has 7 characters, the right prefix, and only digits and dots. "21.1" is too
// short, and "21.1.7-beta" fails on its hyphen.
bool valid_loader_version(std::string_view version) {
    if (version.size() < 5 || version.size() > 30 || !version.starts_with("21.1.")) {
        return false;
    }
    return std::all_of(version.begin(), version.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Build paths are ASCII only (the path rule sees to it), so folding A-Z covers
// every letter a path can hold.
std::string fold(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool is_top_folder(std::string_view name) {
    return std::find(kBuildTopFolders.begin(), kBuildTopFolders.end(), name) !=
           kBuildTopFolders.end();
}

// The rules of one file, in order; `folded` and `total` collect what the
// later whole-list checks need.
Result<void> check_file(const PackFile& file, const LauncherConfig& config,
                        std::unordered_set<std::string>& folded, std::uint64_t& total) {
    if (auto path = check_build_file_path(file.path); !path) {
        return std::unexpected(path.error());
    }
    const std::string_view path = file.path;
    const std::size_t slash = path.find('/');
    const std::string_view top = path.substr(0, slash);
    if (!is_top_folder(top)) {
        return invalid(kBadFile);
    }
    // A bare top folder name would put a file where the folder belongs.
    if (slash == std::string_view::npos) {
        return invalid(kBadFile);
    }
    // Paths equal after folding collide, so "config/A.toml" and "config/a.toml" cannot both
    // appear.
    if (!folded.insert(fold(path)).second) {
        return invalid(kBadFile);
    }
    if (!valid_sha256_hex(file.sha256)) {
        return invalid(kBadFile);
    }
    if (file.size > kMaxBuildFileSize) {
        return invalid(kBadFile);
    }
    // Exactly one slash means the file sits directly in its top folder: "mods/a.jar" does, while
    // "mods/x/a.jar" does not.
    const bool directly_inside = std::count(path.begin(), path.end(), '/') == 1;
    if (top == "shaderpacks" &&
        (file.policy != FilePolicy::managed || !path.ends_with(".zip") || !directly_inside)) {
        return invalid(kBadShaderPack);
    }
    if (top == "mods" &&
        (file.policy != FilePolicy::managed || !path.ends_with(".jar") || !directly_inside)) {
        return invalid(kBadMods);
    }
    // At most 10,000 files of at most 2 GiB each: the sum stays far below 2^64.
    total += file.size;
    // The URL's source is checked last, after every local rule has passed.
    return check_trusted_source(config, file.url);
}

}  // namespace

std::span<const std::string_view> json_enum_names(json::tag<FilePolicy>) {
    return kPolicyNames;
}

const json::Record<PackFile>& json_record(json::tag<PackFile>) {
    using json::field;
    // Unknown keys are refused, so a misspelled key fails the read instead of being dropped.
    static const json::Record<PackFile> record(
        "PackFile",
        {
            field<&PackFile::path>("path"),
            field<&PackFile::size>("size"),
            field<&PackFile::sha256>("sha256"),
            field<&PackFile::url>("url"),
            field<&PackFile::policy, &read_policy>("policy"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

const json::Record<Manifest>& json_record(json::tag<Manifest>) {
    using json::field;
    static const json::Record<Manifest> record(
        "Manifest",
        {
            field<&Manifest::schema>("schema"),
            field<&Manifest::server_id>("serverId"),
            field<&Manifest::release_id>("releaseId"),
            field<&Manifest::sequence>("sequence"),
            field<&Manifest::expires_at>("expiresAt"),
            field<&Manifest::minecraft>("minecraft"),
            field<&Manifest::loader>("loader"),
            field<&Manifest::loader_version>("loaderVersion"),
            field<&Manifest::files>("files"),
        },
        {.unknown_keys = json::UnknownKeys::Refuse, .array_form = false});
    return record;
}

Result<Manifest> read_manifest(std::string_view text) {
    return read_json_record<Manifest>(text);
}

std::string write_manifest(const Manifest& manifest) {
    return json::write_document(manifest);
}

Result<void> validate_manifest(const Manifest& manifest, const LauncherConfig& config) {
    // The release id is held to the same rule as the server id.
    if (!valid_server_id(manifest.server_id) || !valid_server_id(manifest.release_id)) {
        return invalid(kBadId);
    }
    if (manifest.schema != 1 || manifest.minecraft != "1.21.1" || manifest.loader != "neoforge" ||
        !valid_loader_version(manifest.loader_version) ||
        manifest.files.size() > kMaxManifestFiles) {
        return invalid(kUnsupported);
    }

    // Every file is inserted unless an earlier rule stops it first, so reserving the list's size
    // avoids rehashing.
    std::unordered_set<std::string> folded;
    folded.reserve(manifest.files.size());
    std::uint64_t total = 0;
    for (const auto& file : manifest.files) {
        if (auto ok = check_file(file, config, folded, total); !ok) {
            return ok;
        }
    }
    if (total > kMaxBuildTotalSize) {
        return invalid(kTooLarge);
    }

    // Only now, with every path known, can a file be found standing where
    // another file needs a folder (config/x beside config/X/y.toml).
    for (const auto& file : manifest.files) {
        const std::string path = fold(file.path);
        // Visits each proper folder prefix, longest first: for "config/x/y.toml" it tests
        // "config/x" and then "config". The `end > 0` condition stops before an empty prefix.
        for (std::size_t end = path.rfind('/'); end != std::string::npos && end > 0;
             end = path.rfind('/', end - 1)) {
            if (folded.contains(path.substr(0, end))) {
                return invalid(kFileIsFolder);
            }
        }
    }
    return {};
}

}  // namespace zolvantia::core
