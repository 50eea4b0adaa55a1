#pragma once

// The game vendor's services on a loopback server: a version manifest, a version
// document shaped like 1.21.1 with a tiny client jar, its libraries, an asset index with
// its objects, a logging configuration, and a Java runtime index and manifest whose
// java is a script. Everything is made at run time with every size and SHA-1 computed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testnet/server.hpp"

namespace zolvantia::testnet {

struct VendorWorldOptions {
    std::string version_id = "1.21.1";
    // The client jar and the main class of the version document; empty: a tiny jar that
    // runs nothing, and the vendor's main class.
    std::string client_jar;
    std::string main_class;
    // Asset objects beyond the two that share one content, and their size in bytes.
    std::size_t asset_count = 6;
    std::size_t asset_size = 64;
    // Plain libraries beyond the fixed ones, and their size in bytes.
    std::size_t extra_libraries = 0;
    std::size_t library_size = 256;
    // The machine's Java that the runtime's script runs for everything but the version
    // probe; found from /usr/bin/java when empty.
    std::filesystem::path host_java;
    // The version check (`--version`) runs the machine's Java's own first and
    // then answers as Java 21: it costs what a real Java's check costs.
    bool host_version_check = false;
    // The game arguments of the account and of joining a server, as the launcher
    // fills them in.
    bool account_arguments = false;
    // Client mappings in the version document, served by this server.
    bool client_mappings = false;
    // The version list and the Java index carry an ETag and a Last-Modified, and a
    // request that names them is answered 304 Not Modified, as the vendor's own
    // servers answer a launcher that has them cached.
    bool validators = false;
};

// One file of the world: where it is served and what it must be.
struct VendorFile {
    std::string path;  // on the server
    std::uint32_t size = 0;
    std::string sha1;  // 40 lower-case hexadecimal digits
};

class VendorWorld {
  public:
    // Routes every document and file on `server`.
    VendorWorld(Server& server, VendorWorldOptions options = {});

    const VendorWorldOptions& options() const { return options_; }
    // The metadata host (the server's base address).
    std::string metadata_host() const;
    // Base addresses ending in "/".
    std::string libraries_base() const;
    std::string resources_base() const;

    // The version document as served.
    const std::string& version_document() const { return version_document_; }
    // The asset index id.
    std::string asset_index_id() const { return "17"; }
    // Asset objects by hash (distinct contents), and the names of the index.
    const std::vector<VendorFile>& asset_objects() const { return asset_objects_; }
    std::size_t asset_names() const { return asset_names_; }
    const VendorFile& client_jar() const { return client_jar_; }
    // Paths of the libraries that an install on Linux fetches, relative to the libraries
    // folder; the one ruled out for Linux and the second listing of a duplicate.
    const std::vector<std::string>& linux_library_paths() const { return linux_libraries_; }
    const std::string& ruled_out_path() const { return ruled_out_path_; }
    const std::string& duplicate_path() const { return duplicate_path_; }
    // The .so file inside the natives jar (stored with zstd).
    const std::string& native_file_name() const { return native_file_; }
    const std::string& native_file_content() const { return native_content_; }
    // Requests for the paths of the Java runtime's files.
    std::string runtime_component() const { return "java-runtime-delta"; }
    const std::vector<VendorFile>& runtime_files() const { return runtime_files_; }

    // The content of asset object i of asset_objects() (made again on each call).
    std::string asset_content(std::size_t index) const;

  private:
    void add_file(const std::string& path, std::string body);
    // A listing the launcher keeps in its cache and asks about again on every run.
    void add_listing(const std::string& path, std::string body);

    Server& server_;
    VendorWorldOptions options_;
    std::string version_document_;
    std::vector<VendorFile> asset_objects_;
    std::size_t asset_names_ = 0;
    VendorFile client_jar_;
    std::vector<std::string> linux_libraries_;
    std::string ruled_out_path_;
    std::string duplicate_path_;
    std::string native_file_;
    std::string native_content_;
    std::vector<VendorFile> runtime_files_;
};

}  // namespace zolvantia::testnet
