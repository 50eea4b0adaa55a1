#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "launcher-core/sha256.hpp"
#include "launcher-core/updater/release.hpp"
#include "updater_fixtures.hpp"

namespace zolvantia::core::test {

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::filesystem::path& file, std::string_view bytes,
                       unsigned mode = 0644) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(file.c_str(), mode);
}

inline unsigned file_mode(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// A runnable program of its own content: the launcher stand-in with bytes
// after its end, which the loader ignores. Each tag gives other bytes and
// digest. What it does when started is named in kStandInVariable.
inline constexpr const char* kStandInVariable = "ZV_STAND_IN";
inline std::string runnable_copy(std::string_view tag) {
    static const std::string program = read_file(ZV_STAND_IN_LAUNCHER);
    return program + std::string(tag);
}

// The signed document of a release whose executable is `bytes`, valid for an
// hour from now on the real clock.
inline std::string release_for(std::string_view bytes, std::string_view origin,
                               std::string version = "0.5.0", std::uint64_t sequence = 3,
                               const testnet::KeyPair& key = release_key()) {
    ReleaseFields fields;
    fields.version = std::move(version);
    fields.sequence = sequence;
    fields.expires_at = unix_now() + 3600;
    fields.size = bytes.size();
    fields.sha256 = sha256_hex(bytes);
    fields.notes = "Новая версия";
    return signed_release(fields, origin, key);
}

}  // namespace zolvantia::core::test
