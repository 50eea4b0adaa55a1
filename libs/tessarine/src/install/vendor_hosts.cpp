/*
 * Builds the version manifest and JVM index URLs from the metadata host, dropping any trailing
 * slashes from the host before appending the path constant.
 */
#include "tessarine/install/vendor_hosts.hpp"

namespace tessarine {

namespace {

std::string join_host(const std::string& host, const char* path) {
    std::string url = host;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url + path;
}

}  // namespace

std::string version_manifest_url(const VendorHosts& hosts) {
    return join_host(hosts.metadata, kVersionManifestPath);
}

std::string jvm_index_url(const VendorHosts& hosts) {
    return join_host(hosts.metadata, kJvmIndexPath);
}

}  // namespace tessarine
