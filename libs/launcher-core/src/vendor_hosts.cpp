/*
 * Chooses vendor hosts at build time. With ZV_DEMO_VENDOR_ORIGIN defined, every host lives under
 * that one origin with fixed path prefixes and mappings come from the loopback address; otherwise
 * the hosts are default-constructed and mappings use a fixed public host.
 */
#include "launcher-core/vendor_hosts.hpp"

namespace zolvantia::core {

tessarine::VendorHosts demo_vendor_hosts(const std::string& origin) {
    tessarine::VendorHosts hosts;
    hosts.metadata = origin;
    hosts.data = origin;
    // Only the libraries and resources prefixes end in a slash; the maven ones do not.
    hosts.libraries = origin + "/libraries/";
    hosts.resources = origin + "/resources/";
    hosts.neoforge_maven = origin + "/maven/neoforged";
    hosts.forge_maven = origin + "/maven/forge";
    hosts.maven_central = origin + "/maven/central";
    return hosts;
}

tessarine::VendorHosts build_vendor_hosts() {
#ifdef ZV_DEMO_VENDOR_ORIGIN
    return demo_vendor_hosts(ZV_DEMO_VENDOR_ORIGIN);
#else
    return {};
#endif
}

std::string build_mappings_host() {
#ifdef ZV_DEMO_VENDOR_ORIGIN
    return "127.0.0.1";
#else
    return "piston-data.mojang.com";
#endif
}

}  // namespace zolvantia::core
